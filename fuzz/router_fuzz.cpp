// Whole requests through the program's route table into responses. The input is an HTTP-ish
// request: "METHOD TARGET", header lines "Name: value", an empty line, then the body; what the
// server's parser would refuse (control characters in the target or a value, a name that is
// not a token) is skipped. The routes serve a temporary folder made once, with a few files,
// and a fake launcher that answers with canned output and never starts a process ("X-Fake-
// Launch: refuse" makes it refuse). Properties: the status is in 200..599; no response header
// holds CR or LF; a request with two Host headers gets 400 and runs nothing; a request whose
// Host (or, in absolute form, whose target's authority) is not this server's runs nothing and,
// in origin form, gets 403; a cross-site POST to /run never runs the converter and a cross-site
// link to /open/ never runs the opener; only those two routes run anything, matched on the path
// with escaped unreserved characters decoded; HEAD runs nothing; a file part lies inside its
// file.

#include <sys/stat.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/routes.hpp"
#include "app/shipped_settings.hpp"
#include "check.hpp"
#include "http/message.hpp"
#include "platform/process.hpp"
#include "text/ascii.hpp"

namespace {

namespace fs = std::filesystem;
using vf::fuzz::check;

constexpr std::uint16_t port = 5050;
constexpr const char* signing_key = "router fuzz key";

class fake_launcher : public vf::process_launcher {
 public:
  int captured = 0;
  int inherited = 0;
  bool refuse = false;

  vf::result<vf::run_ending> run_captured_into(const std::vector<std::string>&,
                                               vf::output_sink& out, vf::output_sink& err,
                                               std::size_t) override {
    ++captured;
    if (refuse) return vf::refusal{"No such file or directory"};
    vf::write_to(out, "Найдена песня\r\nЗаписано: song.pro\n");
    vf::write_to(err, "warning: \xff\xfe\n");
    return vf::run_ending{};
  }
  vf::result<int> run_inherited(const std::vector<std::string>&) override {
    ++inherited;
    if (refuse) return vf::refusal{"No such file or directory"};
    return 0;
  }
  vf::result<void> start_detached(const std::vector<std::string>&, vf::child_streams) override {
    return vf::refusal{"not expected"};
  }
  // The opener where it is waited for a while: counted with the one waited for to its end.
  vf::result<std::optional<int>> run_inherited_within(const std::vector<std::string>&,
                                                      std::chrono::milliseconds) override {
    ++inherited;
    if (refuse) return vf::refusal{"No such file or directory"};
    return std::optional<int>(0);
  }
};

void write_file(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

// The folder, settings, launcher and routes every input shares; the folder goes at exit.
struct sandbox {
  fs::path base;
  vf::settings cfg;
  fake_launcher launcher;
  std::shared_ptr<const vf::router> routes;

  sandbox() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/versefold-router-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) vf::fuzz::broken("cannot make the temporary folder");
    base = pattern;
    cfg = vf::make_settings(base);
    cfg.WEB_PORT = port;
    cfg.SCRIPT_PATH = base / "converter.py";
    fs::create_directories(cfg.OUTPUT_DIR / "sub");
    write_file(cfg.SCRIPT_PATH, "print('converted')\n");
    write_file(cfg.OUTPUT_DIR / "song.pro", std::string(300, 'x'));
    write_file(cfg.OUTPUT_DIR / "Песня 1.pro", "ProPresenter\n");
    write_file(cfg.OUTPUT_DIR / "notes 100%.txt", "");
    write_file(cfg.OUTPUT_DIR / "sub" / "inner.txt", "inner\n");
    routes = vf::make_routes(cfg, signing_key, launcher);
  }
  ~sandbox() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view take_line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The request as the server would hand it over, or nothing when its parser would refuse it.
std::optional<vf::request> parse_request(std::string_view input) {
  vf::request req;
  std::string_view start = take_line(input);
  const std::size_t sp = start.find(' ');
  req.method = std::string(start.substr(0, sp));
  if (req.method.empty()) return std::nullopt;
  for (char c : req.method)
    if (!is_token_char(c)) return std::nullopt;
  start = sp == std::string_view::npos ? std::string_view() : start.substr(sp + 1);
  req.target = std::string(start.substr(0, start.find(' ')));
  if (req.target.empty()) return std::nullopt;
  for (char c : req.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;

  while (!input.empty()) {
    const std::string_view line = take_line(input);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!is_token_char(c)) return std::nullopt;
    const std::string_view value = trimmed(line.substr(colon + 1));
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
    req.headers.push_back({std::string(name), std::string(value)});
  }
  req.body = std::string(input);
  return req;
}

std::size_t host_headers(const vf::request& req) {
  std::size_t n = 0;
  for (const auto& h : req.headers) n += vf::iequals(h.name, "Host") ? 1 : 0;
  return n;
}

// The target's authority when it is in absolute form ("http://AUTHORITY/..."), else nothing.
std::optional<std::string_view> target_authority(const vf::request& req) {
  std::string_view t = req.target;
  if (t.size() < 7 || !vf::iequals(t.substr(0, 7), "http://")) return std::nullopt;
  t.remove_prefix(7);
  return t.substr(0, t.find_first_of("/?#"));
}

// The server the request names: the absolute target's authority, else the Host header.
std::string named_host(const vf::request& req) {
  if (auto a = target_authority(req)) return std::string(*a);
  return std::string(req.header("Host").value_or(""));
}

bool own_host(const vf::request& req) {
  const std::string host = named_host(req);
  return host == "127.0.0.1:5050" || vf::iequals(host, "localhost:5050");
}

// The path the routes are matched on: the target's path with every escape of an unreserved
// character decoded.
std::string routed_path(const vf::request& req) {
  std::string_view t = req.target;
  if (auto a = target_authority(req)) {
    t.remove_prefix(7 + a->size());
    if (t.empty() || t.front() == '?') t = "/";
  }
  t = t.substr(0, t.find('?'));
  auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 2 < t.size() && hex(t[i + 1]) >= 0 && hex(t[i + 2]) >= 0) {
      const char c = static_cast<char>(hex(t[i + 1]) * 16 + hex(t[i + 2]));
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
          c == '~') {
        out += c;
        i += 2;
        continue;
      }
    }
    out += t[i];
  }
  return out;
}

