#include "files/list_output_files.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>

#include "platform/stat_time.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"

namespace vf {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr std::time_t base_time = 1700000000;

void set_mtime(const fs::path& p, std::time_t sec, long nsec = 0) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class OutputFolder : public testing::Test {
 protected:
  fs::path add(const std::string& name, std::time_t sec, std::size_t size = 0, long nsec = 0) {
    auto p = dir_.write(name, std::string(size, 'x'));
    set_mtime(p, sec, nsec);
    return p;
  }
  fs::path add_folder(const std::string& name, std::time_t sec) {
    fs::create_directory(dir() / name);
    set_mtime(dir() / name, sec);
    return dir() / name;
  }
  const fs::path& dir() const { return dir_.path(); }

  static std::vector<std::string> names(const std::vector<file_entry>& files) {
    std::vector<std::string> n;
    for (const auto& f : files) n.push_back(f.name);
    return n;
  }
  // The folder's entries in the order the listing yields them.
  std::vector<std::string> listing_order() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir())) n.push_back(e.path().filename());
    return n;
  }

 private:
  test::temp_dir dir_;
};

TEST_F(OutputFolder, NothingToListGivesTheEmptyList) {
  EXPECT_THAT(list_output_files(dir()), IsEmpty());
  EXPECT_THAT(list_output_files(dir() / "missing"), IsEmpty());
  add("plain", base_time);
  EXPECT_THAT(list_output_files(dir() / "plain"), IsEmpty());
}

TEST_F(OutputFolder, GivesTheTwentyNewestNewestFirst) {
  // Names run against time, so an order by name would show.
  for (int i = 0; i < 25; ++i) add("f" + std::to_string(100 + i), base_time + 100 - i);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back("f" + std::to_string(100 + i));
  EXPECT_THAT(names(list_output_files(dir())), ElementsAreArray(expected));
}

TEST_F(OutputFolder, OrdersBySubSecondTimes) {
  add("older", base_time, 0, 100'000'000);
  add("newer", base_time, 0, 900'000'000);
  EXPECT_THAT(names(list_output_files(dir())), ElementsAre("newer", "older"));
}

TEST_F(OutputFolder, EqualTimesKeepTheListingOrder) {
  for (int i = 0; i < 25; ++i) add("same" + std::to_string(i), base_time);
  add("newest", base_time + 1);
  add("oldest", base_time - 1);
  std::vector<std::string> expected{"newest"};
  for (const auto& n : listing_order())
    if (n.starts_with("same") && expected.size() < 20) expected.push_back(n);
  EXPECT_THAT(names(list_output_files(dir())), ElementsAreArray(expected));
}

TEST_F(OutputFolder, FoldersNeverCountAgainstTheTwenty) {
  for (int i = 0; i < 20; ++i) add("f" + std::to_string(i), base_time + i);
  for (int i = 0; i < 3; ++i) add_folder("newer-folder" + std::to_string(i), base_time + 1000);
  test::temp_dir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), dir() / "link-to-folder");
  add("newer-folder0/nested.pro", base_time + 2000);
  set_mtime(dir() / "newer-folder0", base_time + 1000);

  auto files = names(list_output_files(dir()));
  EXPECT_EQ(files.size(), 20u);
  EXPECT_EQ(files.front(), "f19");
  EXPECT_EQ(files.back(), "f0");
}

TEST_F(OutputFolder, UnreadableEntriesAreSkippedAndDoNotCount) {
  for (int i = 0; i < 20; ++i) add("f" + std::to_string(i), base_time + i);
  fs::create_symlink(dir() / "nowhere", dir() / "dangling");
  fs::create_symlink(dir() / "loop-b", dir() / "loop-a");
  fs::create_symlink(dir() / "loop-a", dir() / "loop-b");
  auto files = names(list_output_files(dir()));
  EXPECT_EQ(files.size(), 20u);
  EXPECT_EQ(files.front(), "f19");
  EXPECT_EQ(files.back(), "f0");
}

