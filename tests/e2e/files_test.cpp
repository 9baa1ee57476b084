// The output folder on the real program: downloads through the page's own links, the open
// route with its one-shot message, and the refusal of requests made by other sites.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "e2e/program.hpp"
#include "http/http_date.hpp"
#include "support/html_text.hpp"
#include "support/http_client.hpp"
#include "text/utf8.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string page_address = "http://127.0.0.1:5050";

// The "Скачать" and "Открыть" addresses that the page gives the listed file `name`.
struct file_links {
  std::string download;
  std::string open;
};
std::optional<file_links> links_for(const std::string& page, const std::string& name) {
  const std::string marker = "<div class=\"file-name\">" + html_escape(name) + "</div>";
  std::size_t at = page.find(marker);
  if (at == std::string::npos) return std::nullopt;
  auto next_href = [&]() -> std::string {
    at = page.find("href=\"", at);
    if (at == std::string::npos) return {};
    at += 6;
    const std::size_t end = page.find('"', at);
    return html_unescape(page.substr(at, end - at));
  };
  file_links links;
  links.download = next_href();
  links.open = next_href();
  return links;
}

// The flash blocks of a page, in order.
std::vector<std::string> flashes_of(const std::string& page) {
  std::vector<std::string> out;
  const std::string open = "<div class=\"flash\">";
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
    at += open.size();
    out.push_back(html_unescape(page.substr(at, page.find("</div>", at) - at)));
  }
  return out;
}

// One browser's cookie, carried from answer to request as a browser would.
class cookie_jar {
 public:
  void take(const http_reply& reply) {
    for (const auto& set : reply.headers_named("Set-Cookie")) {
      const std::string pair = set.substr(0, set.find(';'));
      const bool removed =
          set.find("Max-Age=0") != std::string::npos || pair.size() == pair.find('=') + 1;
      if (removed)
        cookie_.reset();
      else
        cookie_ = pair;
    }
  }
  std::vector<std::pair<std::string, std::string>> headers() const {
    if (!cookie_) return {};
    return {{"Cookie", *cookie_}};
  }

 private:
  std::optional<std::string> cookie_;
};

// The flash messages of the page that `redirect` brings, followed as a browser follows it,
// with the cookie it sets.
std::vector<std::string> flashes_brought_by(const http_reply& redirect) {
  cookie_jar browser;
  browser.take(redirect);
  auto page = http_get(program_port, "/", browser.headers());
  EXPECT_TRUE(page);
  return page ? flashes_of(page->body) : std::vector<std::string>{};
}

// What the stand-in opener recorded after its first `before` items, once it holds `count` more
// (or after five seconds): the opener is not waited for, so its record may come after the answer.
std::vector<std::string> opened_since(const program_dir& dir, std::size_t before,
                                      std::size_t count) {
  wait_until(std::chrono::seconds(5), [&] { return dir.opened_besides_the_page().size() >= before + count; });
  std::vector<std::string> items = dir.opened_besides_the_page();
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(before));
  return items;
}

// Opens `sentinel` last and waits for its record: an opener wrongly started by an earlier
// request has written its own by then, so the items before the sentinel are all there were.
std::vector<std::string> opened_before_sentinel(const program_dir& dir,
                                                const std::string& sentinel) {
  const std::size_t before = dir.opened_besides_the_page().size();
  auto r = http_get(program_port, "/open/" + sentinel);
  EXPECT_TRUE(r && r->status == 302);
  std::vector<std::string> items = opened_since(dir, 0, before + 1);
  EXPECT_FALSE(items.empty() || !items.back().ends_with("/" + sentinel)) << "no sentinel";
  if (!items.empty()) items.pop_back();
  return items;
}

TEST(Files, ListedNamesDownloadThroughTheirOwnLinks) {
  program_dir dir;
  const std::string names[] = {"my song.pro", "Песня.pro",       "a#b.pro",
                               "what?.pro",   "100% & more.pro", "all of it #1? песня.pro"};
  for (const auto& name : names) dir.add_file("output/" + name, "bytes of " + name);
  running_program prog(dir);

  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  for (const auto& name : names) {
    auto links = links_for(page->body, name);
    ASSERT_TRUE(links) << name << " is not listed";
    EXPECT_TRUE(links->download.starts_with("/files/")) << links->download;
    EXPECT_EQ(links->download.find_first_of(" #?"), std::string::npos) << links->download;
    auto file = http_get(program_port, links->download);
    ASSERT_TRUE(file) << links->download;
    EXPECT_EQ(file->status, 200) << name << " as " << links->download;
    EXPECT_EQ(file->body, "bytes of " + name) << links->download;
    EXPECT_EQ(file->header("Content-Length"), std::to_string(("bytes of " + name).size()));
  }
  auto cyrillic = http_get(program_port, links_for(page->body, "Песня.pro")->download);
  ASSERT_TRUE(cyrillic);
  EXPECT_EQ(cyrillic->header("Content-Disposition"),
            "attachment; filename=.pro; filename*=UTF-8''%D0%9F%D0%B5%D1%81%D0%BD%D1%8F.pro");
}

