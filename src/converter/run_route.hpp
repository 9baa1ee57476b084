#pragma once
// POST "/run": runs the converter once, to its end, and answers with the page and its log.

#include "converter/log_room.hpp"
#include "core/settings.hpp"
#include "http/flash.hpp"
#include "http/message.hpp"
#include "http/route.hpp"
#include "platform/process.hpp"

namespace vf {

// A body whose Content-Type is present and is not application/x-www-form-urlencoded gets 415,
// and one that is not UTF-8 once decoded 400; neither runs anything. Otherwise reads the posted
// form and builds the command line. A refusal is pushed as a flash message
// and answered with the page, an empty log and no support card; nothing runs. Otherwise the
// converter runs through `launcher` without a time limit, and the page shows the log (the
// command, both output streams, the exit code, or why the converter could not start), the
// recent files as they are after the run, and the support card. The page links to the routes
// of `routes`. The log keeps at most MAX_RUN_OUTPUT_BYTES of markup, taken from `pool` (what all
// runs at once may hold) until the page has been sent: the first lines and the last ones of
// each stream, with a note of what was left out between them.
response run(const settings& cfg, process_launcher& launcher, log_pool& pool,
             std::span<const route> routes, const request& req, flash_queue& flashes);

}  // namespace vf
