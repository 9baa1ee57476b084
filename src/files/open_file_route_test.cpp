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

// Records what would have been run; answers with how the opener stood when the route stopped
// waiting for it (an exit code, or nothing while it still runs) or with a refusal. The opener
// is waited for to its end (run_inherited) only on macOS, and for a while elsewhere.
class fake_launcher : public process_launcher {
 public:
  std::vector<std::vector<std::string>> runs;
  std::optional<int> ended = 0;
  std::optional<refusal> refuse;

  result<run_ending> run_captured_into(const std::vector<std::string>& argv, output_sink&,
                                       output_sink&, std::size_t) override {
    ADD_FAILURE() << "the opener's output is not to be captured: " << argv.at(0);
    return refusal{"unexpected"};
  }
  result<int> run_inherited(const std::vector<std::string>& argv) override {
#if !defined(__APPLE__)
    ADD_FAILURE() << "the opener is not to be waited for to its end here: " << argv.at(0);
#endif
    runs.push_back(argv);
    if (refuse) return *refuse;
    return ended.value_or(0);
  }
  result<void> start_detached(const std::vector<std::string>& argv, child_streams) override {
    ADD_FAILURE() << "the opener is to be waited for: " << argv.at(0);
    return refusal{"unexpected"};
  }
  result<std::optional<int>> run_inherited_within(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds most) override {
#if defined(__APPLE__)
    ADD_FAILURE() << "the opener is to be waited for to its end on macOS: " << argv.at(0);
#endif
    EXPECT_EQ(most, desktop_opener_wait);
    runs.push_back(argv);
    if (refuse) return *refuse;
    return ended;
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

// What the flash says by how the opener stood when the route stopped waiting for it. The
// exit codes are the opener's own: xdg-open's 2 (no such file), 3 (no tool for the type) and 4
// (the action failed), or macOS open's 1 for every failure.
TEST_F(OpenFile, AnOpenerThatFailedIsShownAsAFailureWithItsReason) {
  const std::string no_app_file =
      "на компьютере нет программы, которая открывает файлы такого типа. Установите её или "
      "сохраните файл ссылкой «Скачать».";
  const std::string no_app_folder =
      "на компьютере нет программы, которая показывает папки. Откройте её сами в папке "
      "результата.";
  struct opener_case {
    std::optional<int> ended;
    const char* name;
    std::string message;
  };
#if defined(__APPLE__)
  const int no_application = 1;
  const opener_case cases[] = {
      {0, "a.pro", "Открываю: a.pro"},
      {std::nullopt, "a.pro", "Открываю: a.pro"},
      {no_application, "a.pro", "Не удалось открыть a.pro: " + no_app_file},
      {no_application, "sub", "Не удалось открыть sub: " + no_app_folder},
      {-9, "a.pro",
       "Не удалось открыть a.pro: программа, которая открывает файлы на этом компьютере "
       "(«open»), была прервана сигналом 9."},
  };
  cfg_.DESKTOP_OPENER = "open";
#else
  const opener_case cases[] = {
      {0, "a.pro", "Открываю: a.pro"},
      {std::nullopt, "a.pro", "Открываю: a.pro"},
      {3, "a.pro", "Не удалось открыть a.pro: " + no_app_file},
      {4, "a b.pro", "Не удалось открыть a b.pro: " + no_app_file},
      {3, "sub", "Не удалось открыть sub: " + no_app_folder},
      {2, "a.pro", "Не удалось открыть a.pro: его уже нет в папке результата."},
      {2, "sub", "Не удалось открыть sub: её уже нет в папке результата."},
      {1, "a.pro",
       "Не удалось открыть a.pro: программа, которая открывает файлы на этом компьютере "
       "(«xdg-open»), завершилась с ошибкой, код 1."},
      {-9, "a.pro",
       "Не удалось открыть a.pro: программа, которая открывает файлы на этом компьютере "
       "(«xdg-open»), была прервана сигналом 9."},
  };
#endif
  for (const auto& c : cases) {
    launcher_.ended = c.ended;
    flash_queue flashes("key");
    const response res = open_file(cfg_, launcher_, route_table(), c.name, flashes);
    EXPECT_EQ(res.status, 302) << c.name;
    EXPECT_EQ(res.header("Location"), "/") << c.name;
    EXPECT_THAT(flashes.pending(), ElementsAre(c.message))
        << c.name << " with " << c.ended.value_or(999);
  }
}

TEST_F(OpenFile, AnOpenerThatCannotStartQueuesNothing) {
  launcher_.refuse = refusal{"No such file or directory"};
  EXPECT_THROW(open_file(cfg_, launcher_, route_table(), "a.pro", flashes_), std::runtime_error);
  EXPECT_THAT(flashes_.pending(), IsEmpty());
  EXPECT_FALSE(flashes_.set_cookie());
}

}  // namespace
}  // namespace vf
