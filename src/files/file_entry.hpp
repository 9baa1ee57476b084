#pragma once
// One listed file of the output folder, as the page shows it.

#include <string>

namespace vf {

struct file_entry {
  std::string name;   // the entry's own name in the output folder (a link's own name)
  std::string size;   // size in units of 1024 bytes, one decimal: "1.5"
  std::string mtime;  // local modification time, "%Y-%m-%d %H:%M"

  bool operator==(const file_entry&) const = default;
};

}  // namespace vf
