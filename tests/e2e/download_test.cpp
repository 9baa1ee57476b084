// Downloads as the bytes on the wire show them: large files whole and in ranges, HEAD with
// nothing after its header, a file that shrinks under a slow reader, escapes in either case, and
// the order of files written within one second.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program.hpp"
#include "support/http_client.hpp"
#include "support/loopback_socket.hpp"
#include "support/page_excerpt.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string host = "Host: 127.0.0.1:5050\r\n";

// Bytes in which no 4 KiB block repeats another: a send that repeats or skips a chunk shows.
std::string numbered_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// Success when `got` is `want`; otherwise the sizes and the first offset where they differ,
// never the bytes themselves (megabytes).
testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                     << " were expected; the first difference at byte " << at;
}

// Everything the server writes on `fd` until it closes the connection, or until `deadline`
// (then `closed` is false).
struct drained {
  std::string bytes;
  bool closed = false;
};
drained read_until_close(int fd, std::chrono::steady_clock::time_point deadline) {
  drained d;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return d;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      d.closed = true;
      return d;
    }
    d.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(Download, AFileLargerThanTheSocketBuffersArrivesByteForByteWholeAndInARange) {
  const std::string content = numbered_bytes(24u * 1024 * 1024 + 123);
  program_dir dir;
  dir.add_file("output/large.bin", content);
  running_program prog(dir);

  auto whole = http_get(program_port, "/files/large.bin");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(same_bytes(whole->body, content));

  const std::size_t from = 3u * 1024 * 1024 + 7;
  auto part = http_get(program_port, "/files/large.bin",
                       {{"Range", "bytes=" + std::to_string(from) + "-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_TRUE(same_bytes(part->body, content.substr(from)));
}

TEST(Download, HeadOfAFileSendsItsHeaderAndNothingAfterIt) {
  const std::string content = numbered_bytes(300u * 1024);
  program_dir dir;
  dir.add_file("output/song.pro", content);
  running_program prog(dir);

  // A GET pipelined behind the HEAD: its answer must follow the HEAD's header at once.
  int fd = connect_loopback(program_port);
  ASSERT_GE(fd, 0);
  const std::string requests = "HEAD /files/song.pro HTTP/1.1\r\n" + host + "\r\n" +
                               "GET /files/none.pro HTTP/1.1\r\n" + host +
                               "Connection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(requests.size()));
  const drained got = read_until_close(fd, std::chrono::steady_clock::now() + 20s);
  ::close(fd);
  ASSERT_TRUE(got.closed) << "the connection was not closed after the GET";

  const std::size_t head_end = got.bytes.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = got.bytes.substr(0, head_end);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(content.size())), std::string::npos)
      << head;
  const std::string after = got.bytes.substr(head_end + 4);
  EXPECT_TRUE(after.starts_with("HTTP/1.1 404"))
      << after.size() << " bytes follow the HEAD's header, beginning "
      << testing::PrintToString(after.substr(0, 40));
}

TEST(Download, AFileTruncatedUnderASlowReaderEndsItsSend) {
  program_dir dir;
  const std::size_t size = 64u * 1024 * 1024;
  dir.add_file("output/shrinking.bin", std::string(size, 's'));
  running_program prog(dir);

  // A small receive buffer, set before connecting, keeps what the server can send ahead small.
  int fd = stream_socket();
  ASSERT_GE(fd, 0);
  const int small = 16 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(program_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = "GET /files/shrinking.bin HTTP/1.1\r\n" + host + "\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // The reader takes a little, then stops: the server's send waits on full buffers.
  char buf[16 * 1024];
  ASSERT_GT(::recv(fd, buf, sizeof buf, MSG_WAITALL), 0);
  std::this_thread::sleep_for(300ms);
  fs::resize_file(dir.output() / "shrinking.bin", 1024 * 1024);

  // The send ends where the file now ends: the connection closes short of the promised length,
  // and no thread of the program spins on the end of the file meanwhile.
  const auto from = std::chrono::steady_clock::now();
  const auto before = prog.cpu_time();
  const drained rest = read_until_close(fd, std::chrono::steady_clock::now() + 20s);
  ::close(fd);
  EXPECT_TRUE(rest.closed) << "the send went on after the file's end (" << rest.bytes.size()
                           << " bytes more)";
  EXPECT_LT(rest.bytes.size(), size);
  std::this_thread::sleep_for(500ms);
  const auto used = prog.cpu_time() - before;
  const auto window = std::chrono::steady_clock::now() - from;
#if defined(__linux__)
  // Its share of a processor meanwhile: a thread spinning on the file's end takes all it is given.
  EXPECT_LT(std::chrono::duration<double>(used) / window, 0.5)
      << "the program spun once the file had shrunk: " << used.count() << " ms of processor time in "
      << std::chrono::duration_cast<std::chrono::milliseconds>(window).count() << " ms";
#endif
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST(Download, EscapesInLowerCaseReachTheFile) {
  program_dir dir;
  dir.add_file("output/Песня~é.txt", "lower");
  running_program prog(dir);
  // Every hex letter a to f in lower case: Песня is d0 9f d0 b5 d1 81 d0 bd d1 8f, ~ is 7e,
  // é is c3 a9.
  for (const std::string target : {"/files/%d0%9f%d0%b5%d1%81%d0%bd%d1%8f%7e%c3%a9.txt",
                                   "/files/%D0%9f%d0%B5%d1%81%D0%bd%d1%8F%7E%c3%A9.txt"}) {
    SCOPED_TRACE(target);
    auto r = http_get(program_port, target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "lower");
  }
}

TEST(Files, FilesWrittenWithinOneSecondListNewestFirst) {
  program_dir dir;
  // Times within one second in an order that neither their names nor their creation follow;
  // one file of the second before comes last.
  const auto second =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 60s;
  const std::pair<const char*, std::chrono::milliseconds> files[] = {
      {"b.pro", 100ms}, {"d.pro", 300ms}, {"a.pro", 600ms}, {"c.pro", 900ms}, {"e.pro", -10ms}};
  for (const auto& [name, offset] : files) {
    const fs::path p = dir.add_file(std::string("output/") + name, name);
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(second + offset));
  }
  running_program prog(dir);
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  std::vector<std::string> listed;
  const std::string open = "<div class=\"file-name\">";
  for (auto at = page->body.find(open); at != std::string::npos; at = page->body.find(open, at)) {
    at += open.size();
    listed.push_back(page->body.substr(at, page->body.find("</div>", at) - at));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"c.pro", "a.pro", "d.pro", "b.pro", "e.pro"}));
}

}  // namespace
}  // namespace vf::test
