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

// A Cyrillic title of 130 characters is 260 bytes: more than a folder takes (255 on Linux and
// macOS), the more so with WebKit's ".wkdownload" while the download is under way.
TEST(DownloadName, LongNamesFitTheFolderWithTheTemporarySuffixAndKeepTheirExtension) {
  test::temp_dir dir;
  const std::string folder = dir.path().string();
  std::string title;
  for (int i = 0; i < 130; ++i) title += "Б";
  const std::size_t limit = name_max(folder);
  ASSERT_GE(limit, 255u);

  struct expectation {
    std::string name;
    std::string ends_with;
  };
  const expectation cases[] = {
      {title + ".pro", ".pro"},
      {title, "Б"},
      {"a" + title + ".pro", ".pro"},  // an odd byte count: the cut falls inside a character
      {title + "." + std::string(300, 'x'), ""},  // an extension that alone leaves no room
  };
  for (const auto& c : cases) {
    const std::string path = free_path(folder, c.name, {});
    const std::string name = path.substr(folder.size() + 1);
    EXPECT_LE(name.size() + temporary_suffix_bytes, limit) << c.name;
    EXPECT_EQ(utf8_prefix(name, name.size()), name);
    EXPECT_EQ(name, utf8_prefix(c.name, name.size() - c.ends_with.size()) + c.ends_with)
        << "a prefix of the name and its extension: " << name;
    // The name can be made and written, with the suffix, in the folder.
    dir.write(name + ".wkdownload", "x");
  }

  // Numbered names are shortened as much more as their number needs.
  const std::string first = free_path(folder, title + ".pro", {});
  dir.write(first.substr(folder.size() + 1), "old");
  const std::string second = free_path(folder, title + ".pro", {});
  const std::string second_name = second.substr(folder.size() + 1);
  EXPECT_LE(second_name.size() + temporary_suffix_bytes, limit);
  EXPECT_NE(second, first);
  EXPECT_NE(second_name.find(" (1).pro"), std::string::npos) << second_name;
  dir.write(second_name + ".wkdownload", "x");
}

TEST(DownloadName, CutsAtCharacterBoundaries) {
  const std::string word = "аб€😀";  // two, two, three and four bytes
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""},   {1, ""},    {2, "а"},    {3, "а"},     {4, "аб"},
      {6, "аб"}, {7, "аб€"}, {10, "аб€"}, {11, "аб€😀"}, {50, "аб€😀"}};
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(utf8_prefix(word, bytes), expected) << bytes;
  EXPECT_EQ(fitted_name("Благодать", " (2)", ".pro", 16), "Благ (2).pro");
  EXPECT_EQ(fitted_name("Благодать", "", ".pro", 100), "Благодать.pro");
}

}  // namespace
}  // namespace vf::window
