#pragma once
// A folder's entries and their status, read with as few system calls as the system allows.

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <type_traits>

namespace vf {

// What a listing needs of an entry's status, links followed.
struct entry_status {
  bool regular = false;  // a regular file
  std::uint64_t size = 0;
  timespec mtime{};
};

// What for_each_entry calls for each entry: a reference to the caller's callable, which must
// outlive the listing (a lambda written in the call does); nothing is copied or allocated. The
// callable is called as const, so a `mutable` lambda is refused at compile time.
class entry_visitor {
  // A callable that this visitor may refer to: never an entry_visitor itself, whose copies are
  // the copy constructor's (a plain template would win over it for a non-const visitor and
  // refer to that visitor instead of copying it).
  template <class F>
  static constexpr bool refers_to =
      !std::is_same_v<std::remove_cv_t<std::remove_reference_t<F>>, entry_visitor> &&
      std::is_invocable_v<const std::remove_reference_t<F>&, const char*, bool>;

 public:
  // Implicit, so that the lambda is written in the call itself.
  template <class F, std::enable_if_t<refers_to<F>, int> = 0>
  entry_visitor(F&& each)
      : each_(static_cast<const void*>(std::addressof(each))),
        call_([](const void* f, const char* name, bool folder) {
          (*static_cast<const std::remove_reference_t<F>*>(f))(name, folder);
        }) {}
  void operator()(const char* name, bool folder) const { call_(each_, name, folder); }

 private:
  const void* each_;
  void (*call_)(const void*, const char*, bool);
};

// Calls `each` with the name of every entry of the open folder `dir_fd` ("." and ".." left
// out), in the order the system lists them, and whether the listing itself says the entry is a
// folder (no link followed; false when it does not say). Gives false when the listing broke
// off. Reads from where the descriptor stands (a folder just opened: its start); the caller
// keeps `dir_fd`.
bool for_each_entry(int dir_fd, entry_visitor each);

// The status of `name` inside the folder `dir_fd`, links followed: its type, size and
// modification time; nothing when it cannot be read.
std::optional<entry_status> status_in(int dir_fd, const char* name);

// The same status read with fstatat, which every POSIX system has: what status_in is on Linux
// and macOS.
std::optional<entry_status> status_by_fstatat(int dir_fd, const char* name);

}  // namespace vf
