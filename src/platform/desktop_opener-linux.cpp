#include "platform/desktop_opener.hpp"

namespace vf {

std::string desktop_opener_command() { return "xdg-open"; }

// xdg-open's exit codes: 2 a file named does not exist, 3 a required tool could not be found
// (outside a known desktop: no application is set for the item's type), 4 the action failed
// (the desktop's own opener, such as gio, found no application or the application failed).
opener_failure opener_failure_of(int code) {
  switch (code) {
    case 2:
      return opener_failure::item_missing;
    case 3:
    case 4:
      return opener_failure::no_application;
    default:
      return opener_failure::other;
  }
}

}  // namespace vf
