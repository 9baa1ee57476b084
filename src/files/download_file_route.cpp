#include "files/download_file_route.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "files/resolve_output_path.hpp"
#include "http/content_disposition.hpp"
#include "http/content_types.hpp"
#include "http/download_plan.hpp"
#include "http/http_date.hpp"
#include "platform/stat_time.hpp"
#include "text/utf8.hpp"

namespace vf {

namespace {

// Changes whenever the size or the modification time (to the nanosecond) changes.
std::string entity_tag(const struct stat& st) {
  const timespec& t = modification_time(st);
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64 "\"",
                static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(t.tv_sec),
                static_cast<std::uint64_t>(t.tv_nsec));
  return tag;
}

}  // namespace

response download_file(const settings& cfg, const request& req) {
  const auto path = resolve_output_path(cfg.OUTPUT_DIR, req.filename);
  if (!path) return not_found();

  // Look before opening: opening a fifo or a device could block or act on it.
  struct stat st;
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
  // O_NONBLOCK keeps a fifo swapped in meanwhile from blocking the open; it does nothing to a
  // regular file.
  unique_fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) return not_found();  // gone meanwhile
    throw std::system_error(err, std::generic_category(), "cannot open " + path->string());
  }
  if (::fstat(fd.get(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot stat " + path->string());
  if (!S_ISREG(st.st_mode)) return not_found();

  // The answer's Date is the moment the validators were taken, after the last status read.
  const std::time_t now = std::time(nullptr);
  const representation rep{static_cast<std::uint64_t>(st.st_size),
                           entity_tag(st),
                           modification_time(st).tv_sec,
                           modification_time(st).tv_nsec,
                           now,
                           http_date_writable(modification_time(st).tv_sec)};
  const download_plan plan = plan_download(req, rep);

  response res;
  res.status = plan.status;
  if (plan.status == 416) {
    res = text_response(416, "416 Range Not Satisfiable\n");
    res.set("Content-Range", "bytes */" + std::to_string(rep.size));
  }
  res.set("Date", format_http_date(now));
  if (plan.status == 416) return res;
  res.set("ETag", rep.etag);
  if (rep.dated) res.set("Last-Modified", format_http_date(rep.last_modified));
  res.set("Cache-Control", "no-cache");
  if (plan.status == 304) return res;

  const std::string name = path->filename().string();
  res.set("Content-Type", content_type_for(name));
  // Saved under the name as the page shows it: bytes that are not UTF-8 become U+FFFD.
  res.set("Content-Disposition", content_disposition(shown_utf8(name)));
  res.set("Accept-Ranges", "bytes");
  if (plan.status == 206)
    res.set("Content-Range", "bytes " + std::to_string(plan.offset) + "-" +
                                 std::to_string(plan.offset + plan.length - 1) + "/" +
                                 std::to_string(rep.size));
  res.file = file_part{std::move(fd), plan.offset, plan.length};
  return res;
}

}  // namespace vf