TEST_F(OutputFolder, LinkToAFileShowsTheLinksNameWithTheTargetsSizeAndTime) {
  test::temp_dir elsewhere;
  auto target = elsewhere.write("target.pro", std::string(1536, 'x'));
  set_mtime(target, base_time + 50);
  fs::create_symlink(target, dir() / "link.pro");
  set_mtime(dir() / "link.pro", base_time - 1000);  // the link's own time is not the one shown
  add("plain.pro", base_time, 1024);

  test::in_time_zone utc("UTC0");  // times are shown in UTC
  EXPECT_THAT(list_output_files(dir()),
              ElementsAre(file_entry{"link.pro", "1.5", "2023-11-14 22:14"},
                          file_entry{"plain.pro", "1.0", "2023-11-14 22:13"}));
}

// An entry that is a file when the folder is read and a folder when its status is read again
// is skipped, never listed with the folder's status. A link is turned between a file and a
// folder as fast as it goes while the folder, large enough that the two reads lie apart, is
// listed again and again, until the link has been listed as a file and has turned often enough
// (a loaded machine may leave either thread waiting for a while).
TEST_F(OutputFolder, AnEntryThatTurnsIntoAFolderIsNotListedAsOne) {
  for (int i = 0; i < 2000; ++i) add("f" + std::to_string(i), base_time - 1000 - i);
  test::temp_dir elsewhere;
  const auto file = elsewhere.write("file", std::string(1536, 'x'));
  fs::create_directory(elsewhere.path() / "folder");
  fs::create_symlink(file, elsewhere.path() / "to-file");
  fs::create_symlink(elsewhere.path() / "folder", elsewhere.path() / "to-folder");
  fs::create_symlink(file, dir() / "flip");
  set_mtime(file, base_time);
  std::atomic<bool> done{false};
  std::atomic<int> turns{0};
  std::thread flipper([&] {
    for (bool to_folder = true; !done.load(); to_folder = !to_folder, ++turns) {
      // A link made beside it and renamed over it: the name is always there, now one, now the other.
      const auto fresh = elsewhere.path() / "fresh";
      std::error_code ec;
      fs::remove(fresh, ec);
      fs::create_symlink(to_folder ? elsewhere.path() / "folder" : file, fresh, ec);
      fs::rename(fresh, dir() / "flip", ec);
    }
  });
  int listed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  for (int round = 0; round < 300 || listed == 0 || turns.load() < 1000; ++round) {
    if (std::chrono::steady_clock::now() > deadline) break;
    for (const auto& f : list_output_files(dir())) {
      if (f.name != "flip") continue;
      ++listed;
      EXPECT_EQ(f.size, "1.5") << "listed with a folder's status";
    }
  }
  done = true;
  flipper.join();
  EXPECT_GT(listed, 0) << "the link was never a file when listed";
  EXPECT_GE(turns.load(), 1000) << "the link turned only " << turns.load() << " times in 40 s";
}

TEST_F(OutputFolder, NamesBeginningWithADotAreListed) {
  add(".DS_Store", base_time);
  add(".hidden.pro", base_time + 1);
  add("..x", base_time + 2);
  add("...", base_time + 3);
  EXPECT_THAT(names(list_output_files(dir())), ElementsAre("...", "..x", ".hidden.pro", ".DS_Store"));
}

// A file whose time has no place in the calendar (set on tmpfs, which keeps any 64-bit time;
// reached through a link) is left out, as an unreadable entry is; the rest are listed.
TEST_F(OutputFolder, AFileWithATimeOutsideTheCalendarIsLeftOut) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const fs::path target = shm / ("vf-far-list-" + std::to_string(::getpid()));
  { std::ofstream(target) << "far"; }
  set_mtime(target, 100000000000000000);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  if (modification_time(st).tv_sec != 100000000000000000) {
    fs::remove(target);
    GTEST_SKIP() << "/dev/shm does not keep that time";
  }
  fs::create_symlink(target, dir() / "far.pro");
  add("near.pro", base_time);
  EXPECT_THAT(names(list_output_files(dir())), ElementsAre("near.pro"));
  fs::remove(target);
}

}  // namespace
}  // namespace vf
