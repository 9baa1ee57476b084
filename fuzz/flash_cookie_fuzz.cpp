// The signed flash cookie. On arbitrary values: decoding never fails, and a value that verifies
// is exactly the encoding of the messages it gives. On messages taken from the input (split at
// each '\n', so there is at least one): signed with one key they read back as exactly those
// messages with that key, also from a Cookie header among other cookies, and never verify with
// another key; and the signed value with any one byte changed never verifies, since the
// signature covers the payload's text and the signature's text has one spelling.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "http/flash.hpp"

namespace {

using vf::fuzz::check;

constexpr std::string_view key_a = "versefold fuzz key A";
constexpr std::string_view key_b = "versefold fuzz key B";

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t nl = text.find('\n');
    parts.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return parts;
    text.remove_prefix(nl + 1);
  }
}

// FNV-1a: where the one-byte changes fall depends on the input, so they move as it mutates.
std::uint64_t hash(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto decoded = vf::decode_flash_cookie(input, key_a))
    check(vf::encode_flash_cookie(*decoded, key_a) == input,
          "a value that verifies is the encoding of the messages it gives");
  vf::request arbitrary;
  arbitrary.headers.push_back({"Cookie", std::string(input)});
  vf::flash_queue from_arbitrary(std::string(key_a), arbitrary);

  const std::vector<std::string> messages = split_lines(input);
  const std::string cookie = vf::encode_flash_cookie(messages, key_a);
  check(vf::decode_flash_cookie(cookie, key_a) == messages,
        "signed messages read back as exactly those messages");
  check(!vf::decode_flash_cookie(cookie, key_b), "signed messages never verify with another key");

  vf::request req;
  req.headers.push_back(
      {"Cookie", "theme=dark; " + std::string(vf::flash_cookie_name) + "=" + cookie + "; lang=ru"});
  check(vf::flash_queue(std::string(key_a), req).pending() == messages,
        "the queue from the request's Cookie header holds the signed messages");

  std::uint64_t h = hash(input);
  for (int i = 0; i < 4; ++i) {
    std::string changed = cookie;
    const std::size_t at = static_cast<std::size_t>(h % changed.size());
    const auto flip = static_cast<unsigned char>(1 + (h >> 32) % 255);  // never 0: always changes
    changed[at] = static_cast<char>(static_cast<unsigned char>(changed[at]) ^ flip);
    check(!vf::decode_flash_cookie(changed, key_a),
          "a cookie with one byte changed never verifies");
    h = h * 6364136223846793005ull + 1442695040888963407ull;
  }
  return 0;
}
