// Content-Disposition values for arbitrary names. The value holds only printable ASCII (no
// control character, no raw byte of 0x80 or above) and is "attachment; filename=" with a token
// or a quoted-string. A name of printable ASCII alone gives only filename=, which reads back as
// the name. Any other name adds "; filename*=UTF-8''" with the name's bytes percent-encoded
// except for attr-char, which decode back to exactly the name, valid UTF-8 or not (the code
// encodes the name's bytes as they are). The fallback keeps the name's printable ASCII in order;
// for a name that is not valid UTF-8 it is exactly that.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/content_disposition.hpp"
#include "utf8_model.hpp"

namespace {

using vf::fuzz::check;
using vf::fuzz::valid_utf8;

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_token_char(char c) {
  return is_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool is_attr_char(char c) {
  return is_alnum(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}
bool is_printable_ascii(char c) { return c >= 0x20 && c <= 0x7e; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // RFC 5987 allows lower case too, but this code writes upper case
}

// The filename= value read back from the front of `rest`, which it leaves after the value.
std::optional<std::string> read_value(std::string_view& rest) {
  std::string value;
  if (rest.starts_with('"')) {
    std::size_t i = 1;
    while (true) {
      if (i >= rest.size()) return std::nullopt;
      const char c = rest[i++];
      if (c == '"') break;
      if (c == '\\') {
        if (i >= rest.size()) return std::nullopt;
        value += rest[i++];
      } else {
        value += c;
      }
    }
    rest.remove_prefix(i);
    return value;
  }
  const std::size_t end = rest.find(';');
  value = std::string(rest.substr(0, end));
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (!is_token_char(c)) return std::nullopt;
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  return value;
}

std::optional<std::string> percent_decoded(std::string_view ext) {
  std::string out;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    if (ext[i] != '%') {
      if (!is_attr_char(ext[i])) return std::nullopt;
      out += ext[i];
      continue;
    }
    if (ext.size() - i < 3) return std::nullopt;
    const int hi = hex_digit(ext[i + 1]), lo = hex_digit(ext[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : whole)
    if (at < part.size() && part[at] == c) ++at;
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string value = vf::content_disposition(name);

  for (char c : value) check(is_printable_ascii(c), "the value holds only printable ASCII");
  constexpr std::string_view prefix = "attachment; filename=";
  check(value.starts_with(prefix), "the value starts with \"attachment; filename=\"");

  std::string_view rest = std::string_view(value).substr(prefix.size());
  const auto filename = read_value(rest);
  check(filename.has_value(), "filename= is a token or a quoted-string");

  bool plain = true;
  for (char c : name) plain = plain && is_printable_ascii(c);
  if (plain) {
    check(rest.empty(), "a printable ASCII name gives filename= alone");
    check(*filename == name, "filename= reads back as the printable ASCII name");
    return 0;
  }

  constexpr std::string_view ext_prefix = "; filename*=UTF-8''";
  check(rest.starts_with(ext_prefix), "any other name adds filename*=UTF-8''");
  const auto decoded = percent_decoded(rest.substr(ext_prefix.size()));
  check(decoded.has_value(), "filename* holds only attr-char and %HH");
  check(*decoded == name, "filename* decodes back to exactly the name");

  std::string ascii;
  for (char c : name)
    if (is_printable_ascii(c)) ascii += c;
  check(is_subsequence(ascii, *filename), "the fallback keeps the name's printable ASCII in order");
  if (!valid_utf8(name))
    check(*filename == ascii, "the fallback of a name not in UTF-8 is its printable ASCII");
  return 0;
}
