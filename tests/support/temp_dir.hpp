#pragma once
// A fresh temporary folder, removed with everything in it when dropped.

#include <filesystem>
#include <string_view>

namespace vf::test {

class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to a file under this folder (making its parent folders) and gives its path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vf::test
