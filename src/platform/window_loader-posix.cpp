#include "platform/window_loader.hpp"

namespace vf {

bool launch_desktop_window(const window_request&) { return false; }

}  // namespace vf
