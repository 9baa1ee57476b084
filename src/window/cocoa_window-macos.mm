// The window module for macOS: Cocoa and WKWebView. One window that shows the page address,
// loaded by the program at run time through the interface of platform/window_module_abi.h.
// Built only on a Mac. It follows the Linux module (gtk_window-linux.cpp) part for part:
// downloads are saved into the Downloads folder with a dismissable notice that offers the
// folder, links that ask for a new window open in the default browser, the window's own
// navigation never leaves the page's origin. Quitting (⌘Q, "Завершить", the Dock's Quit) is
// closing the window; a logout, restart or shutdown ends the program at once. A second copy
// started while this one shows its window (`open -n`, a second double click) brings this one's
// window to the front and ends.

#import <Cocoa/Cocoa.h>
#import <CoreGraphics/CoreGraphics.h>
#import <WebKit/WebKit.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <thread>

#include "platform/window_module_abi.h"
#include "window/download_name.hpp"
#include "window/web_process_end.hpp"

namespace {

// ---- addresses ----

int effective_port(NSURL* url) {
  if (url.port != nil) return url.port.intValue;
  NSString* scheme = url.scheme.lowercaseString;
  if ([scheme isEqualToString:@"http"]) return 80;
  if ([scheme isEqualToString:@"https"]) return 443;
  return -1;
}

// Whether two addresses have the same scheme, host and port.
bool same_origin(NSURL* a, NSURL* b) {
  if (a.scheme == nil || b.scheme == nil || a.host == nil || b.host == nil) return false;
  return [a.scheme caseInsensitiveCompare:b.scheme] == NSOrderedSame &&
         [a.host caseInsensitiveCompare:b.host] == NSOrderedSame &&
         effective_port(a) == effective_port(b);
}

// ---- the default browser ----

// Opens a web or mail address in the default browser; other schemes (file:, javascript:, ...)
// are not handed to the desktop.
void open_in_browser(NSURL* url) {
  NSString* scheme = url.scheme.lowercaseString;
  if ([scheme isEqualToString:@"http"] || [scheme isEqualToString:@"https"] ||
      [scheme isEqualToString:@"mailto"])
    [[NSWorkspace sharedWorkspace] openURL:url];
}

// ---- downloads ----

std::string download_folder() {
  NSURL* url = [NSFileManager.defaultManager URLForDirectory:NSDownloadsDirectory
                                                    inDomain:NSUserDomainMask
                                           appropriateForURL:nil
                                                      create:YES
                                                       error:nil];
  NSString* path =
      url != nil ? url.path : [NSHomeDirectory() stringByAppendingPathComponent:@"Downloads"];
  return path.fileSystemRepresentation;
}

// Whether a failed download was only stopped (by the user, or by a policy decision).
bool is_cancellation(NSError* error) {
  return [error.domain isEqualToString:NSURLErrorDomain] && error.code == NSURLErrorCancelled;
}

// Whether a page load failed because the page's server could not be reached. Other failures
// are not the server's silence: a response handed over as a download ends its navigation with
// WebKitErrorDomain 102 (frame load interrupted by a policy change), a cancelled load with
// NSURLErrorCancelled, and the page that was shown stays.
bool is_connection_failure(NSError* error) {
  if (![error.domain isEqualToString:NSURLErrorDomain]) return false;
  switch (error.code) {
    // App Transport Security refused the plain-HTTP load: the program's Info.plist allows the
    // loopback (NSAllowsLocalNetworking), so this comes only from a copy without it.
    case NSURLErrorAppTransportSecurityRequiresSecureConnection:
    case NSURLErrorCannotConnectToHost:
    case NSURLErrorTimedOut:
    case NSURLErrorNetworkConnectionLost:
    case NSURLErrorCannotFindHost:
      return true;
    default:
      return false;
  }
}

NSString* html_escaped(NSString* text) {
  NSMutableString* out = [NSMutableString stringWithCapacity:text.length];
  for (NSUInteger i = 0; i < text.length; ++i) {
    const unichar c = [text characterAtIndex:i];
    switch (c) {
      case '&': [out appendString:@"&amp;"]; break;
      case '<': [out appendString:@"&lt;"]; break;
      case '>': [out appendString:@"&gt;"]; break;
      case '"': [out appendString:@"&quot;"]; break;
      default: [out appendFormat:@"%C", c];
    }
  }
  return out;
}

// What the window shows when the page could not be loaded: the reason, and a link that tries
// the address again. A refusal by App Transport Security is named as such, since the server
// may well be answering.
NSString* refusal_page(NSURL* address, NSError* error) {
  NSString* where = html_escaped(address.absoluteString);
  NSString* why = html_escaped(error.localizedDescription);
  NSString* reason =
      error.code == NSURLErrorAppTransportSecurityRequiresSecureConnection
          ? [NSString stringWithFormat:@"macOS не разрешила этой программе открыть %@ без шифрования: %@",
                                       where, why]
          : [NSString stringWithFormat:@"%@ не отвечает: %@", where, why];
  return [NSString
      stringWithFormat:
          @"<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Нет ответа</title>"
           "<body style=\"font:15px -apple-system,sans-serif;background:#0f172a;color:#e2e8f0;"
           "padding:32px\"><h1 style=\"font-size:20px\">Страница не открылась</h1>"
           "<p>%@</p><p><a style=\"color:#93c5fd\" href=\"%@\">Повторить</a></p>",
          reason, where];
}

bool is_attachment(NSURLResponse* response) {
  if (![response isKindOfClass:[NSHTTPURLResponse class]]) return false;
  NSString* disposition =
      [(NSHTTPURLResponse*)response valueForHTTPHeaderField:@"Content-Disposition"];
  return disposition != nil && [disposition.lowercaseString hasPrefix:@"attachment"];
}

// The names of the distributed notifications by which a second copy asks the first to bring its
// window to the front, and the first answers once it has.
NSString* const show_window_notice = @VF_APPLICATION_ID ".show-window";
NSString* const window_shown_notice = @VF_APPLICATION_ID ".window-shown";

// Whether the Apple event being handled (the quit event, in applicationShouldTerminate:) comes
// from a logout, a restart or a shutdown: its kAEQuitReason attribute says so; ⌘Q, the Dock's
// Quit and a script's quit carry none.
bool quit_ends_session() {
  NSAppleEventDescriptor* event = [NSAppleEventManager sharedAppleEventManager].currentAppleEvent;
  if (event == nil) return false;
  switch ([event attributeDescriptorForKeyword:kAEQuitReason].typeCodeValue) {
    case kAELogOut:
    case kAEReallyLogOut:
    case kAEShowRestartDialog:
    case kAERestart:
    case kAEShowShutdownDialog:
    case kAEShutDown:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The window, its web view and everything they report to; one per process.
API_AVAILABLE(macos(11.3))
@interface VFWindowController : NSObject <NSApplicationDelegate, NSWindowDelegate,
                                          WKNavigationDelegate, WKUIDelegate, WKDownloadDelegate>
@end

API_AVAILABLE(macos(11.3))
@implementation VFWindowController {
 @public
  NSURL* _address;
  NSWindow* _window;
  WKWebView* _view;
  NSView* _notice;         // the download notice above the page; hidden until there is news
  NSTextField* _notice_text;
  NSButton* _open_folder;
  NSURL* _last_file;       // the file the last notice was about, for "Открыть папку"
  NSMapTable<WKDownload*, NSString*>* _destinations;
  std::set<std::string> _reserved;  // destinations handed out, so two downloads never share one
  std::string _failure;             // set when the window can't go on; the event loop then ends
  bool _session_ending;             // a logout, restart or shutdown was asked for
  bool _closed;                     // the window has gone for good
  NSURL* _output_folder;            // what the Dock menu's item opens; nil without one
  vf::window::web_process_endings _endings;  // of the web process that shows the page
  bool _reloaded;  // the page is being loaded again after its web process ended
}

// ---- telling the user ----

// Shows a notice above the page; `file` (nil for a failure) enables "Открыть папку".
- (void)tell:(NSString*)text file:(NSURL*)file {
  _notice_text.stringValue = text;
  _last_file = file;
  _open_folder.enabled = file != nil;
  _notice.hidden = NO;
}

- (void)openFolder:(id)sender {
  if (_last_file != nil)
    [[NSWorkspace sharedWorkspace] activateFileViewerSelectingURLs:@[ _last_file ]];
  [self dismissNotice:sender];
}

- (void)dismissNotice:(id)sender {
  _notice.hidden = YES;
}

// ---- downloads ----

- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggested
                 completionHandler:(void (^)(NSURL*))completionHandler {
  const std::string folder = download_folder();
  [NSFileManager.defaultManager createDirectoryAtPath:@(folder.c_str())
                          withIntermediateDirectories:YES
                                           attributes:nil
                                                error:nil];
  const std::string path = vf::window::free_path(
      folder, vf::window::plain_file_name(suggested != nil ? suggested.UTF8String : ""), _reserved);
  _reserved.insert(path);
  NSString* destination = @(path.c_str());
  [_destinations setObject:destination forKey:download];
  completionHandler([NSURL fileURLWithPath:destination]);
}

- (void)download:(WKDownload*)download
    didFailWithError:(NSError*)error
          resumeData:(NSData*)resumeData {
  [_destinations removeObjectForKey:download];
  if (is_cancellation(error)) return;
  [self tell:[@"Не удалось сохранить файл: " stringByAppendingString:error.localizedDescription]
        file:nil];
}

- (void)downloadDidFinish:(WKDownload*)download {
  NSString* destination = [_destinations objectForKey:download];
  [_destinations removeObjectForKey:download];
  if (destination != nil)
    [self tell:[@"Файл сохранён: " stringByAppendingString:destination]
          file:[NSURL fileURLWithPath:destination]];
}

- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download {
  download.delegate = self;
}

- (void)webView:(WKWebView*)webView
     navigationAction:(WKNavigationAction*)navigationAction
    didBecomeDownload:(WKDownload*)download {
  download.delegate = self;
}

// ---- navigation ----

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  if (action.targetFrame == nil) {
    // A link that asks for a new browsing context (target="_blank") goes to the browser.
    open_in_browser(action.request.URL);
    decisionHandler(WKNavigationActionPolicyCancel);
    return;
  }
  // The window stays on the page's origin (and the blank document of its own refusal page);
  // anything else is ignored.
  NSURL* url = action.request.URL;
  const bool own = same_origin(url, _address) || [url.absoluteString isEqualToString:@"about:blank"];
  decisionHandler(own ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

// The server did not answer (or refused the connection): say so in the window, with a way to
// try again, instead of leaving it blank. Any other failure (a download, a cancelled load)
// leaves the page as it is.
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  if (!is_connection_failure(error)) return;
  [webView loadHTMLString:refusal_page(_address, error) baseURL:nil];
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
  // Attachments ("Скачать") and what the view can't show are saved.
  if (is_attachment(navigationResponse.response) || !navigationResponse.canShowMIMEType)
    decisionHandler(WKNavigationResponsePolicyDownload);
  else
    decisionHandler(WKNavigationResponsePolicyAllow);
}

// A new window asked for by script (window.open): its address goes to the browser, and no
// second window is made.
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
  NSURL* url = action.request.URL;
  if (url != nil && ![url.absoluteString isEqualToString:@"about:blank"]) open_in_browser(url);
  return nil;
}

// The web process that shows the page ended (the system ends it under memory pressure, or it
// crashed): the window loads the page anew, and says so above its form once it is loaded,
// while the program and its runs go on; when it keeps ending, the window's own notice with
// "Повторить" instead.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  if (!_endings.load_again(vf::window::web_process_endings::clock::now())) {
    _reloaded = false;
    const std::string page =
        vf::window::keeps_ending_page(html_escaped(_address.absoluteString).UTF8String);
    [webView loadHTMLString:@(page.c_str()) baseURL:_address];
    return;
  }
  _reloaded = true;
  [webView loadRequest:[NSURLRequest requestWithURL:_address]];
}

