#include "http/flash.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "text/ascii.hpp"
#include "text/trim.hpp"

namespace vf {

namespace {

// Cookie value: base64url of each message joined by '.', then '.', then base64url of the
// HMAC-SHA-256 over "name=payload". An empty queue is never written; the cookie is removed.
// So the payload always holds at least one message, and an empty payload is one empty message.
constexpr int b64_variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), b64_variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), b64_variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::optional<std::string> from_base64(std::string_view text) {
  // libsodium 1.0.18 reads every byte above 0x7F as '_', so a cookie could be respelled and
  // still verify; only the alphabet to_base64 writes is read, so each value has one spelling.
  for (char c : text)
    if (!is_base64url_char(c)) return std::nullopt;
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, b64_variant) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

using mac = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

mac sign(std::string_view payload, std::string_view signing_key) {
  ensure_sodium();
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(signing_key.data()),
                              signing_key.size());
  auto feed = [&](std::string_view s) {
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  feed(flash_cookie_name);
  feed("=");
  feed(payload);
  mac m;
  crypto_auth_hmacsha256_final(&st, m.data());
  return m;
}

// The value of our cookie among the request's Cookie headers.
std::optional<std::string_view> find_cookie(const request& req) {
  for (const auto& h : req.headers) {
    if (!iequals(h.name, "cookie")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      part = trim_spaces_and_tabs(part);
      size_t eq = part.find('=');
      if (eq != std::string_view::npos && part.substr(0, eq) == flash_cookie_name)
        return part.substr(eq + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string encode_flash_cookie(const std::vector<std::string>& messages,
                                std::string_view signing_key) {
  std::string payload;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) payload += '.';  // also after an empty message, which encodes to nothing
    payload += to_base64(messages[i]);
  }
  mac m = sign(payload, signing_key);
  return payload + "." + to_base64({reinterpret_cast<const char*>(m.data()), m.size()});
}

std::optional<std::vector<std::string>> decode_flash_cookie(std::string_view value,
                                                            std::string_view signing_key) {
  size_t dot = value.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = value.substr(0, dot);
  auto given = from_base64(value.substr(dot + 1));
  if (!given || given->size() != crypto_auth_hmacsha256_BYTES) return std::nullopt;
  mac expected = sign(payload, signing_key);
  if (crypto_verify_32(reinterpret_cast<const unsigned char*>(given->data()), expected.data()) != 0)
    return std::nullopt;
  // n dots part n + 1 messages, so empty ones keep their places, first and last included.
  std::vector<std::string> messages;
  while (true) {
    size_t sep = payload.find('.');
    auto m = from_base64(payload.substr(0, sep));
    if (!m) return std::nullopt;
    messages.push_back(std::move(*m));
    if (sep == std::string_view::npos) return messages;
    payload.remove_prefix(sep + 1);
  }
}

flash_queue::flash_queue(std::string signing_key) : signing_key_(std::move(signing_key)) {}

flash_queue::flash_queue(std::string signing_key, const request& req)
    : signing_key_(std::move(signing_key)) {
  if (auto cookie = find_cookie(req)) {
    if (auto decoded = decode_flash_cookie(*cookie, signing_key_)) messages_ = std::move(*decoded);
  }
}

void flash_queue::push(std::string message) {
  messages_.push_back(std::move(message));
  changed_ = true;
}

std::vector<std::string> flash_queue::pop() {
  if (!messages_.empty()) changed_ = true;
  return std::exchange(messages_, {});
}

std::optional<std::string> flash_queue::set_cookie() const {
  if (!changed_) return std::nullopt;
  const std::string attrs = "; Path=/; HttpOnly; SameSite=Strict";
  if (messages_.empty()) return std::string(flash_cookie_name) + "=" + attrs + "; Max-Age=0";
  return std::string(flash_cookie_name) + "=" + encode_flash_cookie(messages_, signing_key_) +
         attrs;
}

void push_flash(flash_queue& q, std::string message) { q.push(std::move(message)); }

std::vector<std::string> pop_flashes(flash_queue& q) { return q.pop(); }

}  // namespace vf
