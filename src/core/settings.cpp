#include "core/settings.hpp"

namespace vf {

std::string page_address(const settings& s) {
  return "http://" + s.WEB_HOST + ":" + std::to_string(s.WEB_PORT);
}

std::string signing_key(const settings& s, const char* env_value) {
  if (env_value != nullptr && *env_value != '\0') return env_value;
  return s.FALLBACK_SECRET_KEY;
}

}  // namespace vf
