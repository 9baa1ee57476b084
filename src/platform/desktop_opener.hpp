#pragma once
// The desktop's own opener for files, folders and addresses.

#include <string>

namespace vf {

// The opener's command name, to be looked up on PATH: "xdg-open" on Linux, "open" on macOS.
std::string desktop_opener_command();

// What an opener that ended with a failure means for the person who asked, as far as its exit
// code tells.
enum class opener_failure {
  no_application,  // no application on this computer opens that kind of item
  item_missing,    // the item was no longer there
  other,           // anything else: a broken desktop, a signal
};

// The meaning of the opener's exit code `code` (not 0; negative: the signal that ended it).
opener_failure opener_failure_of(int code);

}  // namespace vf
