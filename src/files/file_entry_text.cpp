#include "files/file_entry_text.hpp"

#include <stdexcept>

namespace vf {

std::string size_text(std::uint64_t bytes) {
  // Tenths of a unit, worked out in integers so that no binary fraction blurs a tie.
  const std::uint64_t scaled_rest = (bytes % 1024) * 10;
  std::uint64_t tenths = bytes / 1024 * 10 + scaled_rest / 1024;
  const std::uint64_t remainder = scaled_rest % 1024;
  if (remainder > 512 || (remainder == 512 && tenths % 2 == 1)) ++tenths;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string mtime_text(std::time_t seconds) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr)
    throw std::runtime_error("modification time out of range");
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string(text, n);
}

}  // namespace vf
