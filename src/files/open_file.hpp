#pragma once
// GET "/open/" + name: asks the desktop to open an entry of the output folder.

#include <string>

#include "app/settings.hpp"
#include "platform/process.hpp"
#include "web/flash.hpp"
#include "web/http.hpp"

namespace vf {

// When `filename` resolves inside OUTPUT_DIR to something that exists (links followed; a
// dangling link does not), runs DESKTOP_OPENER with that path as its only argument through
// `launcher`, waits for it, ignores its status, and queues "Открываю: " + `filename` as
// requested; otherwise runs nothing and queues "Файл не найден". Answers 302 to the page.
// An opener that cannot be started throws std::runtime_error (the router's 500), with nothing
// queued.
response open_file(const settings& cfg, process_launcher& launcher, const std::string& filename,
                   flash_queue& flashes);

}  // namespace vf
