#include "platform/window_loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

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

// The window kit is there but the window could not be made or run: that ends the program,
// and the browser is not tried in its place.
[[noreturn]] void window_failed(const char* error) {
  std::fprintf(stderr, "versefold-web: the window failed: %s\n",
               error[0] != '\0' ? error : "no reason given");
  std::fflush(nullptr);
  std::_Exit(1);
}

// The module beside the program could not be used: the page opens in the browser, and standard
// error says why.
void module_unusable(const std::string& path, const char* reason) {
  std::fprintf(stderr,
               "versefold-web: the window module cannot be used (%s); the page opens in "
               "the browser\n",
               reason != nullptr ? reason : (path + ": no reason given").c_str());
}

}  // namespace

struct desktop_window::entries {
  vf_window_run_fn* run = nullptr;
  vf_window_start_fn* start = nullptr;    // may be missing
  vf_window_notify_fn* notify = nullptr;  // may be missing
  vf_window_finish_fn* finish = nullptr;  // may be missing
};

desktop_window::desktop_window(std::unique_ptr<entries> e) : entries_(std::move(e)) {}
desktop_window::~desktop_window() = default;

std::unique_ptr<desktop_window> desktop_window::load(const std::filesystem::path& module_dir) {
  const std::string path = (module_dir / window_module_name).string();
  // RTLD_NOW: a library or symbol the module needs that is missing makes dlopen fail here,
  // which counts as no window kit, instead of failing later inside the window.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // A module that is there but cannot be loaded says why; no module at all says nothing.
    if (::access(path.c_str(), F_OK) == 0) module_unusable(path, ::dlerror());
    return nullptr;
  }
  auto e = std::make_unique<entries>();
  e->run = reinterpret_cast<vf_window_run_fn*>(::dlsym(module, VF_WINDOW_ENTRY));
  if (e->run == nullptr) {  // not a window module: as if there were none
    module_unusable(path, ::dlerror());
    return nullptr;
  }
  e->start = reinterpret_cast<vf_window_start_fn*>(::dlsym(module, VF_WINDOW_START_ENTRY));
  e->notify = reinterpret_cast<vf_window_notify_fn*>(::dlsym(module, VF_WINDOW_NOTIFY_ENTRY));
  e->finish = reinterpret_cast<vf_window_finish_fn*>(::dlsym(module, VF_WINDOW_FINISH_ENTRY));
  // The module is never unloaded: window kits keep threads and registered types that don't
  // survive unloading, and the process ends soon after the window anyway.
  return std::make_unique<desktop_window>(std::move(e));
}

namespace {

vf_window_args args_of(const window_request& req, const std::string& not_serving = {}) {
  return {req.title.c_str(),
          req.address.c_str(),
          req.opener.c_str(),
          req.width,
          req.height,
          req.min_width,
          req.min_height,
          req.output_dir.c_str(),
          not_serving.empty() ? nullptr : not_serving.c_str()};
}

}  // namespace

desktop_window::claim desktop_window::start(const window_request& req) {
  req_ = req;
  if (entries_->start == nullptr) return claim::show;  // the module decides in run()
  const vf_window_args args = args_of(req_);
  char error[1024] = "";
  switch (entries_->start(&args, error, sizeof error)) {
    case VF_WINDOW_READY:
      return claim::show;
    case VF_WINDOW_HANDED_OVER:
      return claim::handed_over;
    case VF_WINDOW_UNAVAILABLE:
      return claim::unavailable;
    default:
      break;
  }
  error[sizeof error - 1] = '\0';
  window_failed(error);
}

bool desktop_window::run(const std::string& not_serving) {
  const vf_window_args args = args_of(req_, not_serving);
  char error[1024] = "";
  switch (entries_->run(&args, error, sizeof error)) {
    case VF_WINDOW_CLOSED:
    case VF_WINDOW_HANDED_OVER:  // a module without start() found the window shown elsewhere
      return true;
    case VF_WINDOW_UNAVAILABLE:
      return false;
    default:
      break;
  }
  error[sizeof error - 1] = '\0';
  window_failed(error);
}

void desktop_window::finish_answering_desktop(const std::function<void()>& finish) {
  if (entries_->finish == nullptr) {
    finish();
    return;
  }
  entries_->finish([](void* f) { (*static_cast<const std::function<void()>*>(f))(); },
                   const_cast<std::function<void()>*>(&finish));
}

bool desktop_window::notify(const std::string& title, const std::string& text) {
  return entries_->notify != nullptr && entries_->notify(title.c_str(), text.c_str()) == 1;
}

}  // namespace vf