TEST(Files, ANameThatIsNotUtf8IsShownReplacedAndBothLinksReachIt) {
  program_dir dir;
  const std::string raw = "Песня \xFF.pro";
  const std::string shown = "Песня \uFFFD.pro";
  dir.add_file("output/" + raw, "raw bytes");
  running_program prog(dir);

  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_TRUE(is_valid_utf8(page->body)) << "the page is no longer UTF-8";
  auto links = links_for(page->body, shown);
  ASSERT_TRUE(links) << "the name is not shown with U+FFFD";
  EXPECT_EQ(links->download, "/files/%D0%9F%D0%B5%D1%81%D0%BD%D1%8F%20%FF.pro");
  EXPECT_EQ(links->open, "/open/%D0%9F%D0%B5%D1%81%D0%BD%D1%8F%20%FF.pro");

  auto file = http_get(program_port, links->download);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "raw bytes");
  EXPECT_EQ(file->header("Content-Disposition"),
            "attachment; filename=\" .pro\"; "
            "filename*=UTF-8''%D0%9F%D0%B5%D1%81%D0%BD%D1%8F%20%EF%BF%BD.pro");

  cookie_jar browser;
  auto opened = http_get(program_port, links->open);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 302);
  browser.take(*opened);
  EXPECT_EQ(opened_since(dir, 0, 1), std::vector<std::string>{(dir.output() / raw).string()});
  auto next = http_get(program_port, "/", browser.headers());
  ASSERT_TRUE(next);
  EXPECT_EQ(flashes_of(next->body), std::vector<std::string>{"Открываю: " + shown});

  // Other bytes that are not UTF-8 name nothing.
  auto missing = http_get(program_port, "/files/%D0%9F%D0%B5%D1%81%D0%BD%D1%8F%20%FE.pro");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(Files, DownloadsAnswerRangesAndConditionalsOverTheWire) {
  program_dir dir;
  dir.add_file("output/digits.txt", "0123456789");
  dir.add_file("output/sub/inner.pro", "inner");
  running_program prog(dir);

  auto whole = http_get(program_port, "/files/digits.txt");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->header("Content-Type"), "text/plain; charset=utf-8");
  const std::string etag = whole->header("ETag").value_or("");

  auto part = http_get(program_port, "/files/digits.txt", {{"Range", "bytes=3-5"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "345");
  EXPECT_EQ(part->header("Content-Range"), "bytes 3-5/10");
  EXPECT_EQ(part->header("Content-Length"), "3");

  auto refused = http_get(program_port, "/files/digits.txt", {{"Range", "bytes=0-1,5-6"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 416);
  EXPECT_EQ(refused->header("Content-Range"), "bytes */10");

  auto same = http_get(program_port, "/files/digits.txt", {{"If-None-Match", etag}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_TRUE(same->body.empty());

  auto deeper = http_get(program_port, "/files/sub/inner.pro");
  ASSERT_TRUE(deeper);
  EXPECT_EQ(deeper->body, "inner");
  for (const char* missing :
       {"/files/sub", "/files/nothing.pro", "/files/..%2Fopened.txt", "/files/"}) {
    auto r = http_get(program_port, missing);
    ASSERT_TRUE(r) << missing;
    EXPECT_EQ(r->status, 404) << missing;
  }
}

TEST(Files, EveryAnswerIsDatedAndAnIfRangeDateHoldsOnlyForAStrongLastModified) {
  program_dir dir;
  const fs::path settled = dir.add_file("output/settled.txt", "0123456789");
  const fs::path fresh = dir.add_file("output/fresh.txt", "0123456789");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(settled, now - std::chrono::hours(1));
  // Changed, as far as the answer can tell, in the very second it is sent or later.
  fs::last_write_time(fresh, now + std::chrono::hours(1));
  running_program prog(dir);

  const std::string host = "Host: 127.0.0.1:5050\r\n";
  const struct {
    const char* what;
    std::string request;
  } answers[] = {
      {"the page", "GET / HTTP/1.1\r\n" + host + "\r\n"},
      {"a download", "GET /files/settled.txt HTTP/1.1\r\n" + host + "\r\n"},
      {"a refused range",
       "GET /files/settled.txt HTTP/1.1\r\n" + host + "Range: bytes=99-\r\n\r\n"},
      {"a redirect", "GET /open/settled.txt HTTP/1.1\r\n" + host + "\r\n"},
      {"404", "GET /nothing HTTP/1.1\r\n" + host + "\r\n"},
      {"405", "POST / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
      {"403", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n"},
      {"400", "GET / HTTP/1.1\r\n" + host + "Content-Length: x\r\n\r\n"},
  };
  for (const auto& a : answers) {
    auto r = send_raw(program_port, a.request);
    ASSERT_TRUE(r) << a.what;
    const auto date = parse_http_date(r->header("Date").value_or(""));
    ASSERT_TRUE(date) << a.what << ": " << r->header("Date").value_or("no Date");
    EXPECT_LE(std::abs(*date - std::time(nullptr)), 60) << a.what;
  }

  for (const auto& [file, status] : {std::pair{"settled.txt", 206}, std::pair{"fresh.txt", 200}}) {
    const std::string target = std::string("/files/") + file;
    auto whole = http_get(program_port, target);
    ASSERT_TRUE(whole) << file;
    const std::string last_modified = whole->header("Last-Modified").value_or("");
    auto part =
        http_get(program_port, target, {{"Range", "bytes=2-3"}, {"If-Range", last_modified}});
    ASSERT_TRUE(part) << file;
    EXPECT_EQ(part->status, status) << file;
    EXPECT_EQ(part->body, status == 206 ? "23" : "0123456789") << file;
  }
}

TEST(Files, OpenRouteOpensAndShowsItsMessageOnce) {
  program_dir dir;
  dir.add_file("output/a.pro", "a");
  dir.add_file("output/a b.pro", "a b");
  dir.add_file("output/b.pro", "b");
  dir.add_file("output/sub/inner.pro", "inner");
  running_program prog(dir);

  const struct {
    const char* target;
    std::optional<fs::path> opened;
    std::string message;
  } cases[] = {
      {"/open/a.pro", dir.output() / "a.pro", "Открываю: a.pro"},
      {"/open/sub", dir.output() / "sub", "Открываю: sub"},
      {"/open/missing.pro", std::nullopt, "Файл не найден"},
      {"/open/a%20b.pro", dir.output() / "a b.pro", "Открываю: a b.pro"},
      {"/open/a/../b.pro", dir.output() / "b.pro", "Открываю: a/../b.pro"},
      {"/open/../opened.txt", std::nullopt, "Файл не найден"},
  };
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    const std::size_t before = dir.opened_besides_the_page().size();
    cookie_jar browser;
    auto redirect = http_get(program_port, c.target);
    ASSERT_TRUE(redirect) << c.target;
    EXPECT_EQ(redirect->status, 302) << c.target;
    EXPECT_EQ(redirect->header("Location"), "/") << c.target;
    browser.take(*redirect);

    const std::vector<std::string> now_opened = opened_since(dir, before, c.opened ? 1 : 0);
    if (c.opened) {
      EXPECT_EQ(now_opened, std::vector<std::string>{c.opened->string()}) << c.target;
      expected_opened.push_back(c.opened->string());
    } else {
      EXPECT_TRUE(now_opened.empty()) << c.target;
    }

    auto page = http_get(program_port, "/", browser.headers());
    ASSERT_TRUE(page) << c.target;
    EXPECT_EQ(flashes_of(page->body), std::vector<std::string>{c.message}) << c.target;
    browser.take(*page);
    auto reload = http_get(program_port, "/", browser.headers());
    ASSERT_TRUE(reload) << c.target;
    EXPECT_TRUE(flashes_of(reload->body).empty()) << c.target;
  }
  EXPECT_EQ(opened_before_sentinel(dir, "a.pro"), expected_opened);
}

// macOS `open` returns once the desktop has taken the file, so the route waits for it to end
// there; `xdg-open` may last as long as the application it started, so on Linux the route
// waits for it only a while, long enough to see an opener that fails at once.
#if defined(__APPLE__)
constexpr bool open_route_waits_for_the_opener = true;
#else
constexpr bool open_route_waits_for_the_opener = false;
#endif

TEST(Files, OpenRouteWaitsForTheOpenerOnlyOnMacOS) {
  program_dir dir;
  dir.add_file("output/a.pro", "a");
  const int lingers = open_route_waits_for_the_opener ? 2 : 15;
  lingering_opener opener(dir, lingers);
  running_program prog(dir);
  // The browser of start-up first, so that what follows is the open route's alone.
  ASSERT_TRUE(wait_until(5s, [&] { return opener.streams().size() == 3; }));

  const auto asked = std::chrono::steady_clock::now();
  auto redirect = http_get(program_port, "/open/a.pro");
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->header("Location"), "/");
  if (open_route_waits_for_the_opener)
    EXPECT_GE(waited, std::chrono::seconds(lingers)) << "the answer came before the opener ended";
  else
    EXPECT_FALSE(opener.done()) << "the answer waited for the opener to end";
  EXPECT_EQ(flashes_brought_by(*redirect), std::vector<std::string>{"Открываю: a.pro"});

  ASSERT_TRUE(wait_until(5s, [&] { return opener.streams().size() == 6; }));
  EXPECT_EQ(dir.opened_besides_the_page(), std::vector<std::string>{(dir.output() / "a.pro").string()});
  // Its output goes to the program's own streams.
  const std::vector<std::string> streams = opener.streams();
  EXPECT_EQ(streams[3], "/dev/null");
  EXPECT_EQ(streams[4], (dir.base() / "stdout.txt").string());
  EXPECT_EQ(streams[5], (dir.base() / "stderr.txt").string());
}

// An opener that fails at once, as xdg-open does where no application is set for the file's
// type: the page that the redirect brings says that the file did not open, and why.
TEST(Files, AnOpenerThatFailsAtOnceIsShownAsAFailure) {
  const std::string no_application =
      "на компьютере нет программы, которая открывает файлы такого типа. Установите её или "
      "сохраните файл ссылкой «Скачать».";
  const struct {
    const char* opener;  // the stand-in's body
    const char* target;
    std::string message;
  } cases[] = {
#if defined(__APPLE__)
    {"exit 1", "/open/%D0%9F%D0%B5%D1%81%D0%BD%D1%8F.pro",
     "Не удалось открыть Песня.pro: " + no_application},
#else
    {"echo 'xdg-open: no method available for opening' >&2; exit 3",
     "/open/%D0%9F%D0%B5%D1%81%D0%BD%D1%8F.pro", "Не удалось открыть Песня.pro: " + no_application},
    {"exit 4", "/open/%D0%9F%D0%B5%D1%81%D0%BD%D1%8F.pro",
     "Не удалось открыть Песня.pro: " + no_application},
    {"exit 2", "/open/sub", "Не удалось открыть sub: её уже нет в папке результата."},
#endif
    {"kill -9 $$", "/open/%D0%9F%D0%B5%D1%81%D0%BD%D1%8F.pro",
     std::string("Не удалось открыть Песня.pro: программа, которая открывает файлы на этом "
                 "компьютере («") +
         (open_route_waits_for_the_opener ? "open" : "xdg-open") + "»), была прервана сигналом 9."},
  };
  for (const auto& c : cases) {
    program_dir dir;
    dir.add_file("output/Песня.pro", "song");
    dir.add_file("output/sub/inner.pro", "inner");
    const std::string failing = std::string("#!/bin/sh\n") + c.opener + "\n";
    dir.add_file("bin/xdg-open", failing, true);
    dir.add_file("bin/open", failing, true);
    running_program prog(dir);

    auto redirect = http_get(program_port, c.target);
    ASSERT_TRUE(redirect) << c.opener;
    EXPECT_EQ(redirect->status, 302) << c.opener;
    EXPECT_EQ(redirect->header("Location"), "/") << c.opener;
    EXPECT_EQ(flashes_brought_by(*redirect), std::vector<std::string>{c.message}) << c.opener;
  }
}

TEST(Files, HeadRequestsActOnNothing) {
  program_dir dir;
  dir.add_file("output/a.pro", "a");
  dir.add_file("output/sentinel.pro", "s");
  running_program prog(dir);
  cookie_jar browser;
  auto opened = http_get(program_port, "/open/a.pro");
  ASSERT_TRUE(opened);
  browser.take(*opened);
  ASSERT_EQ(opened_since(dir, 0, 1).size(), 1u);

  // A link checker or prefetcher asks with HEAD, carrying the browser's pending message.
  auto open_head = http_get(program_port, "/open/a.pro", browser.headers(), "HEAD");
  ASSERT_TRUE(open_head);
  EXPECT_EQ(open_head->status, 405);
  EXPECT_EQ(open_head->header("Allow"), "GET");
  auto page_head = http_get(program_port, "/", browser.headers(), "HEAD");
  ASSERT_TRUE(page_head);
  EXPECT_EQ(page_head->status, 200);
  EXPECT_TRUE(page_head->headers_named("Set-Cookie").empty());
  auto file_head = http_get(program_port, "/files/a.pro", browser.headers(), "HEAD");
  ASSERT_TRUE(file_head);
  EXPECT_EQ(file_head->status, 200);
  EXPECT_EQ(file_head->header("Content-Length"), "1");
  EXPECT_EQ(opened_before_sentinel(dir, "sentinel.pro"),
            std::vector<std::string>{(dir.output() / "a.pro").string()})
      << "HEAD opened nothing";

  auto page = http_get(program_port, "/", browser.headers());
  ASSERT_TRUE(page);
  EXPECT_EQ(flashes_of(page->body), std::vector<std::string>{"Открываю: a.pro"})
      << "the message waited for the page";
}

TEST(Files, RequestsFromOtherSitesAreRefused) {
  program_dir dir;
  dir.add_file("output/a.pro", "a");
  running_program prog(dir);

  using headers = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    headers sent;
    bool refused;
  } cases[] = {
      {"another site", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"a sibling site", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"a foreign referer", {{"Referer", "http://example.com/page"}}, true},
      {"a look-alike referer", {{"Referer", "http://127.0.0.1:50501/"}}, true},
      {"the page's own link",
       {{"Sec-Fetch-Site", "same-origin"}, {"Referer", page_address + "/"}},
       false},
      {"the own referer alone", {{"Referer", page_address + "/"}}, false},
      {"typed by hand", {{"Sec-Fetch-Site", "none"}}, false},
      {"no hint at all", {}, false},
  };
  std::size_t expected_opens = 0;
  for (const char* route : {"/files/a.pro", "/open/a.pro"}) {
    for (const auto& c : cases) {
      const bool opens = !c.refused && std::string(route).starts_with("/open/");
      const std::size_t before = dir.opened_besides_the_page().size();
      auto r = http_get(program_port, route, c.sent);
      ASSERT_TRUE(r) << route << ", " << c.what;
      const std::size_t opened = opened_since(dir, before, opens ? 1 : 0).size();
      expected_opens += opens ? 1 : 0;
      if (c.refused) {
        EXPECT_EQ(r->status, 403) << route << ", " << c.what;
        EXPECT_NE(r->body, "a") << route << ", " << c.what;
        EXPECT_TRUE(r->headers_named("Set-Cookie").empty()) << route << ", " << c.what;
        EXPECT_EQ(opened, 0u) << route << ", " << c.what;
      } else {
        EXPECT_EQ(r->status, std::string(route).starts_with("/files/") ? 200 : 302)
            << route << ", " << c.what;
        EXPECT_EQ(opened, opens ? 1u : 0u) << route << ", " << c.what;
      }
    }
  }
  EXPECT_EQ(opened_before_sentinel(dir, "a.pro").size(), expected_opens);
}

// One file whose modification time lies past what any calendar shows (tmpfs keeps it; the
// output folder links to it) used to turn every page into 500.
TEST(Files, AFileWithATimeOutOfRangeLeavesThePageAndItsDownloadWhole) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const fs::path target = shm / ("vf-e2e-far-" + std::to_string(::getpid()));
  { std::ofstream(target) << "far\n"; }
  const timespec times[2] = {{100000000000000000, 0}, {100000000000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  program_dir dir;
  dir.add_file("output/near.txt", "near\n");
  fs::create_symlink(target, dir.output() / "far.txt");
  running_program prog(dir);

  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("near.txt"), std::string::npos);
  EXPECT_EQ(page->body.find("far.txt"), std::string::npos) << "a time it cannot show";
  auto download = http_get(program_port, "/files/far.txt");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, "far\n");
  EXPECT_FALSE(download->header("Last-Modified")) << *download->header("Last-Modified");
  fs::remove(target);
}

// A file of the year 5 (tmpfs keeps such a time; the output folder links to it) shows its
// year in four digits.
TEST(Files, AYearBeforeOneThousandIsListedInFourDigits) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no tmpfs at /dev/shm to keep a time of the year 5";
  const fs::path target = shm / ("vf-e2e-year5-" + std::to_string(::getpid()));
  { std::ofstream(target) << "old\n"; }
  const timespec times[2] = {{-61995772260, 0}, {-61995772260, 0}};  // 0005-06-07 08:09 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  program_dir dir;
  fs::create_directory(dir.output());
  fs::create_symlink(target, dir.output() / "old.txt");
  program_setup utc;
  utc.env = {{"TZ", "UTC0"}};
  running_program prog(dir, utc);

  auto page = http_get(program_port, "/");
  fs::remove(target);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("0.0 KB • 0005-06-07 08:09"), std::string::npos)
      << page->body.substr(page->body.find("old.txt"), 200);
}

}  // namespace
}  // namespace vf::test
