// The part of WebKit's Objective-C interface (WKWebView and what it reports to) that the window
// module uses, declared for the compile check of the Mac code on Linux
// (tests/mac/compile_check.py). Written from Apple's documentation of the WebKit framework,
// developer.apple.com/documentation/webkit: the classes WKWebView, WKWebViewConfiguration,
// WKWebsiteDataStore, WKPreferences, WKNavigation, WKNavigationAction, WKNavigationResponse,
// WKFrameInfo, WKWindowFeatures, WKDownload and WKSecurityOrigin, the protocols
// WKNavigationDelegate, WKUIDelegate and WKDownloadDelegate, and the enumerations
// WKNavigationActionPolicy, WKNavigationResponsePolicy, WKNavigationType and
// WKDownloadRedirectPolicy, with the selectors, property names and
// argument types those pages give. Nothing is copied from an SDK: the declarations say only
// what the documentation says, with no availability or deprecation marks (this check cannot
// see either), and nothing is linked. Methods the documentation lists that the module does not
// use are declared too where an ordinary edit of the module could reach for them.
#pragma once

#import <Cocoa/Cocoa.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow,
  WKNavigationActionPolicyDownload,
};

typedef NS_ENUM(NSInteger, WKNavigationResponsePolicy) {
  WKNavigationResponsePolicyCancel,
  WKNavigationResponsePolicyAllow,
  WKNavigationResponsePolicyDownload,
};

typedef NS_ENUM(NSInteger, WKNavigationType) {
  WKNavigationTypeLinkActivated,
  WKNavigationTypeFormSubmitted,
  WKNavigationTypeBackForward,
  WKNavigationTypeReload,
  WKNavigationTypeFormResubmitted,
  WKNavigationTypeOther = -1,
};

typedef NS_ENUM(NSInteger, WKDownloadRedirectPolicy) {
  WKDownloadRedirectPolicyCancel,
  WKDownloadRedirectPolicyAllow,
};

@class WKWebView, WKDownload;

@interface WKSecurityOrigin : NSObject
@property(nonatomic, readonly, copy) NSString* protocol;
@property(nonatomic, readonly, copy) NSString* host;
@property(nonatomic, readonly) NSInteger port;
@end

@interface WKFrameInfo : NSObject <NSCopying>
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin;
@property(nonatomic, readonly, weak, nullable) WKWebView* webView;
@end

@interface WKNavigation : NSObject
@end

@interface WKNavigationAction : NSObject
@property(nonatomic, readonly, copy) WKFrameInfo* sourceFrame;
@property(nonatomic, readonly, copy, nullable) WKFrameInfo* targetFrame;
@property(nonatomic, readonly) WKNavigationType navigationType;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@property(nonatomic, readonly) BOOL shouldPerformDownload;
@property(nonatomic, readonly) NSEventModifierFlags modifierFlags;
@property(nonatomic, readonly) NSInteger buttonNumber;
@end

@interface WKNavigationResponse : NSObject
@property(nonatomic, readonly, getter=isForMainFrame) BOOL forMainFrame;
@property(nonatomic, readonly, copy) NSURLResponse* response;
@property(nonatomic, readonly) BOOL canShowMIMEType;
@end

@interface WKWindowFeatures : NSObject
@property(nonatomic, readonly, nullable) NSNumber* menuBarVisibility;
@property(nonatomic, readonly, nullable) NSNumber* statusBarVisibility;
@property(nonatomic, readonly, nullable) NSNumber* toolbarsVisibility;
@property(nonatomic, readonly, nullable) NSNumber* allowsResizing;
@property(nonatomic, readonly, nullable) NSNumber* x;
@property(nonatomic, readonly, nullable) NSNumber* y;
@property(nonatomic, readonly, nullable) NSNumber* width;
@property(nonatomic, readonly, nullable) NSNumber* height;
@end

