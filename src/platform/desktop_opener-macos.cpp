#include "platform/desktop_opener.hpp"

namespace vf {

std::string desktop_opener_command() { return "open"; }

// `open` ends with 1 on every failure: for an item that exists, Launch Services found no
// application for it ("No application knows how to open …") or could not start the one it
// found.
opener_failure opener_failure_of(int code) {
  return code == 1 ? opener_failure::no_application : opener_failure::other;
}

}  // namespace vf