std::optional<bool> foreign_fetch_site(const vf::request& req) {
  const auto site = req.header("Sec-Fetch-Site");
  if (!site) return std::nullopt;
  return !vf::iequals(*site, "same-origin") && !vf::iequals(*site, "none");
}

bool cross_site_post(const vf::request& req) {
  if (auto foreign = foreign_fetch_site(req)) return *foreign;
  const auto origin = req.header("Origin");
  return origin && !vf::iequals(*origin, "http://" + named_host(req));
}

bool cross_site_fetch(const vf::request& req) {
  if (auto foreign = foreign_fetch_site(req)) return *foreign;
  const auto referer = req.header("Referer");
  if (!referer) return false;
  const std::string origin = "http://" + named_host(req);
  if (referer->size() < origin.size() || !vf::iequals(referer->substr(0, origin.size()), origin))
    return true;
  return referer->size() > origin.size() && (*referer)[origin.size()] != '/';
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sandbox box;
  auto parsed = parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const vf::request req = *parsed;

  box.launcher.captured = 0;
  box.launcher.inherited = 0;
  box.launcher.refuse = req.header("X-Fake-Launch") == "refuse";
  const vf::response res = box.routes->dispatch(req, port);
  const int captured = box.launcher.captured;
  const int inherited = box.launcher.inherited;

  check(res.status >= 200 && res.status <= 599, "the status is in 200..599");
  for (const auto& h : res.headers)
    check(!has_line_break(h.name) && !has_line_break(h.value), "no header holds CR or LF");

  const std::string host = named_host(req);
  check(vf::host_is_own(host, port) ==
            (host == "127.0.0.1:5050" || vf::iequals(host, "localhost:5050")),
        "this server's Host is 127.0.0.1 or localhost with its port");
  if (host_headers(req) > 1) {
    check(res.status == 400, "a request with two Host headers gets 400");
    check(captured == 0 && inherited == 0, "a request with two Host headers runs nothing");
    return 0;
  }
  if (!own_host(req)) {
    // A target that only looks absolute is matched as a path, under the Host header.
    if (!target_authority(req)) check(res.status == 403, "a request for another host gets 403");
    check(captured == 0 && inherited == 0, "a request for another host runs nothing");
    return 0;
  }

  const std::string path = routed_path(req);
  const bool to_run = req.method == "POST" && path == "/run";
  const bool to_open = req.method == "GET" && path.starts_with("/open/") && path.size() > 6;
  check(captured == 0 || (to_run && captured == 1), "only one POST to /run runs the converter");
  check(inherited == 0 || (to_open && inherited == 1), "only one link to /open/ runs the opener");
  if (to_run && cross_site_post(req))
    check(captured == 0 && res.status >= 400, "a cross-site POST to /run runs nothing");
  if (to_open && cross_site_fetch(req))
    // A path that does not decode is refused before the guard is asked, so not always 403.
    check(inherited == 0 && res.status >= 400, "a cross-site link to /open/ runs nothing");

  if (res.file) {
    struct stat st;
    check(::fstat(res.file->fd.get(), &st) == 0, "a file part's file is open");
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    check(res.file->offset <= file_size && res.file->length <= file_size - res.file->offset,
          "a file part lies inside its file");
  }
  return 0;
}
