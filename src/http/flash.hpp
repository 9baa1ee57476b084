#pragma once
// Flash messages: one browser's queue of one-shot notices, carried in a signed cookie.
// A queue belongs to one request; it is read from the request's cookie and, when changed,
// written back by the response.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace vf {

inline constexpr std::string_view flash_cookie_name = "vf_flash";

class flash_queue {
 public:
  // An empty queue that nobody's cookie filled.
  explicit flash_queue(std::string signing_key);
  // The queue from the request's cookie; a missing, malformed or wrongly signed cookie gives
  // an empty queue.
  flash_queue(std::string signing_key, const request& req);

  void push(std::string message);
  std::vector<std::string> pop();
  const std::vector<std::string>& pending() const { return messages_; }

  // The Set-Cookie value the response carries: the signed queue, or its removal once empty.
  // Nothing when this request left the queue as it was.
  std::optional<std::string> set_cookie() const;

 private:
  std::string signing_key_;
  std::vector<std::string> messages_;
  bool changed_ = false;
};

// Appends one message to the current browser's queue.
void push_flash(flash_queue& q, std::string message);
// Takes all pending messages in the order pushed and leaves the queue empty.
std::vector<std::string> pop_flashes(flash_queue& q);

// The cookie's value for these messages, signed with `signing_key` (exposed for tests). `messages`
// is not empty: it reads back as exactly those messages, empty ones included, while an empty list
// would read back as one empty message (an empty queue's cookie is removed instead).
std::string encode_flash_cookie(const std::vector<std::string>& messages,
                                std::string_view signing_key);
// The messages of a cookie value, or nothing when it is malformed or its signature is wrong.
std::optional<std::vector<std::string>> decode_flash_cookie(std::string_view value,
                                                            std::string_view signing_key);

}  // namespace vf
