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

TEST(FormBody, ReadsBodiesAsTheUrlStandardDoes) {
  struct read_case {
    std::string body;
    form_pairs pairs;
  };
  const read_case cases[] = {
      // Escapes that are not two hex digits stay as they stand, the "%" included.
      {"query=%zz", {{"query", "%zz"}}},
      {"query=A&artist=%4", {{"query", "A"}, {"artist", "%4"}}},
      {"q=100%&r=%%41%2", {{"q", "100%"}, {"r", "%A%2"}}},
      {"q=%+41", {{"q", "% 41"}}},
      {"q=%2b%2B+", {{"q", "++ "}}},
      // Bytes a browser leaves unescaped, or another client sends raw, are taken as they are.
      {"query=\xD0\x9F\xD0\xB5\xD1\x81", {{"query", "Пес"}}},
      {"query=a b\"<[|]>`{}^\\~", {{"query", "a b\"<[|]>`{}^\\~"}}},
      // Only the first "=" splits; empty pieces drop out; a lone name has an empty value.
      {"a=b=c", {{"a", "b=c"}}},
      {"&&a=1&&b&=&", {{"a", "1"}, {"b", ""}, {"", ""}}},
      {"=x", {{"", "x"}}},
      // A NUL, raw or escaped, is not the body's end: it is read as U+FFFD.
      {std::string("query=a\0b&artist=%00", 20), {{"query", "a\uFFFDb"}, {"artist", "\uFFFD"}}},
      // Four-byte characters are text like any other.
      {"query=%F0%9F%8E%B5", {{"query", "\xF0\x9F\x8E\xB5"}}},
  };
  for (const auto& c : cases) {
    auto pairs = parse_form_body(c.body);
    ASSERT_TRUE(pairs) << c.body << ": " << pairs.message();
    EXPECT_EQ(*pairs, c.pairs) << c.body;
  }
}

TEST(FormBody, RefusesTextThatIsNotUtf8) {
  for (const char* body : {
           "query=%FF",
           "%C0%AF=x",          // overlong "/"
           "query=%ED%A0%80",   // surrogate
           "query=%D0",         // cut short
           "query=\xD0",        // cut short, raw
           "a=1&query=\xFF+x",  // raw, after a good pair
       }) {
    auto pairs = parse_form_body(body);
    ASSERT_FALSE(pairs) << body;
    EXPECT_EQ(pairs.message(), "the form's text is not valid UTF-8") << body;
  }
}

TEST(FormBody, TakesOnlyUrlEncodedContentTypes) {
  const struct {
    std::optional<std::string_view> type;
    bool taken;
  } cases[] = {
      {std::nullopt, true},
      {"application/x-www-form-urlencoded", true},
      {"Application/X-WWW-Form-URLEncoded", true},
      {"application/x-www-form-urlencoded;charset=UTF-8", true},
      {"application/x-www-form-urlencoded ; charset=utf-8", true},
      {"multipart/form-data; boundary=x", false},
      {"text/plain", false},
      {"application/json", false},
      {"application/x-www-form-urlencodedx", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_form_body_type(c.type), c.taken) << c.type.value_or("(none)");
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

  // A raw NUL inside the body belongs to its pair (as U+FFFD), and is not the body's end.
  auto with_nul = parse_form_body(std::string("query=a\0&artist=b", 17));
  ASSERT_TRUE(with_nul);
  EXPECT_EQ(*with_nul, (form_pairs{{"query", "a\uFFFD"}, {"artist", "b"}}));
}

}  // namespace
}  // namespace vf
