// Darwin's _NSGetExecutablePath, declared for the compile check of the Mac code on Linux
// (tests/mac/compile_check.py), as the dyld(3) manual page of macOS gives it
// (#include <mach-o/dyld.h>). Written from that page; nothing is copied from an SDK, and
// nothing is linked.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the path of the main executable into `buf` and gives 0; when `*bufsize` is too small,
// gives -1 and sets `*bufsize` to the size needed. The path may hold symbolic links.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif
