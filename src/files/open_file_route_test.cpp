#include "files/open_file_route.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "app/route_table.hpp"
#include "support/temp_dir.hpp"

namespace vf {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// Records what would have been run; answers with a status or a refusal. The opener is waited
// for (run_inherited) only on macOS, and started with the program's own streams elsewhere.
class fake_launcher : public process_launcher {
 public:
  std::vector<std::vector<std::string>> runs;
  int status = 0;
  std::optional<refusal> refuse;

  result<run_ending> run_captured_into(const std::vector<std::string>& argv, output_sink&,
                                       output_sink&, std::size_t) override {
    ADD_FAILURE() << "the opener's output is not to be captured: " << argv.at(0);
    return refusal{"unexpected"};
  }
  result<int> run_inherited(const std::vector<std::string>& argv) override {
#if !defined(__APPLE__)
    ADD_FAILURE() << "the opener is not to be waited for here: " << argv.at(0);
#endif
    runs.push_back(argv);
    if (refuse) return *refuse;
    return status;
  }
  result<void> start_detached(const std::vector<std::string>& argv,
                              child_streams streams) override {
#if defined(__APPLE__)
    ADD_FAILURE() << "the opener is to be waited for on macOS: " << argv.at(0);
#endif
    EXPECT_EQ(streams, child_streams::inherited) << "the opener's output goes to our own";
    runs.push_back(argv);
    if (refuse) return *refuse;
    return {};
  }
};

class OpenFile : public testing::Test {
 protected:
  OpenFile() {
    cfg_.OUTPUT_DIR = root_.path() / "output";
    cfg_.DESKTOP_OPENER = "xdg-open";
    root_.write("output/a.pro", "a");
    root_.write("output/a b.pro", "ab");
    root_.write("output/sub/inner.pro", "inner");
    root_.write("outside.pro", "outside");
    fs::create_symlink(root_.path() / "nowhere", out() / "dangling");
    fs::create_directory_symlink(root_.path(), out() / "link-to-folder");
  }
  fs::path out() const { return cfg_.OUTPUT_DIR; }
  void root_write(const std::string& relative) { root_.write(relative, "x"); }

  settings cfg_;
  fake_launcher launcher_;
  flash_queue flashes_{"key"};

 private:
  test::temp_dir root_;
};

TEST_F(OpenFile, OpensWhatExistsAndReportsTheNameAsRequested) {
  const struct {
    const char* name;
    fs::path opened;  // empty: nothing is run
    const char* message;
  } cases[] = {
      {"a.pro", out() / "a.pro", "Открываю: a.pro"},
      {"a b.pro", out() / "a b.pro", "Открываю: a b.pro"},
      {"sub", out() / "sub", "Открываю: sub"},
      {"sub/inner.pro", out() / "sub/inner.pro", "Открываю: sub/inner.pro"},
      {"sub/../a.pro", out() / "a.pro", "Открываю: sub/../a.pro"},
      {"link-to-folder", out() / "link-to-folder", "Открываю: link-to-folder"},
      {"missing.pro", {}, "Файл не найден"},
      {"dangling", {}, "Файл не найден"},
      {"../outside.pro", {}, "Файл не найден"},
      {"/etc", {}, "Файл не найден"},
  };
  for (const auto& c : cases) {
    launcher_.runs.clear();
    flash_queue flashes("key");
    const response res = open_file(cfg_, launcher_, route_table(), c.name, flashes);
    EXPECT_EQ(res.status, 302) << c.name;
    EXPECT_EQ(res.header("Location"), "/") << c.name;
    EXPECT_THAT(flashes.pending(), ElementsAre(c.message)) << c.name;
    if (c.opened.empty())
      EXPECT_THAT(launcher_.runs, IsEmpty()) << c.name;
    else
      EXPECT_THAT(launcher_.runs, ElementsAre(ElementsAre("xdg-open", c.opened.string())))
          << c.name;
  }
}

TEST_F(OpenFile, ANameThatIsNotUtf8OpensItsEntryAndShowsWithReplacements) {
  root_write("output/a\xFF.pro");
  flash_queue flashes("key");
  const response res = open_file(cfg_, launcher_, route_table(), "a\xFF.pro", flashes);
  EXPECT_EQ(res.status, 302);
  EXPECT_THAT(flashes.pending(), ElementsAre("Открываю: a\uFFFD.pro"));
  EXPECT_THAT(launcher_.runs, ElementsAre(ElementsAre("xdg-open", (out() / "a\xFF.pro").string())));
}

TEST_F(OpenFile, AFailingOpenerStillCountsAsOpening) {
  launcher_.status = 1;
  const response res = open_file(cfg_, launcher_, route_table(), "a.pro", flashes_);
  EXPECT_EQ(res.status, 302);
  EXPECT_THAT(flashes_.pending(), ElementsAre("Открываю: a.pro"));
}

TEST_F(OpenFile, AnOpenerThatCannotStartQueuesNothing) {
  launcher_.refuse = refusal{"No such file or directory"};
  EXPECT_THROW(open_file(cfg_, launcher_, route_table(), "a.pro", flashes_), std::runtime_error);
  EXPECT_THAT(flashes_.pending(), IsEmpty());
  EXPECT_FALSE(flashes_.set_cookie());
}

}  // namespace
}  // namespace vf
