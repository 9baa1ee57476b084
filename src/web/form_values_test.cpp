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
  EXPECT_EQ(posted_form(parse_form_body(c.body), out_dir), c.expected) << c.body;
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

}  // namespace
}  // namespace vf
