// What the window module uses of Foundation and AppKit that Debian's GNUstep lacks or spells
// differently, declared for the compile check of the Mac code on Linux
// (tests/mac/compile_check.py), which includes this file ahead of the module. Every name is
// written from Apple's documentation (developer.apple.com/documentation/foundation and
// /appkit, /coreservices for the Apple event constants, and the strlcpy(3) manual page), with
// the selector, property name and types given there; nothing is copied from an SDK or from
// GNUstep. What GNUstep declares the same way as Apple is taken from GNUstep and not repeated.
// No availability or deprecation marks: this check cannot see either (docs/macos.md).
#pragma once

#import <Cocoa/Cocoa.h>

#include <stddef.h>

// Availability marks (Apple's <os/availability.h>): only the Mac's compiler reads them.
#define API_AVAILABLE(...)

NS_ASSUME_NONNULL_BEGIN

#ifdef __cplusplus
extern "C" {
#endif
// strlcpy(3): copies at most size - 1 bytes of src and ends dst with a NUL; gives strlen(src).
size_t strlcpy(char* dst, const char* src, size_t size);
#ifdef __cplusplus
}
#endif

// ---- Foundation ----

// NSURLError.h: App Transport Security refused a plain-HTTP load.
enum { NSURLErrorAppTransportSecurityRequiresSecureConnection = -1022 };

@interface NSHTTPURLResponse (VFDocumented)
- (nullable NSString*)valueForHTTPHeaderField:(NSString*)field;
@end

// Apple events (Core Services' AEDataModel.h and AERegistry.h, as the Apple Event Manager
// reference gives them): the four-character codes, the quit event's reason attribute and the
// reasons a logout, restart or shutdown gives.
typedef OSType DescType;
typedef OSType AEKeyword;
enum : AEKeyword { kAEQuitReason = 'why?' };
enum : OSType {
  kAELogOut = 'logo',
  kAEReallyLogOut = 'rlgo',
  kAEShowRestartDialog = 'rrst',
  kAERestart = 'rest',
  kAEShowShutdownDialog = 'rsdn',
  kAEShutDown = 'shut',
};

@interface NSAppleEventDescriptor (VFDocumented)
- (nullable NSAppleEventDescriptor*)attributeDescriptorForKeyword:(AEKeyword)keyword;
@property(readonly) OSType typeCodeValue;
@property(readonly) OSType enumCodeValue;
@property(readonly, nullable, copy) NSString* stringValue;
@end

@interface NSAppleEventManager (VFDocumented)
+ (NSAppleEventManager*)sharedAppleEventManager;
@property(readonly, nullable) NSAppleEventDescriptor* currentAppleEvent;
@end

// ---- AppKit ----

// NSEvent's type and modifier names of macOS 10.12 (GNUstep has only the older NS…Mask names).
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;
enum : NSEventModifierFlags {
  NSEventModifierFlagCapsLock = 1 << 16,
  NSEventModifierFlagShift = 1 << 17,
  NSEventModifierFlagControl = 1 << 18,
  NSEventModifierFlagOption = 1 << 19,
  NSEventModifierFlagCommand = 1 << 20,
};

@interface NSApplication (VFDocumented)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (NSApplicationActivationPolicy)activationPolicy;
- (void)activate;
- (void)yieldActivationToApplication:(NSRunningApplication*)application;
@end

@interface NSRunningApplication (VFDocumented)
- (BOOL)activateFromApplication:(NSRunningApplication*)application
                        options:(NSApplicationActivationOptions)options;
@end

@interface NSWorkspace (VFDocumented)
- (void)activateFileViewerSelectingURLs:(NSArray<NSURL*>*)fileURLs;
@end

@interface NSWindow (VFDocumented)
@property(readonly, getter=isMiniaturized) BOOL miniaturized;
@property(nullable, strong) __kindof NSView* contentView;
@end

@interface NSView (VFDocumented)
- (void)setContentCompressionResistancePriority:(NSLayoutPriority)priority
                                 forOrientation:(NSLayoutConstraintOrientation)orientation;
- (void)setContentHuggingPriority:(NSLayoutPriority)priority
                   forOrientation:(NSLayoutConstraintOrientation)orientation;
@end

@interface NSButton (VFDocumented)
+ (instancetype)buttonWithTitle:(NSString*)title target:(nullable id)target action:(nullable SEL)action;
@end

@interface NSTextField (VFDocumented)
+ (instancetype)wrappingLabelWithString:(NSString*)stringValue;
+ (instancetype)labelWithString:(NSString*)stringValue;
@end

typedef NS_ENUM(NSInteger, NSStackViewGravity) {
  NSStackViewGravityTop = 1,
  NSStackViewGravityLeading = 1,
  NSStackViewGravityCenter = 2,
  NSStackViewGravityBottom = 3,
  NSStackViewGravityTrailing = 3,
};

typedef NS_ENUM(NSInteger, NSStackViewDistribution) {
  NSStackViewDistributionGravityAreas = -1,
  NSStackViewDistributionFill = 0,
  NSStackViewDistributionFillEqually,
  NSStackViewDistributionFillProportionally,
  NSStackViewDistributionEqualSpacing,
  NSStackViewDistributionEqualCentering,
};

@interface NSStackView : NSView
+ (instancetype)stackViewWithViews:(NSArray<NSView*>*)views;
@property NSUserInterfaceLayoutOrientation orientation;
@property NSLayoutAttribute alignment;
@property NSEdgeInsets edgeInsets;
@property NSStackViewDistribution distribution;
@property CGFloat spacing;
@property BOOL detachesHiddenViews;
@property(readonly, copy) NSArray<__kindof NSView*>* arrangedSubviews;
- (void)addArrangedSubview:(NSView*)view;
- (void)insertArrangedSubview:(NSView*)view atIndex:(NSInteger)index;
- (void)removeArrangedSubview:(NSView*)view;
- (void)addView:(NSView*)view inGravity:(NSStackViewGravity)gravity;
@end

NS_ASSUME_NONNULL_END
