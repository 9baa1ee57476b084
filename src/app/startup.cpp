#include "app/startup.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/routes.hpp"
#include "app/shipped_settings.hpp"
#include "http/http_server.hpp"
#include "platform/desktop_notice.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/own_path.hpp"
#include "platform/process.hpp"
#include "platform/window_loader.hpp"

namespace vf {

result<void> make_output_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return refusal{"cannot make the output folder " + dir.string() + ": " + std::strerror(err)};
}

namespace {

// The window from the module beside the program, run until it is closed (true); false at once
// when no window can be shown.
bool launch_window(const settings& s) {
  window_request w;
  w.module_dir = s.BASE_DIR;
  w.title = s.APP_TITLE;
  w.address = page_address(s);
  w.opener = s.DESKTOP_OPENER;
  return launch_desktop_window(w);
}

// Not waited for: outside a full desktop the opener may run the browser in the foreground.
// Its output is discarded and its failure ignored: the address can be opened by hand.
void open_browser(process_launcher& launcher, const settings& cfg) {
  (void)launcher.start_detached({cfg.DESKTOP_OPENER, page_address(cfg)}, child_streams::discarded);
}

// Started from the menu there is no terminal to read standard error: a copy that cannot serve
// (as a rule because one already runs and holds the address) says so in a desktop notification
// too, while its window or the browser shows whatever answers at the address. Not waited for;
// where no notifier is installed nothing more is shown.
void tell_desktop_not_serving(process_launcher& launcher, const settings& cfg,
                              const std::string& reason) {
  const std::string text = "Эта копия не смогла открыть адрес " + page_address(cfg) +
                           ": вероятно, программа уже запущена. Показана страница, которая "
                           "отвечает по этому адресу.\n(" +
                           reason + ")";
  (void)launcher.start_detached(desktop_notice_command(cfg.APP_TITLE, text),
                                child_streams::discarded);
}

// Listens on the IPv6 loopback too, for a browser that is given "localhost": otherwise any
// account could listen there and answer in the program's place. A null server on a system
// without IPv6 loopback; the refusal when the port is taken there.
result<std::shared_ptr<http_server>> listen_ipv6_loopback(const settings& cfg,
                                                          std::shared_ptr<const router> routes,
                                                          const server_options& options) {
  if (cfg.WEB_HOST_IPV6.empty() || !http_server::address_usable(cfg.WEB_HOST_IPV6))
    return std::shared_ptr<http_server>();
  return http_server::listen(cfg.WEB_HOST_IPV6, cfg.WEB_PORT, std::move(routes), options);
}

}  // namespace

int run_program() {
  fill_closed_standard_streams();
  raise_open_file_limit();
  // A client that goes away while its answer is sent ends its own connection (the send fails
  // with EPIPE), never the program. Children get the default handling back when started.
  ::signal(SIGPIPE, SIG_IGN);
  auto own = own_executable_path();
  if (!own) {
    std::fprintf(stderr, "versefold-web: %s\n", own.message().c_str());
    return 1;
  }
  const settings cfg = make_settings(own->parent_path());
  if (auto made = make_output_dir(cfg.OUTPUT_DIR); !made) {
    std::fprintf(stderr, "versefold-web: %s\n", made.message().c_str());
    return 1;
  }
  process_launcher& launcher = system_process_launcher();
  auto routes = make_routes(cfg, signing_key(cfg, std::getenv("VERSEFOLD_WEB_SECRET")), launcher);

  std::thread server_thread([&cfg, &launcher, routes] {
    const server_options options{cfg.CLIENT_TIMEOUTS, system_peer_account_lookup()};
    // Both addresses listen before either serves, so that once 127.0.0.1 answers, [::1] does.
    // [::1] goes first: the check that no other program holds the port on every address would
    // otherwise meet our own listener on 127.0.0.1.
    auto ipv6 = listen_ipv6_loopback(cfg, routes, options);
    auto server = http_server::listen(cfg.WEB_HOST, cfg.WEB_PORT, routes, options);
    if (!server) {
      // Said alone: [::1] is then as a rule held by the same program as 127.0.0.1.
      std::fprintf(stderr, "versefold-web: %s\n", server.message().c_str());
      tell_desktop_not_serving(launcher, cfg, server.message());
      return;  // the IPv6 listener closes with it
    }
    if (!ipv6) {
      // 127.0.0.1 is served regardless.
      std::fprintf(stderr, "versefold-web: %s; http://localhost:%u may reach another program\n",
                   ipv6.message().c_str(), static_cast<unsigned>(cfg.WEB_PORT));
    } else if (*ipv6) {
      std::thread([ipv6 = *ipv6] { ipv6->serve(); }).detach();
    }
    (*server)->serve();
  });

  if (launch_window(cfg)) {
    // The window is closed: end at once, leaving requests and converters where they stand.
    std::fflush(nullptr);
    std::_Exit(0);
  }

  std::thread timer([&launcher, &cfg] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    open_browser(launcher, cfg);
  });
  server_thread.join();
  timer.join();
  return 1;  // the server could not listen
}

}  // namespace vf
