// Another account of the same computer reaching the real program over loopback: refused before
// anything runs. Needs root, to run the client as another account.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program.hpp"
#include "support/loopback_socket.hpp"
#include "support/process_sockets.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The account nobody, which owns nothing of the test's.
constexpr const char* as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

bool on_path(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// What `cmd`, run by the shell, wrote to its standard output.
std::string output_of(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The shell command that runs `python` (a Python 3 program) as the account nobody.
std::string python_as_nobody_command(const std::string& python) {
  std::string quoted = "'";
  for (char ch : python) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  quoted += "'";
  return std::string(as_nobody) + "/usr/bin/python3 -c " + quoted;
}

// What `python` printed, run as the account nobody.
std::string python_as_nobody(const std::string& python) {
  return output_of(python_as_nobody_command(python));
}

// The status code curl got from `url`, or "000" when nothing answered.
std::string curl_url_status(const std::string& prefix, const std::string& args,
                            const std::string& url) {
  const std::string cmd =
      prefix + "curl -s -g -m 5 -o /dev/null -w '%{http_code}' " + args + " '" + url + "'";
  return output_of(cmd);
}

// Whether this system has an IPv6 loopback to listen on.
bool has_ipv6_loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The status code curl got for `args` (with the program's address added), or "" on failure.
std::string curl_status(const std::string& prefix, const std::string& args,
                        const std::string& path) {
  const std::string cmd = prefix + "curl -s -o /dev/null -w '%{http_code}' " + args +
                          " 'http://127.0.0.1:5050" + path + "'";
  return output_of(cmd);
}

// The tools a client under another account needs that are not on PATH, or "".
std::string missing_tools() {
  std::string missing;
  for (const char* tool : {"setpriv", "curl", "/usr/bin/python3"})
    if (!on_path(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  return missing;
}

// As root the tests run their clients as nobody: a tool missing for that fails the test (the
// test set-up installs them all). They skip, saying why, only where no other account can be
// had: run by another user, or by the root of a user namespace (a normal user's isolation).
#define REQUIRE_OTHER_ACCOUNT()                                                                 \
  do {                                                                                          \
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another account needs root";    \
    if (on_path("setpriv") &&                                                                   \
        std::system((std::string(as_nobody) + "true >/dev/null 2>&1").c_str()) != 0)            \
      GTEST_SKIP() << "this root cannot switch to another account (a user namespace's root)";   \
    if (const std::string missing = missing_tools(); !missing.empty())                          \
      FAIL() << "missing for a client as another account: " << missing                          \
             << " (scripts/setup.sh --test installs them)";                                     \
  } while (0)

TEST(OtherAccounts, AClientOfAnotherAccountGets403AndNothingRuns) {
  REQUIRE_OTHER_ACCOUNT();
  program_dir dir;
  dir.add_converter("writes_file.py");  // a run writes "<title>.txt"
  dir.add_file("output/kept.txt", "kept\n");
  running_program prog(dir);
  const std::string post = "--data-raw '" + run_body(dir, "ran") + "'";

  EXPECT_EQ(curl_status(as_nobody, "", "/"), "403");
  EXPECT_EQ(curl_status(as_nobody, post, "/run"), "403");
  EXPECT_EQ(curl_status(as_nobody, "", "/open/kept.txt"), "403");
  EXPECT_EQ(curl_status(as_nobody, "", "/files/kept.txt"), "403");
  EXPECT_FALSE(fs::exists(dir.output() / "ran.txt")) << "no converter ran";
  for (const std::string& item : dir.opened())
    EXPECT_EQ(item.find("kept.txt"), std::string::npos) << "opened " << item;

  // The same client under the program's own account is served.
  EXPECT_EQ(curl_status("", "", "/"), "200");
  EXPECT_EQ(curl_status("", post, "/run"), "200");
  EXPECT_TRUE(fs::exists(dir.output() / "ran.txt"));
}

// A whole request sent, then the socket closed with a reset at once: the peer's socket is gone
// from the kernel's tables before the server looks, while the request waits to be read.
TEST(OtherAccounts, ARequestSentAndResetIsRefusedAndRunsNothing) {
  REQUIRE_OTHER_ACCOUNT();
  program_dir dir;
  dir.add_converter("writes_file.py");
  dir.add_file("output/kept.txt", "kept\n");
  running_program prog(dir);
  std::string requests = "[";
  for (int i = 0; i < 10; ++i) {
    const std::string body = run_body(dir, "reset" + std::to_string(i));
    requests +=
        "b'POST /run HTTP/1.1\\r\\nHost: 127.0.0.1:5050\\r\\nContent-Type: "
        "application/x-www-form-urlencoded\\r\\nContent-Length: " +
        std::to_string(body.size()) + "\\r\\n\\r\\n" + body + "',";
    requests += "b'GET /open/kept.txt HTTP/1.1\\r\\nHost: 127.0.0.1:5050\\r\\n\\r\\n',";
  }
  requests += "]";
  const std::string sent = python_as_nobody(
      "import socket, struct\n"
      "n = 0\n"
      "for r in " +
      requests +
      ":\n"
      "    s = socket.create_connection(('127.0.0.1', 5050))\n"
      "    s.sendall(r)\n"
      "    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
      "    s.close()\n"
      "    n += 1\n"
      "print(n)\n");
  ASSERT_EQ(sent, "20\n");
  // The barrier: a later request of the program's own account answered, so all twenty were
  // accepted before it, then none of their connections held any more: a run holds its
  // connection until its answer is sent, after its file is written.
  EXPECT_EQ(curl_status("", "", "/"), "200");
  EXPECT_TRUE(wait_until(20s, [&] { return held_connections(prog.pid()) == 0; }))
      << held_connections(prog.pid()) << " connections still held";
  for (int i = 0; i < 10; ++i)
    EXPECT_FALSE(fs::exists(dir.output() / ("reset" + std::to_string(i) + ".txt")))
        << "run " << i << " ran";
  for (const std::string& item : dir.opened())
    EXPECT_EQ(item.find("kept.txt"), std::string::npos) << "a reset request opened " << item;
  EXPECT_EQ(curl_status("", "", "/"), "200") << "the program's own account is still served";
}

// Half a request from another account is not waited for: the 403 comes at once and the
// connection ends, so such connections cannot hold the server's threads and memory.
TEST(OtherAccounts, AForeignConnectionGets403BeforeItsRequestIsRead) {
  REQUIRE_OTHER_ACCOUNT();
  program_dir dir;
  running_program prog(dir);
  const std::string got = python_as_nobody(
      "import socket, time\n"
      "s = socket.create_connection(('127.0.0.1', 5050))\n"
      "s.sendall(b'POST /run HTTP/1.1\\r\\nHost: 127.0.0.1:5050\\r\\nContent-Length: "
      "1048576\\r\\n\\r\\n' + b'x' * 4096)\n"
      "s.settimeout(5)\n"
      "start = time.monotonic()\n"
      "data = b''\n"
      "try:\n"
      "    while True:\n"
      "        d = s.recv(65536)\n"
      "        if not d: break\n"
      "        data += d\n"
      "except OSError as e:\n"
      "    pass\n"
      "print(data.split(b'\\r\\n')[0].decode(), 'closed' if time.monotonic() - start < 4 else "
      "'held')\n");
  EXPECT_EQ(got, "HTTP/1.1 403 Forbidden closed\n");
}

// A flood of connections from another account, held open, does not hold up the owner: the
// owner's page is answered while the flood goes on, and every foreign connection gets 403.
TEST(OtherAccounts, TheOwnersPageIsAnsweredDuringAForeignFlood) {
  REQUIRE_OTHER_ACCOUNT();
  program_dir dir;
  running_program prog(dir);
  const fs::path stop = fs::temp_directory_path() / ("vf-flood-stop-" + std::to_string(::getpid()));
  fs::remove(stop);
  // Holds up to 200 connections open, unread, and opens new ones until `stop` appears; says
  // "flooding" once 200 are held, then, at the end, what each connection got.
  const std::string flood =
      "import os, socket\n"
      "held, made, refused, other = [], 0, 0, 0\n"
      "def settle(s):\n"
      "    global refused, other\n"
      "    s.settimeout(10)\n"
      "    data = b''\n"
      "    try:\n"
      "        while True:\n"
      "            d = s.recv(65536)\n"
      "            if not d: break\n"
      "            data += d\n"
      "    except OSError:\n"
      "        pass\n"
      "    s.close()\n"
      "    if data.startswith(b'HTTP/1.1 403 '): refused += 1\n"
      "    else: other += 1\n"
      "while not os.path.exists('" +
      stop.string() +
      "'):\n"
      "    held.append(socket.create_connection(('127.0.0.1', 5050)))\n"
      "    made += 1\n"
      "    if made == 200: print('flooding', flush=True)\n"
      "    if len(held) >= 200: settle(held.pop(0))\n"
      "for s in held: settle(s)\n"
      "print(f'made>=200={made >= 200} refused={refused == made} other={other}')\n";
  FILE* client = ::popen(python_as_nobody_command(flood).c_str(), "r");
  ASSERT_NE(client, nullptr);
  char line[256] = "";
  const bool started = std::fgets(line, sizeof line, client) != nullptr;
  int answered = 0;
  if (started) {
    for (int i = 0; i < 20; ++i) {
      auto page = http_get(program_port, "/");
      if (page && page->status == 200) ++answered;
    }
  }
  { std::ofstream(stop.string()) << "stop\n"; }
  std::string report;
  while (std::fgets(line + 0, sizeof line, client) != nullptr) report += line;
  ::pclose(client);
  fs::remove(stop);
  ASSERT_TRUE(started) << "the flood did not start";
  EXPECT_EQ(answered, 20) << "the owner's page during the flood";
  EXPECT_EQ(report, "made>=200=True refused=True other=0\n");
}

// What each of the program's descriptors leads to, for a message.
std::string descriptors_of(const running_program& prog) {
  std::string out;
  for (const auto& [fd, target] : descriptor_targets(prog.pid()))
    out += std::to_string(fd) + "->" + target + " ";
  return out;
}

// With no descriptor left, the connection accepted on the last one to come free is still
// judged: the lookup needs no descriptor of its own. The program is filled by connections of
// its own account until one is left waiting unaccepted, so nothing rests on counting what the
// process holds: on older Linux kernels a thread blocked in accept() has already taken the
// number of the connection to come, and no listing of the process's descriptors shows it.
TEST(OtherAccounts, AForeignConnectionOnTheLastFreeDescriptorIsRefused) {
  REQUIRE_OTHER_ACCOUNT();
  program_dir dir;
  running_program prog(dir);
  ASSERT_TRUE(prog.lower_descriptor_limit(4));

  // Connections of the program's own account, each holding half a request, until one is not
  // taken: it waits in the listener's queue while the program has no descriptor free.
  std::vector<int> held;
  int waiting = -1;
  for (int i = 0; i < 16 && waiting < 0; ++i) {
    int fd = connect_loopback(program_port);
    ASSERT_GE(fd, 0);
    ASSERT_GT(::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL), 0);
    // Judged by the connection itself: the count of the program's descriptors also moves as
    // the page's connection before this one is closed, or an opener's pipe.
    if (wait_until(2s, [&] { return prog.holds_connection(fd); }))
      held.push_back(fd);
    else
      waiting = fd;
  }
  ASSERT_GE(waiting, 0) << "the program never ran out of descriptors: " << descriptors_of(prog);
  ASSERT_FALSE(held.empty());
  // The waiting connection goes first once a descriptor is free; closed now, it is refused and
  // closed at once, and the descriptor is free again for the foreign connection queued next.
  ::close(waiting);

  // The foreign client connects (and waits in the queue), then one held connection ends.
  FILE* foreign = ::popen(python_as_nobody_command(
                              "import socket\n"
                              "s = socket.create_connection(('127.0.0.1', 5050))\n"
                              "print('connected', flush=True)\n"
                              "s.sendall(b'GET / HTTP/1.1\\r\\nHost: 127.0.0.1:5050\\r\\n\\r\\n')\n"
                              "s.settimeout(10)\n"
                              "data = b''\n"
                              "try:\n"
                              "    while b'\\r\\n' not in data:\n"
                              "        d = s.recv(4096)\n"
                              "        if not d: break\n"
                              "        data += d\n"
                              "except OSError:\n"
                              "    pass\n"
                              "print(data.split(b'\\r\\n')[0].decode() or 'nothing')\n")
                              .c_str(),
                          "r");
  ASSERT_NE(foreign, nullptr);
  char line[256] = "";
  ASSERT_NE(std::fgets(line, sizeof line, foreign), nullptr);
  ASSERT_STREQ(line, "connected\n");
  ::close(held.back());
  held.pop_back();
  std::string answer;
  if (std::fgets(line, sizeof line, foreign)) answer = line;
  ::pclose(foreign);
  EXPECT_EQ(answer, "HTTP/1.1 403 Forbidden\n")
      << "the program's descriptors: " << descriptors_of(prog);

  for (int fd : held) ::close(fd);
  ASSERT_TRUE(prog.restore_descriptor_limit());
  EXPECT_EQ(curl_status("", "-m 5", "/"), "200");
  EXPECT_EQ(curl_status(as_nobody, "-m 5", "/"), "403");
}

// "localhost" leads a browser to [::1] first: the program holds that address too, so no other
// account can answer there in its place, and judges its connections the same way.
TEST(OtherAccounts, TheIpv6LoopbackIsHeldAndJudgedAlike) {
  REQUIRE_OTHER_ACCOUNT();
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);

  EXPECT_EQ(curl_url_status("", "", "http://localhost:5050/"), "200");
  EXPECT_EQ(curl_url_status("", "", "http://[::1]:5050/"), "200");
  EXPECT_EQ(curl_url_status(as_nobody, "", "http://[::1]:5050/"), "403");
  const std::string post = "--data-raw '" + run_body(dir, "over_ipv6") + "'";
  EXPECT_EQ(curl_url_status(as_nobody, post, "http://[::1]:5050/run"), "403");
  EXPECT_FALSE(fs::exists(dir.output() / "over_ipv6.txt"));

  const std::string listened = python_as_nobody(
      "import errno, socket\n"
      "s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "try:\n"
      "    s.bind(('::1', 5050)); s.listen(); print('listening')\n"
      "except OSError as e:\n"
      "    print(errno.errorcode[e.errno])\n");
  EXPECT_EQ(listened, "EADDRINUSE\n") << "another account listens on [::1]:5050";
}

}  // namespace
}  // namespace vf::test
