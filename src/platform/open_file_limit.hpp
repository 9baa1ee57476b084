#pragma once

namespace vf {

// Lets the process hold as many descriptors as the system allows it: every connection, running
// converter and download holds some. A program started from the desktop gets a low soft limit
// (launchd's 256 on macOS, 1024 on Linux), so the soft limit is raised to the hard one (on
// macOS capped at OPEN_MAX, above which Darwin refuses it, and at kern.maxfilesperproc). Call once at start-up, before any
// thread; a refusal is ignored, leaving the limit unchanged.
void raise_open_file_limit();

}  // namespace vf
