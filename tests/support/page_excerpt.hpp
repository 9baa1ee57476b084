#pragma once
// Assertions on a whole page that say what differs with a short excerpt of it, never the whole
// page: a page is tens of kilobytes, and a failure should fit on a screen.
//
//   EXPECT_TRUE(page_has(reply->body, "<div class=\"logs\">…</div>"));
//   EXPECT_TRUE(page_lacks(reply->body, "class=\"flash\""));
//   ASSERT_TRUE(log) << excerpt(reply->body);

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vf::test {

namespace page_excerpt_detail {

inline bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Moves `at` back to the start of the UTF-8 sequence it falls in, so that a cut splits no letter.
inline std::size_t char_start(std::string_view s, std::size_t at) {
  while (at > 0 && at < s.size() && continuation(s[at])) --at;
  return std::min(at, s.size());
}

// s[from, to) cut at letters, marked with "…" where it does not reach the ends of s.
inline std::string cut(std::string_view s, std::size_t from, std::size_t to) {
  from = char_start(s, from);
  to = char_start(s, std::min(to, s.size()));
  std::string out = from > 0 ? "…" : "";
  out += s.substr(from, to - from);
  if (to < s.size()) out += "…";
  return out;
}

constexpr std::size_t context = 120;

}  // namespace page_excerpt_detail

// The start of a page and its size, for a message that needs some of it.
inline std::string excerpt(std::string_view page) {
  return "the page (" + std::to_string(page.size()) + " bytes) begins " +
         page_excerpt_detail::cut(page, 0, 2 * page_excerpt_detail::context);
}

// Success when `page` holds `text`; otherwise the longest start of `text` that the page holds and
// what follows it there, which is where the page differs.
inline testing::AssertionResult page_has(std::string_view page, std::string_view text) {
  using namespace page_excerpt_detail;
  if (page.find(text) != std::string_view::npos) return testing::AssertionSuccess();
  // Every start shorter than one that is found is found too: the longest is a binary search.
  std::size_t found = 0, missing = text.size();
  while (missing - found > 1) {
    const std::size_t mid = found + (missing - found) / 2;
    (page.find(text.substr(0, mid)) != std::string_view::npos ? found : missing) = mid;
  }
  auto failure = testing::AssertionFailure();
  failure << "the page (" << page.size() << " bytes) lacks \"" << cut(text, 0, 2 * context) << "\"";
  if (found == 0) return failure << "; none of it is there, and " << excerpt(page);
  const std::size_t at = page.find(text.substr(0, found));
  const std::size_t split = char_start(page, at + found);
  std::string around = cut(page, split > context ? split - context : 0, split + context);
  // The mark goes where the page stops matching: as far from the excerpt's end as `split` is
  // from the end of what it shows.
  const std::size_t shown_end = char_start(page, std::min(split + context, page.size()));
  const std::size_t tail =
      (shown_end - split) + (shown_end < page.size() ? std::string_view("…").size() : 0);
  around.insert(around.size() - tail, "⟦here⟧");
  return failure << "\n  the page has its first " << found << " bytes, then differs: \"" << around
                 << "\"";
}

// Success when `page` does not hold `text`; otherwise where it does, with the text around it.
inline testing::AssertionResult page_lacks(std::string_view page, std::string_view text) {
  using namespace page_excerpt_detail;
  const std::size_t at = page.find(text);
  if (at == std::string_view::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the page (" << page.size() << " bytes) has \"" << cut(text, 0, 2 * context)
         << "\" at byte " << at << ": \""
         << cut(page, at > context ? at - context : 0, at + text.size() + context) << "\"";
}

}  // namespace vf::test
