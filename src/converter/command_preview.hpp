#pragma once
// The command line as the log shows it.

#include <string>
#include <string_view>
#include <vector>

namespace vf {

// One element quoted for a POSIX shell: '' when empty; unchanged when made only of ASCII
// letters, digits and _ @ % + = : , . / -; otherwise in apostrophes, each apostrophe inside
// written as '"'"'.
std::string shell_quote(std::string_view element);

// "$ ", the quoted elements joined by single spaces, then two line feeds. Pasted into a POSIX
// shell, the part after "$ " runs the same argument vector.
std::string command_preview(const std::vector<std::string>& argv);

}  // namespace vf
