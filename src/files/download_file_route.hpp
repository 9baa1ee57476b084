#pragma once
// GET "/files/" + name: a file of the output folder as a download.

#include "core/settings.hpp"
#include "http/message.hpp"

namespace vf {

// Sends the regular file that `req.filename` names inside OUTPUT_DIR (links followed), streamed
// from the open file, with Content-Disposition, Content-Type, Last-Modified, a strong ETag from
// size and modification time, Cache-Control: no-cache and Accept-Ranges: bytes; conditional and
// range requests give 304, 206 or 416 as plan_download decides, judged at the moment that the
// answer's Date header gives. The file is saved under its name with bytes that are not UTF-8
// shown as U+FFFD. A refused name, or anything but a regular file, gives 404. A regular file
// that cannot be opened throws (the router's 500).
response download_file(const settings& cfg, const request& req);

}  // namespace vf
