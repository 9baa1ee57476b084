// A window module that stands in for one whose window the user closes at once: start claims the
// window, run records the arguments it was given and gives VF_WINDOW_CLOSED, and finish, which
// the program calls to wait for its runs, records that it was asked, runs the program's wait on
// a thread of its own as a desktop's module does (its calling thread would go on answering the
// desktop), and records that it returned. The records go to "window.txt" in the module's
// folder, a line each.

#include <dlfcn.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/window_module_abi.h"

namespace {

void record(const std::string& line) {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&record), &self) == 0 || self.dli_fname == nullptr) return;
  std::string folder = self.dli_fname;
  folder.erase(folder.rfind('/') + 1);
  std::ofstream(folder + "window.txt", std::ios::app) << line << "\n";
}

}  // namespace

extern "C" VF_WINDOW_EXPORT int versefold_window_start(const vf_window_args*, char*, size_t) {
  return VF_WINDOW_READY;
}

extern "C" VF_WINDOW_EXPORT int versefold_window_run(const vf_window_args* args, char*, size_t) {
  record(std::string("output folder: ") + (args->output_dir != nullptr ? args->output_dir : "none"));
  return VF_WINDOW_CLOSED;
}

extern "C" VF_WINDOW_EXPORT void versefold_window_finish(void (*finish)(void*), void* context) {
  record("finish asked");
  std::thread([finish, context] { finish(context); }).join();
  record("finish returned");
}
