#include "web/utf8.hpp"

#include <utf8proc.h>

namespace vf {

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto n = static_cast<utf8proc_ssize_t>(text.size());
  for (utf8proc_ssize_t i = 0; i < n;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    const auto len = utf8proc_iterate(bytes + i, n - i, &cp);
    if (len < 0) return false;
    i += len;
  }
  return true;
}

}  // namespace vf
