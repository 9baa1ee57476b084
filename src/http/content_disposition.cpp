#include "http/content_disposition.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace vf {

namespace {

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_printable_ascii(char c) { return c >= 0x20 && c <= 0x7e; }

// tchar of RFC 9110.
bool is_token_char(char c) {
  return is_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// attr-char of RFC 5987.
bool is_attr_char(char c) {
  return is_alnum(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// A value of printable ASCII as a token, or as a quoted-string when it is none.
std::string token_or_quoted(std::string_view v) {
  bool token = !v.empty();
  for (char c : v) token = token && is_token_char(c);
  if (token) return std::string(v);
  std::string q = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  return q;
}

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};

// The name's NFKD form with every character that is not printable ASCII dropped. A name that
// is not valid UTF-8 has no decomposition; its non-ASCII bytes are simply dropped.
std::string ascii_fallback(std::string_view name) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
      static_cast<utf8proc_ssize_t>(name.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT));
  std::unique_ptr<utf8proc_uint8_t, free_deleter> owned(mapped);
  const std::string_view decomposed =
      n >= 0 ? std::string_view(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n))
             : name;
  std::string ascii;
  for (char c : decomposed)
    if (is_printable_ascii(c)) ascii += c;
  return ascii;
}

std::string ext_value(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string v = "UTF-8''";
  for (char c : name) {
    if (is_attr_char(c)) {
      v += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      v += '%';
      v += hex[b >> 4];
      v += hex[b & 0xf];
    }
  }
  return v;
}

}  // namespace

std::string content_disposition(std::string_view filename) {
  bool plain = true;
  for (char c : filename) plain = plain && is_printable_ascii(c);
  if (plain) return "attachment; filename=" + token_or_quoted(filename);
  return "attachment; filename=" + token_or_quoted(ascii_fallback(filename)) +
         "; filename*=" + ext_value(filename);
}

}  // namespace vf
