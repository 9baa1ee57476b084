#pragma once
// The native window, loaded at run time from a module installed beside the program.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vf {

struct window_request {
  std::string title;
  std::string address;  // the page address the window shows
  std::string opener;   // the desktop's opener, for links that ask for a new window
  std::string output_dir;  // the output folder, which the desktop's menus may offer to open
  int width = 1180;
  int height = 860;
  int min_width = 920;
  int min_height = 700;
};

// The window module beside the program. Owned by the main thread, which alone may call it. A
// failure of the window kit after the module has loaded ends the program with the error on
// standard error and status 1.
class desktop_window {
 public:
  // The module in `module_dir`; nothing, having shown nothing, when it, a library it needs or
  // its entry is missing: a module that is there but cannot be used says why on standard
  // error, while no module at all writes nothing. Never unloaded.
  static std::unique_ptr<desktop_window> load(const std::filesystem::path& module_dir);

  enum class claim {
    show,         // this copy shows the window: call run()
    handed_over,  // another copy of the program shows its window, now in front: end this one
    unavailable,  // no display: nothing was shown or written
  };

  // Starts the window kit and claims the window for this copy; shows nothing yet. Called once.
  claim start(const window_request& req);

  // Shows the window and runs it until the user closes it, then gives true; by then the window
  // has gone from the screen and a copy started from then on shows a window of its own. False
  // when no window could be shown after all (no display). Called once, after start().
  // `not_serving`: empty while this copy serves the address, else what the window says when
  // the address gives it no page (vf_window_args::not_serving).
  bool run(const std::string& not_serving = {});

  // Asks the desktop to show a notification; false when it could not be handed over.
  bool notify(const std::string& title, const std::string& text);

  // Once run() gave true: runs `finish` on another thread while this one goes on answering the
  // desktop (a logout meanwhile ends the process, as during the window's run), and returns when
  // `finish` has returned; where the module has nothing to answer, runs `finish` here.
  void finish_answering_desktop(const std::function<void()>& finish);

  struct entries;
  explicit desktop_window(std::unique_ptr<entries> e);
  ~desktop_window();

 private:
  std::unique_ptr<entries> entries_;
  window_request req_;
};

}  // namespace vf
