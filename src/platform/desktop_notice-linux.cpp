#include "platform/desktop_notice.hpp"

namespace vf {

std::vector<std::string> desktop_notice_command(const std::string& title, const std::string& text) {
  // The icon is the one the menu entry installs.
  return {"notify-send", "--app-name=Versefold Web", "--icon=versefold-web", "--", title, text};
}

}  // namespace vf
