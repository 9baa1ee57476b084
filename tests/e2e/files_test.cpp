// The output folder on the real program: downloads through the page's own links, the open
// route with its one-shot message, and the refusal of requests made by other sites.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "e2e/program.hpp"
#include "support/html_text.hpp"
#include "support/http_client.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;

const std::string page_address = "http://127.0.0.1:5050";

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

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

// What the stand-in opener was asked to open, without the page address of start-up.
std::vector<std::string> opened_items(const program_dir& dir) {
  std::vector<std::string> items = dir.opened();
  std::erase(items, page_address);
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
  for (const auto& c : cases) {
    const std::size_t before = opened_items(dir).size();
    cookie_jar browser;
    auto redirect = http_get(program_port, c.target);
    ASSERT_TRUE(redirect) << c.target;
    EXPECT_EQ(redirect->status, 302) << c.target;
    EXPECT_EQ(redirect->header("Location"), "/") << c.target;
    browser.take(*redirect);

    std::vector<std::string> now_opened = opened_items(dir);
    now_opened.erase(now_opened.begin(), now_opened.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.opened)
      EXPECT_EQ(now_opened, std::vector<std::string>{c.opened->string()}) << c.target;
    else
      EXPECT_TRUE(now_opened.empty()) << c.target;

    auto page = http_get(program_port, "/", browser.headers());
    ASSERT_TRUE(page) << c.target;
    EXPECT_EQ(flashes_of(page->body), std::vector<std::string>{c.message}) << c.target;
    browser.take(*page);
    auto reload = http_get(program_port, "/", browser.headers());
    ASSERT_TRUE(reload) << c.target;
    EXPECT_TRUE(flashes_of(reload->body).empty()) << c.target;
  }
}

TEST(Files, HeadRequestsActOnNothing) {
  program_dir dir;
  dir.add_file("output/a.pro", "a");
  running_program prog(dir);
  cookie_jar browser;
  auto opened = http_get(program_port, "/open/a.pro");
  ASSERT_TRUE(opened);
  browser.take(*opened);
  ASSERT_EQ(opened_items(dir).size(), 1u);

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
  EXPECT_EQ(opened_items(dir).size(), 1u) << "HEAD opened nothing";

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
  for (const char* route : {"/files/a.pro", "/open/a.pro"}) {
    for (const auto& c : cases) {
      const std::size_t before = opened_items(dir).size();
      auto r = http_get(program_port, route, c.sent);
      ASSERT_TRUE(r) << route << ", " << c.what;
      const std::size_t opened = opened_items(dir).size() - before;
      if (c.refused) {
        EXPECT_EQ(r->status, 403) << route << ", " << c.what;
        EXPECT_NE(r->body, "a") << route << ", " << c.what;
        EXPECT_TRUE(r->headers_named("Set-Cookie").empty()) << route << ", " << c.what;
        EXPECT_EQ(opened, 0u) << route << ", " << c.what;
      } else {
        EXPECT_EQ(r->status, std::string(route).starts_with("/files/") ? 200 : 302)
            << route << ", " << c.what;
        EXPECT_EQ(opened, std::string(route).starts_with("/open/") ? 1u : 0u)
            << route << ", " << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace vf::test
