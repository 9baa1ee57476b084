#include "app/startup.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "app/routes.hpp"
#include "app/shipped_settings.hpp"
#include "http/http_server.hpp"
#include "platform/desktop_notice.hpp"
#include "platform/mutex.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/own_path.hpp"
#include "platform/process.hpp"
#include "platform/search_path.hpp"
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

window_request window_of(const settings& s) {
  window_request w;
  w.title = s.APP_TITLE;
  w.address = page_address(s);
  w.opener = s.DESKTOP_OPENER;
  w.output_dir = s.OUTPUT_DIR.string();
  return w;
}

// Not waited for: outside a full desktop the opener may run the browser in the foreground.
// Its output is discarded and its failure ignored: the address can be opened by hand.
void open_browser(process_launcher& launcher, const settings& cfg) {
  (void)launcher.start_detached({cfg.DESKTOP_OPENER, page_address(cfg)}, child_streams::discarded);
}

// Shows `text` as a desktop notification: through the window module where it has
// notifications, else through the system's notifier, not waited for; where neither is there
// nothing more is shown.
void tell_desktop(desktop_window* window, process_launcher& launcher, const settings& cfg,
                  const std::string& text) {
  if (window != nullptr && window->notify(cfg.APP_TITLE, text)) return;
  auto argv = desktop_notice_command(cfg.APP_TITLE, text);
  if (!argv.empty()) (void)launcher.start_detached(argv, child_streams::discarded);
}

// Started from the menu there is no terminal to read standard error: a copy that cannot serve
// (as a rule because another program holds the address) says so in a desktop notification
// too, while its window or the browser shows whatever answers at the address.
void tell_desktop_not_serving(desktop_window* window, process_launcher& launcher,
                              const settings& cfg, const std::string& reason) {
  tell_desktop(window, launcher, cfg,
               "Эта копия не смогла открыть адрес " + page_address(cfg) +
                   ": вероятно, программа уже запущена. Показана страница, которая "
                   "отвечает по этому адресу.\n(" +
                   reason + ")");
}

// What a closed window leaves running is otherwise invisible: a converter that never ends
// would keep the program alive unseen.
constexpr const char* run_goes_on_notice =
    "Окно закрыто, но запуск конвертера ещё идёт в фоне. Программа завершится сама, когда "
    "конвертер закончит, и его файл появится в списке «Последние файлы».";

// How long the requests under way when the window closed may take before the desktop is told
// that one goes on in the background.
constexpr std::chrono::seconds quiet_finish{1};

// What the window says in its own page when the address, held by another program, gives it
// none: what happened and what to do, in place of the advice to start the program.
std::string window_not_serving(const settings& cfg) {
  return "Адрес " + page_address(cfg) +
         " занят другой программой, поэтому эта программа не может показать здесь свою "
         "страницу. Закройте ту программу: эта займёт адрес сама, как только он освободится. "
         "Затем нажмите «Повторить».";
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

// The program's two listeners: 127.0.0.1, and [::1] where it could be had (else null).
struct listeners {
  std::shared_ptr<http_server> ipv4;
  std::shared_ptr<http_server> ipv6;
};

// Both addresses listen before either serves, so that once 127.0.0.1 answers, [::1] does.
// A refusal when 127.0.0.1 cannot be had (the IPv6 listener closes with it); a failure on
// [::1] alone is written to standard error.
result<listeners> listen_loopback(const settings& cfg, const std::shared_ptr<const router>& routes,
                                  const server_options& options) {
  auto ipv6 = listen_ipv6_loopback(cfg, routes, options);
  auto server = http_server::listen(cfg.WEB_HOST, cfg.WEB_PORT, routes, options);
  if (!server) return refusal{server.message()};
  if (!ipv6) {
    // 127.0.0.1 is served regardless.
    std::fprintf(stderr, "versefold-web: %s; http://localhost:%u may reach another program\n",
                 ipv6.message().c_str(), static_cast<unsigned>(cfg.WEB_PORT));
    return listeners{*server, nullptr};
  }
  return listeners{*server, *ipv6};
}

// How long a copy whose window is open waits between two tries at the address it could not
// have: it serves once the copy or program that held it has ended, so that its window's
// "Повторить" finds a server.
constexpr std::chrono::seconds listen_retry_period{1};

// The server thread and its listeners. start() and finish() belong to the main thread.
class server_runner {
 public:
  server_runner(const settings& cfg, std::shared_ptr<const router> routes, server_options options)
      : cfg_(cfg), routes_(std::move(routes)), options_(std::move(options)) {}

  // Serves `first` on the server thread. Where it is a refusal: with `retry`, tries the
  // address again every listen_retry_period until it is had, then serves it; else the thread
  // ends at once.
  void start(result<listeners> first, bool retry) {
    thread_ = std::thread([this, first = std::move(first), retry]() mutable {
      if (first) {
        if (!keep(std::move(*first))) return;
      } else if (!retry || !listen_when_free()) {
        return;
      }
      listeners serving;
      {
        mutex_lock lock(m_);
        serving = {ipv4_, ipv6_};
      }
      std::thread ipv6;
      if (serving.ipv6) ipv6 = std::thread([srv = serving.ipv6] { srv->serve(); });
      serving.ipv4->serve();
      if (ipv6.joinable()) ipv6.join();
    });
  }

  // Waits until the server thread has ended (by itself where it could not listen and was not
  // to retry); at once after finish().
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // Stops listening on both addresses and returns once the listeners are closed, then waits
  // until every request being answered (a run with its converter among them) has its answer.
  // `still_busy`, where given, is called once on this thread when a request is still being
  // answered quiet_finish after the listeners closed.
  void finish(const std::function<void()>& still_busy = {}) {
    listeners held;
    {
      mutex_lock lock(m_);
      finishing_ = true;
      held = {ipv4_, ipv6_};
    }
    wake_.notify_all();
    for (const auto& srv : {held.ipv4, held.ipv6})
      if (srv) srv->stop();
    join();
    const auto told_at = std::chrono::steady_clock::now() + quiet_finish;
    bool idle = true;
    for (const auto& srv : {held.ipv4, held.ipv6}) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          told_at - std::chrono::steady_clock::now());
      if (srv && !srv->wait_idle_for(std::max(left, std::chrono::milliseconds{0}))) idle = false;
    }
    if (!idle && still_busy) still_busy();
    for (const auto& srv : {held.ipv4, held.ipv6})
      if (srv) srv->wait_idle();
  }

 private:
  // False when finish() came first, and the listeners are dropped.
  bool keep(listeners l) {
    mutex_lock lock(m_);
    if (finishing_) return false;
    ipv4_ = std::move(l.ipv4);
    ipv6_ = std::move(l.ipv6);
    return true;
  }

  bool listen_when_free() {
    for (;;) {
      {
        mutex_lock lock(m_);
        const auto until = std::chrono::steady_clock::now() + listen_retry_period;
        while (!finishing_ && wake_.wait_until(m_, until)) {
        }
        if (finishing_) return false;
      }
      if (auto l = listen_loopback(cfg_, routes_, options_)) return keep(std::move(*l));
    }
  }

  const settings& cfg_;
  std::shared_ptr<const router> routes_;
  server_options options_;
  std::thread thread_;
  mutex m_;
  condition wake_;
  bool finishing_ VF_GUARDED_BY(m_) = false;
  std::shared_ptr<http_server> ipv4_ VF_GUARDED_BY(m_), ipv6_ VF_GUARDED_BY(m_);
};

}  // namespace

