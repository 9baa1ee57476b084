// Another account of the same computer reaching the real program over loopback: refused before
// anything runs. Needs root, to run the client as another account.

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/program.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;

// The account nobody, which owns nothing of the test's.
constexpr const char* as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

bool on_path(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The status code curl got for `args` (with the program's address added), or "" on failure.
std::string curl_status(const std::string& prefix, const std::string& args,
                        const std::string& path) {
  const std::string cmd = prefix + "curl -s -o /dev/null -w '%{http_code}' " + args +
                          " 'http://127.0.0.1:5050" + path + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(OtherAccounts, AClientOfAnotherAccountGets403AndNothingRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as another account needs root";
  if (!on_path("setpriv") || !on_path("curl")) GTEST_SKIP() << "setpriv or curl is missing";
  // Root of a user namespace (the tests' isolation for a normal user) maps no other account.
  if (std::system((std::string(as_nobody) + "true >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "this root cannot switch to another account (a user namespace's root)";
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

}  // namespace
}  // namespace vf::test
