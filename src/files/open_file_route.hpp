#pragma once
// GET "/open/" + name: asks the desktop to open an entry of the output folder.

#include <span>
#include <string>

#include "core/settings.hpp"
#include "http/flash.hpp"
#include "http/message.hpp"
#include "http/route.hpp"
#include "platform/process.hpp"

namespace vf {

// When `filename` resolves inside OUTPUT_DIR to something that exists (links followed; a
// dangling link does not), hands DESKTOP_OPENER with that path as its only argument to
// `launcher.open_on_desktop` and queues "Открываю: " + `filename` as requested (bytes that are
// not UTF-8 shown as U+FFFD, since a name may hold them), or, when the opener has ended with a
// failure by the time open_on_desktop returns, a Russian sentence that the item could not be
// opened, why, and what to do. Otherwise runs nothing and queues "Файл не найден". Answers
// 302 to the "index" route of `routes`. An opener that cannot be started throws
// std::runtime_error (the router's 500), with nothing queued.
response open_file(const settings& cfg, process_launcher& launcher,
                   std::span<const route> routes, const std::string& filename,
                   flash_queue& flashes);

}  // namespace vf
