#pragma once
// A short notice shown by the desktop (a notification), for what the program cannot show on its
// page, such as a second copy that finds the page's address taken.

#include <string>
#include <vector>

namespace vf {

// The argument vector that asks the desktop to show `title` and `text` as a notification; its
// first element is looked up on PATH. The texts are arguments of their own, never parsed by a
// shell or a script. Linux: notify-send (libnotify); macOS: osascript's `display notification`.
std::vector<std::string> desktop_notice_command(const std::string& title, const std::string& text);

}  // namespace vf
