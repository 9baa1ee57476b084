#pragma once
// A short notice shown by the desktop (a notification), for what the program cannot show on its
// page, such as a second copy that finds the page's address taken.

#include <string>
#include <vector>

namespace vf {

// The argument vector of a program that asks the desktop to show `title` and `text` as a
// notification, where the system's window module gives none of its own; its first element is
// looked up on PATH, and the texts are arguments of their own, never parsed by a shell or a
// script. macOS: osascript's `display notification`. Empty on Linux, where the notice goes
// through the window module alone (GIO's notifications, over the session bus that the window
// kit's libraries speak), so that the program itself links no desktop library.
std::vector<std::string> desktop_notice_command(const std::string& title, const std::string& text);

}  // namespace vf
