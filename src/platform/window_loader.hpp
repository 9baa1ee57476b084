#pragma once
// The native window, loaded at run time from a module installed beside the program.

#include <filesystem>
#include <string>

namespace vf {

struct window_request {
  std::filesystem::path module_dir;  // where the window module is looked for
  std::string title;
  std::string address;  // the page address the window shows
  std::string opener;   // the desktop's opener, for links that ask for a new window
  int width = 1180;
  int height = 860;
  int min_width = 920;
  int min_height = 700;
};

// Shows the window and runs its event loop on the calling (main) thread until the user closes
// it, then gives true. Gives false at once, having shown and written nothing, when the module,
// a library it needs or a display is missing. A failure after the module has loaded ends the
// program with the error on standard error and a non-zero status.
bool launch_desktop_window(const window_request& req);

}  // namespace vf
