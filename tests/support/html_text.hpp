#pragma once
// Writing text as the page escapes it, and reading it back out of the page's HTML. Header-only, so
// the fuzz targets can use it as well as the tests.

#include <string>
#include <string_view>
#include <utility>

namespace vf::test {

// `s` as the page writes it: & < > " and ' as character references, the rest as it is.
inline std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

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

// The log's markup without the paragraphs it is cut into (<p> and </p>): the escaped text
// alone. Escaped text holds no "<", so every tag is one of them.
inline std::string without_log_blocks(std::string_view markup) {
  std::string out;
  out.reserve(markup.size());
  for (std::size_t i = 0; i < markup.size();) {
    if (markup.compare(i, 3, "<p>") == 0) {
      i += 3;
    } else if (markup.compare(i, 4, "</p>") == 0) {
      i += 4;
    } else {
      out += markup[i++];
    }
  }
  return out;
}

}  // namespace vf::test
