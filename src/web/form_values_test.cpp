#include "web/form_values.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vf {
namespace {

const std::string out_dir = "/base/output";

form_values with(std::function<void(form_values&)> change) {
  form_values f = default_form(out_dir);
  f.show_log = f.open_output = f.open_in_propresenter = f.emit_placeholder_prop = false;
  change(f);
  return f;
}

struct posted_case {
  const char* name;
  const char* body;
  form_values expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const posted_case& c, std::ostream* os) { *os << c.name; }

class PostedForm : public testing::TestWithParam<posted_case> {};

TEST_P(PostedForm, ReadsPairsAsPosted) {
  const auto& c = GetParam();
  auto pairs = parse_form_body(c.body);
  ASSERT_TRUE(pairs) << pairs.message();
  EXPECT_EQ(posted_form(*pairs, out_dir), c.expected) << c.body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostedForm,
    testing::Values(
        posted_case{"nothing_posted", "", with([](form_values&) {})},
        posted_case{"unknown_names_only", "x=1&y=2", with([](form_values&) {})},
        posted_case{
            "default_page_with_title",
            "presentation_title=&propresenter_app=ProPresenter&output_dir=%2Fbase%2Foutput"
            "&selection_mode=auto&lines_per_slide=2&max_line_length=30&show_log=on"
            "&open_output=on&open_in_propresenter=on&query=%D0%91%D0%BB%D0%B0%D0%B3&artist=",
            [] {
              form_values f = default_form(out_dir);
              f.query = "Благ";
              return f;
            }()},
        posted_case{
            "empty_texts_stay_empty",
            "output_dir=&lines_per_slide=&max_line_length=&selection_mode=&propresenter_app=",
            with([](form_values& f) {
              f.output_dir = f.lines_per_slide = f.max_line_length = "";
              f.selection_mode = f.propresenter_app = "";
            })},
        posted_case{"flags_need_exactly_on",
                    "show_log=ON&open_output=true&open_in_propresenter=1&emit_placeholder_prop=+on",
                    with([](form_values&) {})},
        posted_case{"first_value_counts", "query=A&query=B&show_log=off&show_log=on",
                    with([](form_values& f) { f.query = "A"; })},
        posted_case{"numbers_held_as_text", "lines_per_slide=abc&max_line_length=-1",
                    with([](form_values& f) {
                      f.lines_per_slide = "abc";
                      f.max_line_length = "-1";
                    })},
        posted_case{"plus_is_space_and_spaces_kept", "query=++a+b%20+&selection_mode=Manual",
                    with([](form_values& f) {
                      f.query = "  a b  ";
                      f.selection_mode = "Manual";
                    })},
        posted_case{"markup_kept_verbatim", "query=%22%3Cb%3E%26%27",
                    with([](form_values& f) { f.query = "\"<b>&'"; })},
        posted_case{"name_without_value_is_empty", "artist&query=x",
                    with([](form_values& f) { f.query = "x"; })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormBody, RefusesWhatNoBrowserPosts) {
  struct bad_case {
    const char* body;
    const char* message;
  };
  for (
      auto c :
      {bad_case{
           "query=%zz",
           "the form is not URL-encoded: a malformed percent escape or a character left unescaped"},
       bad_case{
           "query=A&artist=%4",
           "the form is not URL-encoded: a malformed percent escape or a character left unescaped"},
       bad_case{
           "query=\xD0\x9F",
           "the form is not URL-encoded: a malformed percent escape or a character left unescaped"},
       bad_case{"query=%FF", "the form's text is not valid UTF-8"},
       bad_case{"%C0%AF=x", "the form's text is not valid UTF-8"},         // overlong "/"
       bad_case{"query=%ED%A0%80", "the form's text is not valid UTF-8"},  // surrogate
       bad_case{"query=%D0", "the form's text is not valid UTF-8"}}) {     // cut short
    auto pairs = parse_form_body(c.body);
    ASSERT_FALSE(pairs) << c.body;
    EXPECT_EQ(pairs.message(), c.message) << c.body;
  }
  // Four-byte characters are text like any other.
  auto emoji = parse_form_body("query=%F0%9F%8E%B5");
  ASSERT_TRUE(emoji);
  EXPECT_EQ(emoji->at(0).second, "\xF0\x9F\x8E\xB5");
}

TEST(DefaultForm, HoldsTheDefaults) {
  form_values f = default_form(out_dir);
  EXPECT_EQ(f.query, "");
  EXPECT_EQ(f.output_dir, out_dir);
  EXPECT_EQ(f.lines_per_slide, "2");
  EXPECT_EQ(f.max_line_length, "30");
  EXPECT_EQ(f.selection_mode, "auto");
  EXPECT_EQ(f.propresenter_app, "ProPresenter");
  EXPECT_TRUE(f.show_log && f.open_output && f.open_in_propresenter);
  EXPECT_FALSE(f.emit_placeholder_prop);
}

TEST(FormBody, ReadsOnlyTheTextItIsGiven) {
  // Boost.URL 1.81's parse_query measures the text again up to a NUL: given a view into a longer
  // text it once took the last pair's value from beyond the view's end.
  const std::string whole = "query=a&artist=b";
  const std::string_view view = std::string_view(whole).substr(0, 14);  // "query=a&artist"
  auto pairs = parse_form_body(view);
  ASSERT_TRUE(pairs) << pairs.message();
  EXPECT_EQ(*pairs, (form_pairs{{"query", "a"}, {"artist", ""}}));

  // A raw NUL inside the body is a character left unescaped, not the body's end.
  EXPECT_FALSE(parse_form_body(std::string("query=a\0&artist=b", 17)));
  EXPECT_FALSE(parse_form_body(std::string("query=a&artist=b\0", 17)));
}

}  // namespace
}  // namespace vf
