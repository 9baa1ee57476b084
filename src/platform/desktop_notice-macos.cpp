#include "platform/desktop_notice.hpp"

namespace vf {

std::vector<std::string> desktop_notice_command(const std::string& title, const std::string& text) {
  // The texts reach the script as its run handler's arguments, not as script source.
  return {"osascript",
          "-e",
          "on run argv",
          "-e",
          "display notification (item 2 of argv) with title (item 1 of argv)",
          "-e",
          "end run",
          title,
          text};
}

}  // namespace vf
