#include "platform/desktop_notice.hpp"

namespace vf {

std::vector<std::string> desktop_notice_command(const std::string&, const std::string&) {
  return {};  // the window module's GNotification, or nothing
}

}  // namespace vf