// The page loaded again after its web process ended: the notice goes above its form.
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  if (!_reloaded) return;
  _reloaded = false;
  if (!same_origin(webView.URL, _address)) return;
  [webView evaluateJavaScript:@(vf::window::reloaded_script().c_str()) completionHandler:nil];
}

// ---- the application ----

// Sent from inside [NSApp run]: only then does activation take, also for a program started
// from a terminal without a bundle. The window comes to the front over the terminal that
// started it: -[NSApplication activate] (macOS 14) is only a request that the active
// application may decline, while activateIgnoringOtherApps: (deprecated, still honoured)
// takes the focus, and it exists in every SDK this module builds with.
- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  if (_closed) return;
  [self comeToFront];
  [_window makeFirstResponder:_view];
}

// This application active, its window restored and in front.
- (void)comeToFront {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  [NSApp activateIgnoringOtherApps:YES];
#pragma clang diagnostic pop
  if (_window.miniaturized) [_window deminiaturize:nil];
  [_window makeKeyAndOrderFront:nil];
}

// Posted by the system when the user asks for a logout, a restart or a shutdown; the quit
// event that follows may come before it (applicationShouldTerminate: reads the event's reason).
- (void)sessionWillEnd:(NSNotification*)notification {
  _session_ending = true;
}

