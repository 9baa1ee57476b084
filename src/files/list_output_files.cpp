#include "files/list_output_files.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "files/file_entry_text.hpp"
#include "platform/folder_entries.hpp"
#include "platform/unique_fd.hpp"

namespace vf {

namespace {

constexpr std::size_t max_listed = 20;

// An entry that was a regular file when the folder was listed. Its name lives in a shared
// buffer; names are appended in listing order, so `name_at` also gives that order.
struct candidate {
  double key;           // modification time, seconds since the epoch
  std::size_t name_at;  // offset of its NUL-terminated name in the buffer
};

// Newest first; equal times keep the order of the folder listing.
bool newer(const candidate& a, const candidate& b) {
  if (a.key != b.key) return a.key > b.key;
  return a.name_at < b.name_at;
}

double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

std::vector<file_entry> list_output_files(const std::filesystem::path& output_dir) {
  unique_fd dir(::open(output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return {};

  // Every entry's status, links followed, before any ordering. Entries that are not regular
  // files, or whose status cannot be read (a dangling link, an entry already gone), drop out.
  std::string names;
  std::vector<candidate> candidates;
  names.reserve(1024);
  candidates.reserve(64);
  const bool whole = for_each_entry(dir.get(), [&](const char* name, bool folder) {
    if (folder) return;  // a real folder, never a file: no need to ask
    const auto st = status_in(dir.get(), name);
    if (!st || !st->regular) return;
    candidates.push_back({seconds_of(st->mtime), names.size()});
    names.append(name, std::strlen(name) + 1);
  });
  if (!whole) return {};  // the listing broke off: no partial list

  // Order only as much as is needed: a partial sort of the next few candidates, once more
  // only when some of them are gone by the time their status is read again.
  std::vector<file_entry> files;
  files.reserve(std::min(max_listed, candidates.size()));
  auto sorted_end = candidates.begin();
  while (files.size() < max_listed && sorted_end != candidates.end()) {
    const auto want =
        std::min<std::ptrdiff_t>(max_listed - files.size(), candidates.end() - sorted_end);
    auto next_end = sorted_end + want;
    std::partial_sort(sorted_end, next_end, candidates.end(), newer);
    for (auto it = sorted_end; it != next_end; ++it) {
      const char* name = names.data() + it->name_at;
      const auto st = status_in(dir.get(), name);
      if (!st || !st->regular) continue;
      // A time outside the calendar cannot be shown: skipped, as an unreadable entry is.
      auto shown_time = mtime_text(st->mtime.tv_sec);
      if (!shown_time) continue;
      files.push_back({name, size_text(st->size), std::move(*shown_time)});
    }
    sorted_end = next_end;
  }
  return files;
}

}  // namespace vf
