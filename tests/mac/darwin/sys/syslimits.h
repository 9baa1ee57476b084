// Darwin's <sys/syslimits.h>, the one name of it the Mac code reads, for the compile check of the
// Mac code on Linux (tests/mac/compile_check.py): OPEN_MAX, which the setrlimit(2) manual page
// of macOS names as the most that RLIMIT_NOFILE's soft limit may be set to ("use
// rlim_cur = min(OPEN_MAX, rlim_max)"). The number is this file's own; the check depends only
// on the name and its type.
#pragma once

#define OPEN_MAX 10240
