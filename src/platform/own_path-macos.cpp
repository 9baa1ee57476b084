#include "platform/own_path.hpp"

#include <mach-o/dyld.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace vf {

result<std::filesystem::path> own_executable_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0)
    return refusal{"cannot find the program's own file"};
  char resolved[PATH_MAX];
  if (realpath(buf.data(), resolved) == nullptr)
    return refusal{std::string("cannot find the program's own file: ") + std::strerror(errno)};
  return std::filesystem::path(resolved);
}

}  // namespace vf
