#include "platform/open_file_limit.hpp"

namespace vf {

// Linux desktops already start programs with a soft limit of at least 1024, and children
// inherit whatever is set here, so the user's limit stays as it is.
void raise_open_file_limit() {}

}  // namespace vf
