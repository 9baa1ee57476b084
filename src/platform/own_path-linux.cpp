#include "platform/own_path.hpp"

#include <system_error>

namespace vf {

result<std::filesystem::path> own_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return refusal{"cannot find the program's own file: " + ec.message()};
  return p;
}

}  // namespace vf
