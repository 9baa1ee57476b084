#include "platform/window_loader.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/window_module_abi.h"

namespace vf {

namespace {

#if defined(__APPLE__)
constexpr const char* window_module_name = "versefold-window-cocoa.dylib";
#else
constexpr const char* window_module_name = "versefold-window-gtk.so";
#endif

}  // namespace

bool launch_desktop_window(const window_request& req) {
  const std::string path = (req.module_dir / window_module_name).string();
  // RTLD_NOW: a library or symbol the module needs that is missing makes dlopen fail here,
  // which counts as no window kit, instead of failing later inside the window.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return false;
  auto* run = reinterpret_cast<vf_window_run_fn*>(::dlsym(module, VF_WINDOW_ENTRY));
  if (run == nullptr) return false;  // not a window module: as if there were none
  // The module is never unloaded: window kits keep threads and registered types that don't
  // survive unloading, and the process ends soon after the window anyway.

  const vf_window_args args{req.title.c_str(), req.address.c_str(), req.opener.c_str(), req.width,
                            req.height,        req.min_width,       req.min_height};
  char error[1024] = "";
  switch (run(&args, error, sizeof error)) {
    case VF_WINDOW_CLOSED:
      return true;
    case VF_WINDOW_UNAVAILABLE:
      return false;
    default:
      break;
  }
  error[sizeof error - 1] = '\0';
  // The window kit is there but the window could not be made or run: that ends the program,
  // and the browser is not tried in its place.
  std::fprintf(stderr, "versefold-web: the window failed: %s\n",
               error[0] != '\0' ? error : "no reason given");
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace vf
