#include "platform/desktop_opener.hpp"

namespace vf {

std::string desktop_opener_command() { return "xdg-open"; }

}  // namespace vf
