#pragma once
// Reading text back out of the page's HTML. Header-only, so the fuzz targets can use it as
// well as the tests.

#include <string>
#include <string_view>
#include <utility>

namespace vf::test {

// The text with the page's character references (&amp; &lt; &gt; &quot; &apos; &#39;) replaced.
inline std::string html_unescape(std::string_view s) {
  const std::pair<std::string_view, char> refs[] = {{"&lt;", '<'},   {"&gt;", '>'},
                                                    {"&quot;", '"'}, {"&apos;", '\''},
                                                    {"&#39;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [ref, c] : refs) {
      if (s.compare(i, ref.size(), ref) == 0) {
        out += c;
        i += ref.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

}  // namespace vf::test
