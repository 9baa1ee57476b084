#pragma once
// The one vocabulary for expected refusals: a value or a refusal with its finished message.
// Exceptions are kept for the unexpected and are caught once, at the server edge.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vf {

struct refusal {
  std::string message;
  int error = 0;  // the system's error number (errno) that caused it, where one did; else 0
};

template <class T>
class result {
 public:
  result(T value) : v_(std::move(value)) {}
  result(refusal r) : v_(std::move(r)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& message() const { return std::get<1>(v_).message; }
  // The refusal whole, to be passed on as it is.
  const refusal& why() const { return std::get<1>(v_); }

 private:
  std::variant<T, refusal> v_;
};

// Done, with nothing to give, or a refusal: `return {};` for success.
template <>
class result<void> {
 public:
  result() = default;
  result(refusal r) : refused_(std::move(r)) {}

  bool ok() const { return !refused_; }
  explicit operator bool() const { return ok(); }

  const std::string& message() const { return refused_.value().message; }

 private:
  std::optional<refusal> refused_;
};

}  // namespace vf