int run_program(settings_change change) {
  fill_closed_standard_streams();
  raise_open_file_limit();
  complete_search_path();
  // A client that goes away while its answer is sent ends its own connection (the send fails
  // with EPIPE), never the program. Children get the default handling back when started.
  ::signal(SIGPIPE, SIG_IGN);
  auto own = own_executable_path();
  if (!own) {
    std::fprintf(stderr, "versefold-web: %s\n", own.message().c_str());
    return 1;
  }
  const settings cfg = [&] {
    settings s = make_settings(base_dir_of(*own));
    if (change) change(s);
    return s;
  }();
  if (auto made = make_output_dir(cfg.OUTPUT_DIR); !made) {
    std::fprintf(stderr, "versefold-web: %s\n", made.message().c_str());
    return 1;
  }
  process_launcher& launcher = system_process_launcher();
  auto routes = make_routes(cfg, signing_key(cfg, std::getenv("VERSEFOLD_WEB_SECRET")), launcher);

  // The window is claimed before the address is tried: a second copy started while the first
  // shows its window brings that window to the front and ends, having served nothing.
  std::unique_ptr<desktop_window> window = desktop_window::load(own->parent_path());
  const auto claim = window ? window->start(window_of(cfg)) : desktop_window::claim::unavailable;
  if (claim == desktop_window::claim::handed_over) {
    // The other copy has answered, or had its second to: this one has nothing left to do.
    std::fflush(nullptr);
    std::_Exit(0);
  }

  const server_options options{cfg.CLIENT_TIMEOUTS, system_peer_account_lookup()};
  server_runner server(cfg, routes, options);
  auto listening = listen_loopback(cfg, routes, options);
  const bool serving = static_cast<bool>(listening);
  if (!serving) {
    // Said alone: [::1] is then as a rule held by the same program as 127.0.0.1.
    std::fprintf(stderr, "versefold-web: %s\n", listening.message().c_str());
    tell_desktop_not_serving(window.get(), launcher, cfg, listening.message());
  }
  const bool show = claim == desktop_window::claim::show;
  server.start(std::move(listening), show);

  if (show && window->run(serving ? std::string() : window_not_serving(cfg))) {
    // The window has gone. The address is given up at once, so that a new copy can serve;
    // runs under way go on to their end, their output read and their answer dropped, and the
    // desktop says that one goes on; then the process ends, leaving no static destructor to
    // run under the connection threads.
    window->finish_answering_desktop([&] {
      server.finish([&] { tell_desktop(window.get(), launcher, cfg, run_goes_on_notice); });
    });
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (show && !serving) {
    // No window after all, and the address is another's: no retry in the browser case.
    server.finish();
  }

  std::thread timer([&launcher, &cfg] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    open_browser(launcher, cfg);
  });
  server.join();
  timer.join();
  return 1;  // the server could not listen
}

}  // namespace vf