@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)defaultDataStore;
+ (WKWebsiteDataStore*)nonPersistentDataStore;
@property(nonatomic, readonly, getter=isPersistent) BOOL persistent;
@end

@interface WKPreferences : NSObject
@property(nonatomic) CGFloat minimumFontSize;
@property(nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
@end

@interface WKWebViewConfiguration : NSObject <NSCopying>
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore;
@property(nonatomic, strong) WKPreferences* preferences;
@property(nonatomic, copy) NSString* applicationNameForUserAgent;
@property(nonatomic) BOOL suppressesIncrementalRendering;
@end

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didReceiveServerRedirectForProvisionalNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(null_unspecified WKNavigation*)navigation
                       withError:(NSError*)error;
- (void)webView:(WKWebView*)webView didCommitNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView didFinishNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(null_unspecified WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
- (void)webView:(WKWebView*)webView
     navigationAction:(WKNavigationAction*)navigationAction
    didBecomeDownload:(WKDownload*)download;
- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download;
@end

@protocol WKUIDelegate <NSObject>
@optional
- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webViewDidClose:(WKWebView*)webView;
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler;
@end

@protocol WKDownloadDelegate <NSObject>
@required
- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* _Nullable destination))completionHandler;
@optional
- (void)download:(WKDownload*)download
    willPerformHTTPRedirection:(NSHTTPURLResponse*)response
                    newRequest:(NSURLRequest*)request
               decisionHandler:(void (^)(WKDownloadRedirectPolicy))decisionHandler;
- (void)downloadDidFinish:(WKDownload*)download;
- (void)download:(WKDownload*)download
    didFailWithError:(NSError*)error
          resumeData:(nullable NSData*)resumeData;
@end

@interface WKDownload : NSObject
@property(nonatomic, readonly, nullable) NSURLRequest* originalRequest;
@property(nonatomic, readonly, weak, nullable) WKWebView* webView;
@property(nonatomic, weak, nullable) id<WKDownloadDelegate> delegate;
@property(nonatomic, readonly) NSProgress* progress;
- (void)cancel:(void (^_Nullable)(NSData* _Nullable resumeData))completionHandler;
@end

@interface WKWebView : NSView
- (instancetype)initWithFrame:(NSRect)frame configuration:(WKWebViewConfiguration*)configuration;
@property(nonatomic, readonly, copy) WKWebViewConfiguration* configuration;
@property(nonatomic, weak, nullable) id<WKNavigationDelegate> navigationDelegate;
@property(nonatomic, weak, nullable) id<WKUIDelegate> UIDelegate;
@property(nonatomic, readonly, copy, nullable) NSString* title;
@property(nonatomic, readonly, copy, nullable) NSURL* URL;
@property(nonatomic, readonly, getter=isLoading) BOOL loading;
@property(nonatomic, readonly) double estimatedProgress;
@property(nonatomic, readonly) BOOL canGoBack;
@property(nonatomic, readonly) BOOL canGoForward;
@property(nonatomic, copy, nullable) NSString* customUserAgent;
@property(nonatomic) CGFloat pageZoom;
@property(nonatomic, getter=isInspectable) BOOL inspectable;
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (nullable WKNavigation*)loadHTMLString:(NSString*)string baseURL:(nullable NSURL*)baseURL;
- (nullable WKNavigation*)loadFileURL:(NSURL*)URL allowingReadAccessToURL:(NSURL*)readAccessURL;
- (nullable WKNavigation*)reload;
- (nullable WKNavigation*)reloadFromOrigin;
- (nullable WKNavigation*)goBack;
- (nullable WKNavigation*)goForward;
- (void)stopLoading;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^_Nullable)(_Nullable id result, NSError* _Nullable error))completionHandler;
- (void)startDownloadUsingRequest:(NSURLRequest*)request
                completionHandler:(void (^)(WKDownload* download))completionHandler;
@end

NS_ASSUME_NONNULL_END
