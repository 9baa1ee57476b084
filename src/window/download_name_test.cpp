#include "window/download_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace vf::window {
namespace {

TEST(DownloadName, NumbersBeforeTheExtensionAndNeverOverwrites) {
  test::temp_dir dir;
  const std::string folder = dir.path().string();
  EXPECT_EQ(free_path(folder, "song.pro", {}), folder + "/song.pro");
  dir.write("song.pro", "old");
  EXPECT_EQ(free_path(folder, "song.pro", {}), folder + "/song (1).pro");
  dir.write("song (1).pro", "old");
  EXPECT_EQ(free_path(folder, "song.pro", {folder + "/song (2).pro"}), folder + "/song (3).pro");
}

TEST(DownloadName, NamesWithoutAnExtensionAndHiddenNames) {
  test::temp_dir dir;
  const std::string folder = dir.path().string();
  dir.write("README", "");
  dir.write(".profile", "");
  EXPECT_EQ(free_path(folder, "README", {}), folder + "/README (1)");
  EXPECT_EQ(free_path(folder, ".profile", {}), folder + "/.profile (1)");
}

TEST(DownloadName, ABrokenSymbolicLinkCountsAsTaken) {
  test::temp_dir dir;
  const std::string folder = dir.path().string();
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "song.pro");
  EXPECT_EQ(free_path(folder, "song.pro", {}), folder + "/song (1).pro");
}

TEST(DownloadName, SuggestedNamesStayInTheFolder) {
  EXPECT_EQ(plain_file_name("../../etc/passwd"), ".._.._etc_passwd");
  EXPECT_EQ(plain_file_name(""), "download");
  EXPECT_EQ(plain_file_name(".."), "download");
  EXPECT_EQ(plain_file_name("Благодать.pro"), "Благодать.pro");
}

}  // namespace
}  // namespace vf::window
