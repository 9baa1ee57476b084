#include "platform/search_path.hpp"

#include <gtest/gtest.h>

namespace vf {
namespace {

TEST(SearchPath, MissingFoldersGoInFrontInTheirOrder) {
  struct row {
    const char* path;
    const char* completed;
  };
  const row rows[] = {
      // launchd's PATH for an application started from the Dock
      {"/usr/bin:/bin:/usr/sbin:/sbin", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      // a terminal's PATH already holds them, wherever: unchanged
      {"/usr/local/bin:/usr/bin:/opt/homebrew/bin", "/usr/local/bin:/usr/bin:/opt/homebrew/bin"},
      {"/usr/bin:/usr/local/bin", "/opt/homebrew/bin:/usr/bin:/usr/local/bin"},
      // a folder that only begins like one of them is another folder
      {"/opt/homebrew/bin2:/usr/local/bin/", "/opt/homebrew/bin:/usr/local/bin:/opt/homebrew/bin2:/usr/local/bin/"},
      {"", "/opt/homebrew/bin:/usr/local/bin"},
  };
  for (const row& r : rows)
    EXPECT_EQ(search_path_with(r.path, {"/opt/homebrew/bin", "/usr/local/bin"}), r.completed)
        << r.path;
}

}  // namespace
}  // namespace vf
