#include "files/download_file_route.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

#include "app/route_table.hpp"
#include "http/http_date.hpp"
#include "http/router.hpp"
#include "platform/stat_time.hpp"
#include "support/temp_dir.hpp"

namespace vf {
namespace {

namespace fs = std::filesystem;

// The bytes a response would stream.
std::string streamed(const response& res) {
  if (!res.file) return {};
  std::string bytes(res.file->length, '\0');
  const ssize_t n =
      ::pread(res.file->fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(res.file->offset));
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
  return bytes;
}

class DownloadFile : public testing::Test {
 protected:
  DownloadFile() { cfg_.OUTPUT_DIR = root_.path() / "output"; }

  fs::path add(const std::string& relative, const std::string& content) {
    return root_.write("output/" + relative, content);
  }
  fs::path write_beside(const std::string& relative, const std::string& content) {
    return root_.write(relative, content);
  }
  fs::path out() const { return cfg_.OUTPUT_DIR; }
  const fs::path& root() const { return root_.path(); }

  response get(const std::string& name, std::vector<header_field> headers = {}) const {
    request req;
    req.method = "GET";
    req.filename = name;
    req.headers = std::move(headers);
    return download_file(cfg_, req);
  }

  settings cfg_;

 private:
  test::temp_dir root_;
};

TEST_F(DownloadFile, SendsTheWholeFileWithItsHeaders) {
  auto p = add("notes.txt", "hello, world");
  const timespec times[2] = {{784111777, 5}, {784111777, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);

  const response res = get("notes.txt");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(streamed(res), "hello, world");
  EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=notes.txt");
  EXPECT_EQ(res.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(res.header("Cache-Control"), "no-cache");
  EXPECT_EQ(res.header("Accept-Ranges"), "bytes");
  ASSERT_TRUE(res.header("ETag"));
  EXPECT_TRUE(res.header("ETag")->starts_with('"')) << *res.header("ETag");  // strong
  EXPECT_FALSE(res.header("Content-Range"));
  EXPECT_FALSE(res.header("Content-Length"));  // the server sets it from the file part
  EXPECT_TRUE(res.body.empty());
}

// A file whose modification time has no HTTP date (a year past 9999, set on tmpfs, which keeps
// any time): no Last-Modified, and no date condition holds against it.
TEST_F(DownloadFile, ATimeWithoutAnHttpDateGivesNoDateValidators) {
  test::temp_dir far_away;  // the target; reached through a link, as downloads follow links
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const fs::path target = shm / ("vf-far-time-" + std::to_string(::getpid()));
  { std::ofstream(target) << "far"; }
  const timespec times[2] = {{100000000000000000, 0}, {100000000000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  if (modification_time(st).tv_sec != times[0].tv_sec) {
    fs::remove(target);
    GTEST_SKIP() << "/dev/shm does not keep that time";
  }
  add("keep.txt", "");
  fs::create_symlink(target, out() / "far.txt");

  for (const auto& headers : std::vector<std::vector<header_field>>{
           {},
           {{"If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT"}},
           {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}},
           {{"Range", "bytes=0-0"}, {"If-Range", "Fri, 31 Dec 9999 23:59:59 GMT"}}}) {
    const response res = get("far.txt", headers);
    EXPECT_EQ(res.status, 200) << (headers.empty() ? "" : headers[0].value);
    EXPECT_EQ(streamed(res), "far");
    EXPECT_FALSE(res.header("Last-Modified")) << *res.header("Last-Modified");
    EXPECT_TRUE(res.header("ETag"));
  }
  fs::remove(target);
}

TEST_F(DownloadFile, CompressedFilesComeAsTheyAre) {
  add("song.pro.gz", "\x1f\x8b");
  const response res = get("song.pro.gz");
  EXPECT_EQ(res.header("Content-Type"), "application/gzip");
  EXPECT_FALSE(res.header("Content-Encoding"));
}

TEST_F(DownloadFile, SavesUnderTheLastSegmentOfTheNormalisedName) {
  add("sub/a.pro", "in sub");
  add("b.pro", "top");
  const response deeper = get("sub/a.pro");
  EXPECT_EQ(streamed(deeper), "in sub");
  EXPECT_EQ(deeper.header("Content-Disposition"), "attachment; filename=a.pro");
  const response back = get("sub/../b.pro");
  EXPECT_EQ(streamed(back), "top");
  EXPECT_EQ(back.header("Content-Disposition"), "attachment; filename=b.pro");
}

TEST_F(DownloadFile, FollowsLinksWhereverTheyLead) {
  test::temp_dir elsewhere;
  auto outside = elsewhere.write("far.pro", "far away");
  fs::create_directories(out());
  fs::create_symlink(outside, out() / "near.pro");
  const response res = get("near.pro");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(streamed(res), "far away");
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=near.pro");
}

TEST_F(DownloadFile, AnswersNotFoundForAnythingButARegularFileInside) {
  write_beside("outside.pro", "outside");
  add("sub/a.pro", "a");
  fs::create_symlink(root() / "nowhere", out() / "dangling");
  fs::create_directory_symlink(root(), out() / "link-to-folder");
  ASSERT_EQ(::mkfifo((out() / "pipe").c_str(), 0600), 0);  // opening it would block
  for (const char* name : {"missing.pro", "sub", ".", "sub/..", "dangling", "link-to-folder",
                           "pipe", "../outside.pro", "sub/../../outside.pro", "/etc/hostname"}) {
    const response res = get(name);
    EXPECT_EQ(res.status, 404) << name;
    EXPECT_FALSE(res.file) << name;
  }
}

TEST_F(DownloadFile, EntityTagFollowsSizeAndModificationTime) {
  auto p = add("a.pro", "12345");
  auto tag_at = [&](long nsec) {
    const timespec times[2] = {{1700000000, nsec}, {1700000000, nsec}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return std::string(get("a.pro").header("ETag").value_or(""));
  };
  const std::string first = tag_at(1);
  EXPECT_EQ(tag_at(1), first);
  EXPECT_NE(tag_at(2), first);  // a nanosecond later
  add("a.pro", "12346789");
  EXPECT_NE(tag_at(1), first);  // same time, other size
}

TEST_F(DownloadFile, ConditionalRequestGetsNotModifiedWithoutABody) {
  add("a.pro", "content");
  const response first = get("a.pro");
  const std::string etag(*first.header("ETag"));
  const std::string date(*first.header("Last-Modified"));

  for (const auto& h :
       {header_field{"If-None-Match", etag}, header_field{"If-Modified-Since", date}}) {
    const response again = get("a.pro", {h});
    EXPECT_EQ(again.status, 304) << h.name;
    EXPECT_FALSE(again.file) << h.name;
    EXPECT_TRUE(again.body.empty()) << h.name;
    EXPECT_EQ(again.header("ETag"), etag) << h.name;
    EXPECT_EQ(again.header("Last-Modified"), date) << h.name;
    EXPECT_EQ(again.header("Cache-Control"), "no-cache") << h.name;
  }
}

TEST_F(DownloadFile, RangesGivePartialContentOrTheirRefusal) {
  add("digits.txt", "0123456789");
  const response part = get("digits.txt", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(streamed(part), "234");
  EXPECT_EQ(part.header("Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(part.header("Content-Disposition"), "attachment; filename=digits.txt");

  const response tail = get("digits.txt", {{"Range", "bytes=-3"}});
  EXPECT_EQ(streamed(tail), "789");
  EXPECT_EQ(tail.header("Content-Range"), "bytes 7-9/10");

  for (const char* range : {"bytes=10-", "bytes=0-1,4-5", "bytes=x-"}) {
    const response refused = get("digits.txt", {{"Range", range}});
    EXPECT_EQ(refused.status, 416) << range;
    EXPECT_EQ(refused.header("Content-Range"), "bytes */10") << range;
    EXPECT_FALSE(refused.file) << range;
  }

  add("empty.txt", "");
  const response empty = get("empty.txt", {{"Range", "bytes=0-0"}});
  EXPECT_EQ(empty.status, 200);
  ASSERT_TRUE(empty.file);
  EXPECT_EQ(empty.file->length, 0u);
}

TEST_F(DownloadFile, AFileThatCannotBeReadIsAnInternalError) {
  add("secret.pro", "no");
  fs::permissions(root(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(out(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(out() / "secret.pro", fs::perms::none);
  // Run as an ordinary user, for whom the file is there but closed; the superuser reads all.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          std::_Exit(2);
        try {
          get("secret.pro");
        } catch (const std::system_error&) {
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DownloadFile, ANameThatIsNotUtf8IsSavedUnderTheNameAsShown) {
  add("Песня \xFF.pro", "raw");
  const response res = get("Песня \xFF.pro");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(streamed(res), "raw");
  EXPECT_EQ(res.header("Content-Disposition"),
            "attachment; filename=\" .pro\"; "
            "filename*=UTF-8''%D0%9F%D0%B5%D1%81%D0%BD%D1%8F%20%EF%BF%BD.pro");
  EXPECT_EQ(get("Песня \xFE.pro").status, 404) << "another byte names no entry";
}

TEST_F(DownloadFile, TheAnswerIsDatedAsItsValidatorsWereJudged) {
  add("a.pro", "a");
  const std::time_t before = std::time(nullptr);
  const response res = get("a.pro");
  const auto date = parse_http_date(res.header("Date").value_or(""));
  ASSERT_TRUE(date) << res.header("Date").value_or("no Date");
  EXPECT_GE(*date, before);
  EXPECT_LE(*date, std::time(nullptr));
}

// Every name a listing can show comes back to the same file through its link.
TEST_F(DownloadFile, LinksOfThePageLeadBackToTheirFile) {
  router r("key", route_table());
  r.add("download_file", [this](const request& q, flash_queue&) { return download_file(cfg_, q); });
  for (const std::string name :
       {"my song.pro", "Песня.pro", "a#b.pro", "what?.pro", "100%.pro", "%41.pro",
        "a+b&c;d=e,f'g.pro", "semi;colon", "tab\there", "not utf-8 \xFF\xD0.pro"}) {
    add(name, "content of " + name);
    request req;
    req.method = "GET";
    req.path = url_for(route_table(), "download_file", name);
    req.target = req.path;
    req.headers = {{"Host", "127.0.0.1:5050"}};
    const response res = r.dispatch(req, 5050);
    EXPECT_EQ(res.status, 200) << name << " as " << req.path;
    EXPECT_EQ(streamed(res), "content of " + name) << name << " as " << req.path;
  }
}

}  // namespace
}  // namespace vf
