// A window module that stands in for the real one in the end-to-end tests: it has no window to
// show (as on a machine without a display), and each notification the program asks of it is
// appended to "notified.txt" in the module's folder, its title and text one line each, so that
// no test reaches the real desktop's notifications.

#include <dlfcn.h>

#include <fstream>
#include <string>

#include "platform/window_module_abi.h"

extern "C" VF_WINDOW_EXPORT int versefold_window_start(const vf_window_args*, char*, size_t) {
  return VF_WINDOW_UNAVAILABLE;
}

extern "C" VF_WINDOW_EXPORT int versefold_window_run(const vf_window_args*, char*, size_t) {
  return VF_WINDOW_UNAVAILABLE;
}

extern "C" VF_WINDOW_EXPORT int versefold_window_notify(const char* title, const char* text) {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&versefold_window_notify), &self) == 0 ||
      self.dli_fname == nullptr)
    return 0;
  std::string folder = self.dli_fname;
  folder.erase(folder.rfind('/') + 1);
  std::ofstream out(folder + "notified.txt", std::ios::app);
  out << title << "\n" << text << "\n";
  return out ? 1 : 0;
}
