// The two scans a run's output goes through, each against the one it replaced, on the same
// bytes in the same run: the UTF-8 check (text/utf8.hpp) against utf8proc's decoder called once
// per character, and the escape's search for & < > " ' (next_markup, web/markup_chars.hpp),
// which finds them all as the escape does, against the search that tested 32 bytes for any of
// the five and then went byte by byte.
// Usage: text_scan ROUNDS FILE...
// Prints one line per file: bytes=... then, for each of utf8 and markup, the median and the
// fastest and slowest of the rounds in ms for the old and the new scan, and old/new of the
// medians. In each round both run, in turn, the first of them alternating.
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "text/utf8.hpp"
#include "web/markup_chars.hpp"

namespace {

// The UTF-8 check before: ASCII skipped 32 bytes at a time, every other character decoded by
// utf8proc. Gives where the first invalid sequence begins, or n.
std::size_t per_character_first_invalid(const unsigned char* bytes, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (bytes[i] < 0x80) {
      ++i;
      while (n - i >= 32) {
        std::uint64_t w[4];
        std::memcpy(w, bytes + i, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u) != 0) break;
        i += 32;
      }
      continue;
    }
    utf8proc_int32_t cp;
    const auto len = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
    if (len < 0) return i;
    i += static_cast<std::size_t>(len);
  }
  return n;
}

bool is_markup(char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

// The scan for the escape before: whether any of 32 bytes is one of the five, then byte by byte.
const char* blockwise_next_markup(const char* p, const char* const end) {
  typedef unsigned char bytes16 __attribute__((vector_size(16)));
  const auto any32 = [](const char* q) {
    bytes16 a, b;
    std::memcpy(&a, q, sizeof a);
    std::memcpy(&b, q + 16, sizeof b);
    const auto hits = [](bytes16 x) {
      return (x == '&') | (x == '<') | (x == '>') | (x == '"') | (x == '\'');
    };
    const auto m = hits(a) | hits(b);
    std::uint64_t lo, hi;
    std::memcpy(&lo, &m, sizeof lo);
    std::memcpy(&hi, reinterpret_cast<const char*>(&m) + sizeof lo, sizeof hi);
    return (lo | hi) != 0;
  };
  while (end - p >= 32 && !any32(p)) p += 32;
  while (p != end && !is_markup(*p)) ++p;
  return p;
}

// How many of the five `text` holds, found with the scan `next` as the escape finds them.
template <class Next>
std::size_t count_markup(const std::string& text, Next next) {
  std::size_t count = 0;
  const char* const end = text.data() + text.size();
  for (const char* p = next(text.data(), end); p != end; p = next(p + 1, end)) ++count;
  return count;
}

struct spread {
  double median, fastest, slowest;
};
spread of(const std::vector<double>& ms) {
  return {vfbench::median(ms), *std::min_element(ms.begin(), ms.end()),
          *std::max_element(ms.begin(), ms.end())};
}

void print(const char* what, const std::vector<double>& old_ms, const std::vector<double>& new_ms) {
  const spread o = of(old_ms), n = of(new_ms);
  std::printf(
      " %s_old_ms=%.2f %s_old_min_ms=%.2f %s_old_max_ms=%.2f %s_new_ms=%.2f %s_new_min_ms=%.2f "
      "%s_new_max_ms=%.2f %s_ratio=%.2f",
      what, o.median, what, o.fastest, what, o.slowest, what, n.median, what, n.fastest, what,
      n.slowest, what, o.median / n.median);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS FILE...\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  for (int f = 2; f < argc; ++f) {
    std::ifstream in(argv[f], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<double> utf8_old, utf8_new, markup_old, markup_new;
    // Both scans must give the same answers; the check is outside the times.
    const bool valid = per_character_first_invalid(bytes, text.size()) == text.size();
    bool agree = valid == vf::is_valid_utf8(text);
    const std::size_t markup = count_markup(text, blockwise_next_markup);
    for (int r = 0; r < rounds; ++r) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool old_scan = (turn == 0) == (r % 2 == 0);
        const auto t0 = vfbench::clock::now();
        const bool v = old_scan ? per_character_first_invalid(bytes, text.size()) == text.size()
                                : vf::is_valid_utf8(text);
        (old_scan ? utf8_old : utf8_new).push_back(vfbench::ms_since(t0));
        agree = agree && v == valid;
      }
      for (int turn = 0; turn < 2; ++turn) {
        const bool old_scan = (turn == 0) == (r % 2 == 0);
        const auto t0 = vfbench::clock::now();
        const std::size_t found = old_scan ? count_markup(text, blockwise_next_markup)
                                           : count_markup(text, vf::next_markup);
        (old_scan ? markup_old : markup_new).push_back(vfbench::ms_since(t0));
        agree = agree && found == markup;
      }
    }
    std::printf("file=%s bytes=%zu", argv[f], text.size());
    print("utf8", utf8_old, utf8_new);
    print("markup", markup_old, markup_new);
    std::printf(" agree=%d\n", agree ? 1 : 0);
  }
  return 0;
}
