// Darwin's sysctlbyname, declared for the compile check of the Mac code on Linux
// (tests/mac/compile_check.py), as the sysctl(3) manual page of macOS gives it
// (#include <sys/types.h>, #include <sys/sysctl.h>). Written from that page; nothing is copied
// from an SDK, and nothing is linked.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads the value named `name` into `oldp` (its size in, what was read out, through
// `oldlenp`; with `oldp` null only the size), and sets it from `newp` when that is not null.
// 0, or -1 with errno (ENOMEM: `oldp` too small, ENOENT: no such name).
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

#ifdef __cplusplus
}
#endif