// Another copy of the program was started and handed over to this one: since macOS 14 its
// request to activate this one may be declined, so this copy activates itself, as it does at
// launch, and answers, so that the other copy may end.
- (void)showWindowAgain:(NSNotification*)notification {
  if (_closed) return;
  [self comeToFront];
  if (notification != nil)
    [[NSDistributedNotificationCenter defaultCenter] postNotificationName:window_shown_notice
                                                                   object:nil
                                                                 userInfo:nil
                                                       deliverImmediately:YES];
}

// The Dock icon's menu: "Открыть папку с презентациями" opens the output folder in the Finder.
- (NSMenu*)applicationDockMenu:(NSApplication*)sender {
  if (_output_folder == nil) return nil;
  NSMenu* menu = [[NSMenu alloc] initWithTitle:@""];
  NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:@"Открыть папку с презентациями"
                                                action:@selector(openOutputFolder:)
                                         keyEquivalent:@""];
  item.target = self;
  [menu addItem:item];
  return menu;
}

- (void)openOutputFolder:(id)sender {
  [[NSWorkspace sharedWorkspace] openURL:_output_folder];
}

// A click on the Dock icon, or the application opened again by Finder, while it runs.
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  [self showWindowAgain:nil];
  return NO;
}

// ⌘Q, "Завершить", the Dock's "Quit": the same as closing the window, so that a run under way
// goes on to its end (the program ends once it has). The window goes at once and the event
// loop ends; the termination itself is cancelled. A logout, restart or shutdown is never
// refused or held: it goes ahead and ends in applicationWillTerminate:. Which of them asks is
// read from the quit event's reason, whatever order the system's notification came in.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  if (_session_ending || quit_ends_session()) return NSTerminateNow;
  [_window close];  // windowWillClose: stops the event loop
  return NSTerminateCancel;
}

// The end of a session: the process ends at once, leaving requests and converters where they
// stand, as the session's end takes them too. AppKit would call exit() next, whose static
// destructors must never run under the server's live threads.
- (void)applicationWillTerminate:(NSNotification*)notification {
  std::fflush(nullptr);
  std::_Exit(0);
}

// ---- the window ----

// The program's work after the window, done: the event loop of versefold_window_finish ends.
- (void)finished {
  [self stop];
}

- (void)windowWillClose:(NSNotification*)notification {
  // The Dock icon and the menu bar go with the window: while runs under way end, the program
  // has nothing to show, and a copy started now must not take this one for the one to raise.
  _closed = true;
  [NSApp setActivationPolicy:NSApplicationActivationPolicyProhibited];
  [self stop];
}

// Ends [NSApp run]; the stop takes effect once one more event has been handled.
- (void)stop {
  [NSApp stop:nil];
  [NSApp postEvent:[NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                      location:NSZeroPoint
                                 modifierFlags:0
                                     timestamp:0
                                  windowNumber:0
                                       context:nil
                                       subtype:0
                                         data1:0
                                         data2:0]
           atStart:NO];
}

@end

// Notes the first copy's answer to a second copy's request to show its window.
@interface VFAnswerWatch : NSObject {
 @public
  bool _answered;
}
- (void)answered:(NSNotification*)notification;
@end

@implementation VFAnswerWatch
- (void)answered:(NSNotification*)notification {
  _answered = true;
}
@end

