#pragma once
// The modification time of a status record, under the name each platform gives it.

#include <sys/stat.h>

#include <ctime>

namespace vf {

inline const timespec& modification_time(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

}  // namespace vf
