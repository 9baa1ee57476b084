#pragma once
// The folders where programs are looked up (PATH), as this system's desktop leaves them.

#include <initializer_list>
#include <string>
#include <string_view>

namespace vf {

// `path` (a PATH value) with each of `folders` that it does not hold put in front of it, in the
// order given, so that a program in one of them is found before one of the same name later in
// `path`.
std::string search_path_with(std::string_view path, std::initializer_list<std::string_view> folders);

// Completes the process's PATH where the desktop starts programs with a shorter one than a
// terminal has: a Mac application started from the Dock or the Finder gets launchd's
// /usr/bin:/bin:/usr/sbin:/sbin, without Homebrew's folders (/opt/homebrew/bin on Apple silicon,
// /usr/local/bin on Intel), where python3 is as a rule installed, while /usr/bin/python3 may be
// only the command-line tools' stub. Leaves PATH alone elsewhere, and wherever it is not the
// desktop's own. Call once at start-up, before any thread; the converter and every other child
// inherit it.
void complete_search_path();

}  // namespace vf