namespace {

// The identifier this copy runs under: the one in the program's embedded Info.plist, else the
// application's own.
NSString* application_identifier() {
  NSString* own = NSBundle.mainBundle.bundleIdentifier;
  return own != nil ? own : @VF_APPLICATION_ID;
}

// Another copy of the program that shows its window: same identifier, another process, and
// still a regular application (a copy whose window was closed has left the Dock while its runs
// end). Nil when there is none.
NSRunningApplication* copy_showing_its_window() {
  const pid_t self = ::getpid();
  for (NSRunningApplication* app in
       [NSRunningApplication runningApplicationsWithBundleIdentifier:application_identifier()]) {
    if (app.processIdentifier != self && !app.terminated &&
        app.activationPolicy == NSApplicationActivationPolicyRegular)
      return app;
  }
  return nil;
}

// How long a second copy waits for the first copy's answer before it ends all the same.
constexpr NSTimeInterval answer_wait = 1.0;

int start_kit() {
  // No window server to show a window on (a remote login, for one).
  CFDictionaryRef session = CGSessionCopyCurrentDictionary();
  if (session == nullptr) return VF_WINDOW_UNAVAILABLE;
  CFRelease(session);
  if (NSRunningApplication* first = copy_showing_its_window()) {
    // Launch Services brings a second double click of the app to the running copy by itself;
    // `open -n`, or the program started again from a terminal, comes here. The first copy is
    // asked to restore its window and activate itself; this one waits for its answer (a post
    // is not known to have left the process before), for answer_wait at most.
    VFAnswerWatch* watch = [[VFAnswerWatch alloc] init];
    NSDistributedNotificationCenter* center = [NSDistributedNotificationCenter defaultCenter];
    [center addObserver:watch selector:@selector(answered:) name:window_shown_notice object:nil];
    [center postNotificationName:show_window_notice object:nil userInfo:nil deliverImmediately:YES];
    [first activateWithOptions:NSApplicationActivateAllWindows];
    NSDate* until = [NSDate dateWithTimeIntervalSinceNow:answer_wait];
    while (!watch->_answered && [until timeIntervalSinceNow] > 0)
      [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode beforeDate:until];
    [center removeObserver:watch];
    return VF_WINDOW_HANDED_OVER;
  }
  return VF_WINDOW_READY;
}

int start_once() {
  static bool started = false;
  static int status = VF_WINDOW_UNAVAILABLE;
  if (!started) {
    status = start_kit();
    started = true;
  }
  return status;
}

NSMenuItem* menu_item(NSString* title, SEL action, NSString* key) {
  return [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
}

// The name the menus give the application: CFBundleName of the Info.plist that the program
// carries in its __TEXT,__info_plist section, else the process's name.
NSString* application_name() {
  NSString* name = [NSBundle.mainBundle objectForInfoDictionaryKey:@"CFBundleName"];
  return [name isKindOfClass:[NSString class]] && name.length > 0 ? name
                                                                  : NSProcessInfo.processInfo.processName;
}

// The application menu as every Mac application has it: Hide (⌘H), Hide Others (⌥⌘H), Show All
// and Quit (⌘Q). "Завершить" sends terminate:, which the application delegate answers
// (applicationShouldTerminate:).
NSMenu* application_menu(NSString* name) {
  NSMenu* menu = [[NSMenu alloc] initWithTitle:name];
  [menu addItem:menu_item([@"Скрыть " stringByAppendingString:name], @selector(hide:), @"h")];
  NSMenuItem* hide_others =
      menu_item(@"Скрыть остальные", @selector(hideOtherApplications:), @"h");
  hide_others.keyEquivalentModifierMask = NSEventModifierFlagOption | NSEventModifierFlagCommand;
  [menu addItem:hide_others];
  [menu addItem:menu_item(@"Показать все", @selector(unhideAllApplications:), @"")];
  [menu addItem:[NSMenuItem separatorItem]];
  [menu addItem:menu_item([@"Завершить " stringByAppendingString:name], @selector(terminate:),
                          @"q")];
  return menu;
}

// The Edit menu: without it ⌘X, ⌘C, ⌘V, ⌘A and ⌘Z do nothing in the page's fields.
NSMenu* edit_menu() {
  NSMenu* menu = [[NSMenu alloc] initWithTitle:@"Правка"];
  [menu addItem:menu_item(@"Отменить", @selector(undo:), @"z")];
  [menu addItem:menu_item(@"Повторить", @selector(redo:), @"Z")];
  [menu addItem:[NSMenuItem separatorItem]];
  [menu addItem:menu_item(@"Вырезать", @selector(cut:), @"x")];
  [menu addItem:menu_item(@"Скопировать", @selector(copy:), @"c")];
  [menu addItem:menu_item(@"Вставить", @selector(paste:), @"v")];
  [menu addItem:menu_item(@"Выбрать все", @selector(selectAll:), @"a")];
  return menu;
}

// The Window menu: Minimize (⌘M), Zoom, Close (⌘W) and Bring All to Front. Made the
// application's windowsMenu, so that AppKit lists the window in it.
NSMenu* window_menu() {
  NSMenu* menu = [[NSMenu alloc] initWithTitle:@"Окно"];
  [menu addItem:menu_item(@"Свернуть", @selector(performMiniaturize:), @"m")];
  [menu addItem:menu_item(@"Изменить масштаб", @selector(performZoom:), @"")];
  [menu addItem:menu_item(@"Закрыть окно", @selector(performClose:), @"w")];
  [menu addItem:[NSMenuItem separatorItem]];
  [menu addItem:menu_item(@"Все окна — на передний план", @selector(arrangeInFront:), @"")];
  return menu;
}

// The menu bar: the application, Edit and Window menus. Call on the main thread, once
// NSApp exists and before it runs.
void install_menus() {
  NSMenu* bar = [[NSMenu alloc] init];
  NSMenu* windows = window_menu();
  for (NSMenu* menu in @[ application_menu(application_name()), edit_menu(), windows ]) {
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:menu.title action:nil keyEquivalent:@""];
    item.submenu = menu;
    [bar addItem:item];
  }
  NSApp.mainMenu = bar;
  NSApp.windowsMenu = windows;
}

// The controller of the window that run_window showed (a VFWindowController); it answers the
// desktop after the window has gone too (versefold_window_finish).
id shown_controller = nil;

API_AVAILABLE(macos(11.3))
int run_window(const vf_window_args& args, std::string& error) {
  if (![NSThread isMainThread]) {
    error = "the window must be run on the main thread";
    return VF_WINDOW_FAILED;
  }
  if (const int status = start_once(); status != VF_WINDOW_READY) return status;

  [NSApplication sharedApplication];
  [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
  install_menus();

  VFWindowController* st = [[VFWindowController alloc] init];
  shown_controller = st;
  st->_address = [NSURL URLWithString:@(args.address)];
  st->_destinations = [NSMapTable strongToStrongObjectsMapTable];
  if (args.output_dir != nullptr && args.output_dir[0] != '\0')
    st->_output_folder = [NSURL fileURLWithPath:@(args.output_dir) isDirectory:YES];
  if (st->_address == nil) {
    error = std::string("not an address: ") + args.address;
    return VF_WINDOW_FAILED;
  }

  NSWindow* window = [[NSWindow alloc]
      initWithContentRect:NSMakeRect(0, 0, args.width, args.height)
                styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                          NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable
                  backing:NSBackingStoreBuffered
                    defer:NO];
  window.title = @(args.title);
  window.contentMinSize = NSMakeSize(args.min_width, args.min_height);
  window.releasedWhenClosed = NO;
  window.delegate = st;
  st->_window = window;

  // A non-persistent store: the page needs nothing kept on disk between starts.
  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
  WKWebView* view = [[WKWebView alloc] initWithFrame:window.contentView.bounds
                                       configuration:configuration];
  view.navigationDelegate = st;
  view.UIDelegate = st;
  st->_view = view;

  // The download notice: its text, "Открыть папку" and a button that dismisses it.
  NSTextField* text = [NSTextField wrappingLabelWithString:@""];
  NSButton* open_folder = [NSButton buttonWithTitle:@"Открыть папку"
                                             target:st
                                             action:@selector(openFolder:)];
  NSButton* dismiss = [NSButton buttonWithTitle:@"Закрыть" target:st action:@selector(dismissNotice:)];
  NSStackView* notice = [NSStackView stackViewWithViews:@[ text, open_folder, dismiss ]];
  notice.orientation = NSUserInterfaceLayoutOrientationHorizontal;
  notice.edgeInsets = NSEdgeInsetsMake(6, 12, 6, 12);
  [text setContentCompressionResistancePriority:NSLayoutPriorityDefaultLow
                                 forOrientation:NSLayoutConstraintOrientationHorizontal];
  notice.hidden = YES;
  st->_notice = notice;
  st->_notice_text = text;
  st->_open_folder = open_folder;

  // The notice above the page; a hidden notice takes no room.
  NSStackView* content = [NSStackView stackViewWithViews:@[ notice, view ]];
  content.orientation = NSUserInterfaceLayoutOrientationVertical;
  content.spacing = 0;
  content.alignment = NSLayoutAttributeWidth;
  content.detachesHiddenViews = YES;
  window.contentView = content;

  [view loadRequest:[NSURLRequest requestWithURL:st->_address]];
  [window center];
  [window makeKeyAndOrderFront:nil];
  [window makeFirstResponder:view];
  NSApp.delegate = st;
  [NSWorkspace.sharedWorkspace.notificationCenter addObserver:st
                                                     selector:@selector(sessionWillEnd:)
                                                         name:NSWorkspaceWillPowerOffNotification
                                                       object:nil];
  [[NSDistributedNotificationCenter defaultCenter] addObserver:st
                                                      selector:@selector(showWindowAgain:)
                                                          name:show_window_notice
                                                        object:nil];

  [NSApp run];

  if (!st->_failure.empty()) {
    error = st->_failure;
    return VF_WINDOW_FAILED;
  }
  return VF_WINDOW_CLOSED;
}

}  // namespace

extern "C" VF_WINDOW_EXPORT int versefold_window_start(const vf_window_args* args, char* error,
                                                       size_t error_len) {
  if (args == nullptr || args->title == nullptr) {
    if (error != nullptr && error_len > 0) strlcpy(error, "no window arguments", error_len);
    return VF_WINDOW_FAILED;
  }
  if (![NSThread isMainThread]) {
    if (error != nullptr && error_len > 0)
      strlcpy(error, "the window must be started on the main thread", error_len);
    return VF_WINDOW_FAILED;
  }
  @autoreleasepool {
    if (@available(macOS 11.3, *)) return start_once();
    return VF_WINDOW_UNAVAILABLE;  // no download API: as if there were no window kit
  }
}

extern "C" VF_WINDOW_EXPORT int versefold_window_run(const vf_window_args* args, char* error,
                                                     size_t error_len) {
  std::string reason;
  int status = VF_WINDOW_FAILED;
  @autoreleasepool {
    try {
      if (args == nullptr || args->title == nullptr || args->address == nullptr)
        reason = "no window arguments";
      else if (@available(macOS 11.3, *))
        status = run_window(*args, reason);
      else
        status = VF_WINDOW_UNAVAILABLE;  // no download API: as if there were no window kit
    } catch (const std::exception& e) {
      reason = e.what();
      status = VF_WINDOW_FAILED;
    } catch (...) {
      reason = "unexpected failure";
      status = VF_WINDOW_FAILED;
    }
  }
  if (status == VF_WINDOW_FAILED && error != nullptr && error_len > 0)
    strlcpy(error, reason.c_str(), error_len);
  return status;
}

// The event loop runs on without a window while the program finishes its runs: a logout,
// restart or shutdown then gets its answer (applicationShouldTerminate: lets it go ahead, and
// the process ends in applicationWillTerminate:), where otherwise it would wait for the runs.
extern "C" VF_WINDOW_EXPORT void versefold_window_finish(void (*finish)(void*), void* context) {
  id controller = shown_controller;
  if (controller == nil || ![NSThread isMainThread]) {
    finish(context);
    return;
  }
  std::thread worker([controller, finish, context] {
    finish(context);
    @autoreleasepool {
      [controller performSelectorOnMainThread:@selector(finished) withObject:nil waitUntilDone:NO];
    }
  });
  @autoreleasepool {
    [NSApp run];
  }
  worker.join();
}
