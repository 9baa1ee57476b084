#include "files/list_output_files.hpp"

namespace vf {

std::vector<file_entry> list_output_files(const std::filesystem::path&) { return {}; }

}  // namespace vf
