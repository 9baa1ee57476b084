#pragma once

namespace vf {

// Lets the process hold as many descriptors as the system allows it: every connection, running
// converter and download holds some. On macOS a program started from the desktop gets launchd's
// soft limit of 256, so the soft limit is raised to the hard one (capped at OPEN_MAX, above
// which Darwin refuses it); on Linux the limit the user set is left as it is. Call once at
// start-up, before any thread; a refusal is ignored, leaving the limit unchanged.
void raise_open_file_limit();

}  // namespace vf
