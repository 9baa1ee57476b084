#include "platform/search_path.hpp"

namespace vf {

// A desktop entry's program inherits the session's PATH, as a terminal does.
void complete_search_path() {}

}  // namespace vf
