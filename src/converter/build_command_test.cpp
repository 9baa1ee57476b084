#include "converter/build_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.hpp"

namespace vf {
namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

struct converter_folder {
  test::temp_dir dir;
  settings cfg;

  converter_folder() {
    cfg.CONVERTER_INTERPRETER = "python3";
    cfg.BASE_DIR = dir.path();
    cfg.OUTPUT_DIR = dir.path() / "output";
    cfg.SCRIPT_PATH = dir.path() / "versefold_propresenter_mvp.py";
  }
  std::string script() const { return cfg.SCRIPT_PATH.string(); }
  std::string output() const { return cfg.OUTPUT_DIR.string(); }
};

// The form of the page of GET "/" posted unchanged, with `query` typed in.
form_values default_page(std::string query, const std::string& output_dir) {
  form_values f = default_form(output_dir);
  f.query = std::move(query);
  return f;
}

// The form with everything optional off or empty.
form_values bare(std::string query) {
  form_values f = default_form("");
  f.query = std::move(query);
  f.show_log = f.open_output = f.open_in_propresenter = f.emit_placeholder_prop = false;
  return f;
}

struct command_case {
  const char* name;
  std::function<form_values(const std::string& output_dir)> form;
  strings after_script;  // the elements after the interpreter and the script
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

class BuildCommand : public testing::TestWithParam<command_case> {};

TEST_P(BuildCommand, GivesTheVector) {
  converter_folder c;
  c.dir.write("versefold_propresenter_mvp.py", "");
  const auto& tc = GetParam();
  auto argv = build_command(c.cfg, tc.form(c.output()));
  ASSERT_TRUE(argv) << argv.message();
  strings expected{"python3", c.script()};
  for (auto e : tc.after_script) expected.push_back(e == "<out>" ? c.output() : e);
  EXPECT_EQ(*argv, expected);
}

const std::string zwsp = "\u200B";

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildCommand,
    testing::Values(
        command_case{"default_page_gives_13",
                     [](const std::string& out) { return default_page("Благодать", out); },
                     {"Благодать", "--output-dir", "<out>", "--lines-per-slide", "2",
                      "--max-line-length", "30", "--open-output", "--open-in-propresenter",
                      "--propresenter-app", "ProPresenter"}},
        command_case{"shortest_gives_7",
                     [](const std::string&) { return bare("Song"); },
                     {"Song", "--lines-per-slide", "2", "--max-line-length", "30"}},
        command_case{"longest_gives_19",
                     [](const std::string& out) {
                       form_values f = default_page("Song", out);
                       f.artist = "Artist";
                       f.presentation_title = "Deck";
                       f.selection_mode = "manual";
                       f.emit_placeholder_prop = true;
                       f.propresenter_app = "ProPresenter 7";
                       return f;
                     },
                     {"Song", "--artist", "Artist", "--presentation-title", "Deck",
                      "--manual-song-selection", "--output-dir", "<out>", "--lines-per-slide", "2",
                      "--max-line-length", "30", "--open-output", "--open-in-propresenter",
                      "--propresenter-app", "ProPresenter 7", "--emit-placeholder-prop"}},
        command_case{"ends_trimmed_inside_kept",
                     [](const std::string&) {
                       form_values f = bare(" \tМоя  песня\u3000");
                       f.artist = "\u00a0Иван  Петров ";
                       f.presentation_title = " A  B ";
                       f.output_dir = "  rel/out  dir \n";
                       f.open_in_propresenter = true;
                       f.propresenter_app = " Pro  Presenter ";
                       return f;
                     },
                     {"Моя  песня", "--artist", "Иван  Петров", "--presentation-title", "A  B",
                      "--output-dir", "rel/out  dir", "--lines-per-slide", "2", "--max-line-length",
                      "30", "--open-in-propresenter", "--propresenter-app", "Pro  Presenter"}},
        command_case{"zero_width_space_title_passes",
                     [](const std::string&) { return bare(zwsp); },
                     {zwsp, "--lines-per-slide", "2", "--max-line-length", "30"}},
        command_case{"blank_artist_and_title_dropped",
                     [](const std::string&) {
                       form_values f = bare("Song");
                       f.artist = "   ";
                       f.presentation_title = "\t";
                       f.output_dir = " ";
                       return f;
                     },
                     {"Song", "--lines-per-slide", "2", "--max-line-length", "30"}},
        command_case{"manual_only_exactly",
                     [](const std::string&) {
                       form_values f = bare("Song");
                       f.selection_mode = " manual";
                       return f;
                     },
                     {"Song", "--lines-per-slide", "2", "--max-line-length", "30"}},
        command_case{"manual_case_matters",
                     [](const std::string&) {
                       form_values f = bare("Song");
                       f.selection_mode = "Manual";
                       return f;
                     },
                     {"Song", "--lines-per-slide", "2", "--max-line-length", "30"}},
        command_case{"app_name_needs_open_in_propresenter",
                     [](const std::string&) {
                       form_values f = bare("Song");
                       f.propresenter_app = "ProPresenter";
                       return f;
                     },
                     {"Song", "--lines-per-slide", "2", "--max-line-length", "30"}},
        command_case{"blank_app_name_gives_the_flag_alone",
                     [](const std::string&) {
                       form_values f = bare("Song");
                       f.open_in_propresenter = true;
                       f.propresenter_app = " \u2003";
                       return f;
                     },
                     {"Song", "--lines-per-slide", "2", "--max-line-length", "30",
                      "--open-in-propresenter"}},
        command_case{"numbers_pass_untouched",
                     [](const std::string&) {
                       form_values f = bare("Song");
                       f.lines_per_slide = "";
                       f.max_line_length = " 30 ";
                       return f;
                     },
                     {"Song", "--lines-per-slide", "", "--max-line-length", " 30 "}},
        command_case{"title_beginning_with_a_hyphen",
                     [](const std::string&) { return bare("--help"); },
                     {"--help", "--lines-per-slide", "2", "--max-line-length", "30"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct refusal_case {
  const char* name;
  const char* query;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class BlankTitle : public testing::TestWithParam<refusal_case> {};

TEST_P(BlankTitle, IsRefused) {
  converter_folder c;
  c.dir.write("versefold_propresenter_mvp.py", "");
  auto argv = build_command(c.cfg, bare(GetParam().query));
  ASSERT_FALSE(argv);
  EXPECT_EQ(argv.message(), "Укажи название песни");
}

INSTANTIATE_TEST_SUITE_P(Cases, BlankTitle,
                         testing::Values(refusal_case{"empty", ""}, refusal_case{"spaces", "   "},
                                         refusal_case{"tabs_and_lines", "\t\n\r\v\f"},
                                         refusal_case{"no_break", "\u00a0\u202f"},
                                         refusal_case{"ideographic", "\u3000"},
                                         refusal_case{"separators", "\u2028\u2029\u0085\x1f"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuildCommandScript, MissingScriptIsReportedBeforeTheEmptyTitle) {
  converter_folder c;
  auto argv = build_command(c.cfg, bare(""));
  ASSERT_FALSE(argv);
  EXPECT_EQ(argv.message(), "Не найден скрипт: " + c.script());
}

TEST(BuildCommandScript, LinksAreFollowedAndAnyEntryCounts) {
  converter_folder c;
  const form_values f = bare("Song");

  fs::create_symlink(c.dir.path() / "gone.py", c.cfg.SCRIPT_PATH);
  EXPECT_FALSE(build_command(c.cfg, f)) << "a link to nothing";

  c.dir.write("gone.py", "");
  EXPECT_TRUE(build_command(c.cfg, f)) << "a link to a file";

  fs::remove(c.cfg.SCRIPT_PATH);
  fs::create_directory(c.cfg.SCRIPT_PATH);
  EXPECT_TRUE(build_command(c.cfg, f)) << "a directory";
}

TEST(BuildCommandScript, APathThatCannotBeExaminedCountsAsMissing) {
  converter_folder c;
  // A link to itself cannot be resolved (ELOOP).
  fs::create_symlink(c.cfg.SCRIPT_PATH.filename(), c.cfg.SCRIPT_PATH);
  auto argv = build_command(c.cfg, bare("Song"));
  ASSERT_FALSE(argv);
  EXPECT_EQ(argv.message(), "Не найден скрипт: " + c.script());
}

}  // namespace
}  // namespace vf
