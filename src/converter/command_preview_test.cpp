#include "converter/command_preview.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace vf {
namespace {

struct quote_case {
  std::string element;
  std::string quoted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const quote_case& c, std::ostream* os) { *os << testing::PrintToString(c.element); }

class ShellQuote : public testing::TestWithParam<quote_case> {};

TEST_P(ShellQuote, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(shell_quote(GetParam().element), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellQuote,
    testing::Values(quote_case{"--lines-per-slide", "--lines-per-slide"}, quote_case{"30", "30"},
                    quote_case{"ProPresenter", "ProPresenter"},
                    quote_case{"a_b@c%d+e=f:g,h.i/j-k", "a_b@c%d+e=f:g,h.i/j-k"},
                    quote_case{"Благодать", "'Благодать'"},
                    quote_case{"/Users/me/Application Support/out",
                               "'/Users/me/Application Support/out'"},
                    quote_case{"", "''"}, quote_case{"it's", "'it'\"'\"'s'"},
                    quote_case{"'", "''\"'\"''"}, quote_case{"~", "'~'"}, quote_case{"*", "'*'"},
                    quote_case{"$HOME", "'$HOME'"}, quote_case{"a\nb", "'a\nb'"},
                    quote_case{"\"x\"", "'\"x\"'"}));

TEST(CommandPreview, JoinsQuotedElementsAfterThePromptAndEndsWithTwoLineFeeds) {
  EXPECT_EQ(command_preview({"python3", "/b/s.py", "Благодать", "--lines-per-slide", ""}),
            "$ python3 /b/s.py 'Благодать' --lines-per-slide ''\n\n");
}

TEST(CommandPreview, APosixShellReadsBackTheSameVector) {
  const std::vector<std::string> argv{"printf",      "<%s>\\n", "it's", "",      "a  b",
                                      "$HOME",       "*",       "~",    "\"q\"", "Песня",
                                      "back\\slash", "`x`",     "a\nb", "!"};
  std::string preview = command_preview(argv);
  ASSERT_TRUE(preview.starts_with("$ ") && preview.ends_with("\n\n"));
  std::string line = preview.substr(2, preview.size() - 4);

  auto ran = system_process_launcher().run_captured({"/bin/sh", "-c", line});
  ASSERT_TRUE(ran) << ran.message();
  std::string expected;
  for (std::size_t i = 2; i < argv.size(); ++i) expected += "<" + argv[i] + ">\n";
  EXPECT_EQ(ran->out, expected) << ran->err;
}

}  // namespace
}  // namespace vf
