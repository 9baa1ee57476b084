// The key that signs the flash cookie comes from VERSEFOLD_WEB_SECRET when it is set and not empty.

#include <gtest/gtest.h>

#include "e2e/program.hpp"
#include "http/flash.hpp"
#include "support/http_client.hpp"

namespace vf::test {
namespace {

// The flash cookie's value that a request for a missing file to open leaves behind.
std::string flash_cookie_after_open(const program_dir& dir, program_setup setup) {
  running_program prog(dir, std::move(setup));
  auto r = http_get(program_port, "/open/no-such-file.pro");
  if (!r || r->status != 302) return {};
  std::string cookie = r->header("Set-Cookie").value_or("");
  auto start = cookie.find('=') + 1;
  return cookie.substr(start, cookie.find(';') - start);
}

program_setup with_secret(std::string value) {
  program_setup s;
  s.env.emplace_back("VERSEFOLD_WEB_SECRET", std::move(value));
  return s;
}

TEST(SigningKey, TheVariableSignsTheCookie) {
  program_dir dir;
  std::string value = flash_cookie_after_open(dir, with_secret("correct horse"));
  ASSERT_FALSE(value.empty());
  EXPECT_EQ(decode_flash_cookie(value, "correct horse"),
            std::vector<std::string>{"Файл не найден"});
  EXPECT_FALSE(decode_flash_cookie(value, "another key"));
}

TEST(SigningKey, AnEmptyVariableIsTreatedAsAbsent) {
  program_dir dir;
  std::string value = flash_cookie_after_open(dir, with_secret(""));
  ASSERT_FALSE(value.empty());
  EXPECT_FALSE(decode_flash_cookie(value, ""));
}

}  // namespace
}  // namespace vf::test
