#include "platform/folder_entries.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace vf {
namespace {

std::vector<std::string> entries_of(int fd, bool* whole = nullptr) {
  std::vector<std::string> names;
  const bool ok = for_each_entry(fd, [&](const char* name, bool) { names.emplace_back(name); });
  if (whole != nullptr) *whole = ok;
  std::sort(names.begin(), names.end());
  return names;
}

// Only the listing's own "." and ".." are left out; names that merely begin with dots are
// entries like any other.
TEST(FolderEntries, LeavesOutOnlyTheFoldersOwnDotAndDotDot) {
  test::temp_dir dir;
  for (const char* name : {"..x", "...", ".x", "x..", ".. "}) dir.write(name, "");
  unique_fd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  bool whole = false;
  EXPECT_EQ(entries_of(fd.get(), &whole),
            (std::vector<std::string>{".. ", "...", "..x", ".x", "x.."}));
  EXPECT_TRUE(whole);
}

// More names than one read of the listing holds: each is given once, and the end is the end.
TEST(FolderEntries, GivesEveryEntryOfAFolderLargerThanOneRead) {
  test::temp_dir dir;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    expected.push_back(std::string(60, 'n') + std::to_string(10000 + i));
    dir.write(expected.back(), "");
  }
  unique_fd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  bool whole = false;
  EXPECT_EQ(entries_of(fd.get(), &whole), expected);
  EXPECT_TRUE(whole);
}

// A descriptor that cannot be listed (not a folder, or none at all) is a listing that broke
// off, reported at once.
TEST(FolderEntries, ADescriptorThatCannotBeListedGivesFalse) {
  test::temp_dir dir;
  const auto file = dir.write("plain", "x");
  unique_fd plain(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(plain.valid());
  bool whole = true;
  EXPECT_TRUE(entries_of(plain.get(), &whole).empty());
  EXPECT_FALSE(whole);
  whole = true;
  EXPECT_TRUE(entries_of(-1, &whole).empty());
  EXPECT_FALSE(whole);
}

// A copy of a visitor calls the callable the visitor refers to, also when it is copied from a
// non-const visitor: it does not refer to the visitor it was copied from, which may be given
// another callable afterwards.
TEST(EntryVisitor, ACopyOfANonConstVisitorCallsTheSameCallable) {
  std::string called;
  const auto first = [&](const char* name, bool) { called += std::string("first:") + name; };
  const auto second = [&](const char* name, bool) { called += std::string("second:") + name; };
  entry_visitor visitor = first;
  entry_visitor copy(visitor);
  visitor = entry_visitor(second);
  copy("a", false);
  EXPECT_EQ(called, "first:a");
}

}  // namespace
}  // namespace vf
