// The part of Core Graphics that the window module calls, declared for the compile check of the
// Mac code on Linux (tests/mac/compile_check.py): written from Apple's documentation of Quartz
// Display Services (developer.apple.com/documentation/coregraphics/1454225-cgsessioncopycurrentdictionary),
// not copied from an SDK. Only the names and types matter here; nothing is linked.
#pragma once

#import <Foundation/Foundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFDictionary* CFDictionaryRef;
typedef const void* CFTypeRef;

// The current window-server session's attributes, owned by the caller (CFRelease); null when
// the caller runs outside a window-server session.
CFDictionaryRef CGSessionCopyCurrentDictionary(void);

// Core Foundation's release, which the caller of a Copy function owes.
void CFRelease(CFTypeRef object);

#ifdef __cplusplus
}
#endif
