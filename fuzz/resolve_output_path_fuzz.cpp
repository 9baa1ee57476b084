// Requested names turned into paths inside the output folder, for an absolute and a relative
// folder. A path given always lies lexically inside the folder (normalised, the folder's
// elements are its first elements) and holds no ".." element. A name holding NUL is always
// refused; any other name is refused exactly when its lexical normal form as a POSIX path is
// absolute or begins with "..".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "check.hpp"
#include "files/resolve_output_path.hpp"

namespace {

namespace fs = std::filesystem;
using vf::fuzz::check;

bool lexically_inside(const fs::path& folder, const fs::path& p) {
  const fs::path normal = p.lexically_normal();
  auto at = normal.begin();
  for (const fs::path& element : folder) {
    if (at == normal.end() || *at != element) return false;
    ++at;
  }
  return true;
}

bool escapes(std::string_view name) {
  if (name.starts_with('/')) return true;
  const fs::path normal = fs::path(name).lexically_normal();
  return !normal.empty() && *normal.begin() == "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const bool has_nul = name.find('\0') != std::string_view::npos;

  for (const fs::path& folder : {fs::path("/srv/versefold/output"), fs::path("output")}) {
    const auto resolved = vf::resolve_output_path(folder, name);
    if (has_nul) {
      check(!resolved, "a name holding NUL is refused");
      continue;
    }
    check(resolved.has_value() == !escapes(name),
          "a name is refused exactly when its normal form is absolute or begins with \"..\"");
    if (!resolved) continue;
    check(lexically_inside(folder, *resolved), "the path lies lexically inside the folder");
    for (const fs::path& element : *resolved) check(element != "..", "the path holds no \"..\"");
  }
  return 0;
}
