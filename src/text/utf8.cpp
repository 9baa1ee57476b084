#include "text/utf8.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vf {

namespace {

constexpr std::string_view replacement = "\uFFFD";

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// The length of the maximal subpart at the start of an invalid sequence: the longest prefix
// that could still begin a well-formed sequence, and at least one byte.
std::size_t maximal_subpart(const unsigned char* p, std::size_t n) {
  const unsigned char lead = p[0];
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the byte after the lead
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  if (taken < n && taken < length && in(p[taken], lo, hi)) {
    ++taken;
    while (taken < n && taken < length && in(p[taken], 0x80, 0xBF)) ++taken;
  }
  return taken;
}

// Strict UTF-8 as a table-driven automaton: a row for each byte value holds, for every state,
// the state that the byte leads to, six bits each; a state is the offset of its bits in a row.
enum : unsigned {
  accept = 0,     // between sequences
  reject = 6,     // stays
  tail1 = 12,     // one continuation byte to come
  tail2 = 18,     // two to come
  after_e0 = 24,  // two to come, the first A0..BF (no overlong form)
  after_ed = 30,  // two to come, the first 80..9F (no surrogate)
  after_f0 = 36,  // three to come, the first 90..BF (no overlong form)
  tail3 = 42,     // three to come
  after_f4 = 48,  // three to come, the first 80..8F (nothing past U+10FFFF)
};

constexpr std::array<std::uint64_t, 256> utf8_rows = [] {
  std::array<std::uint64_t, 256> rows{};
  const auto on = [&](unsigned state, unsigned lo, unsigned hi, unsigned next) {
    for (unsigned b = lo; b <= hi; ++b)
      rows[b] = (rows[b] & ~(std::uint64_t{63} << state)) | std::uint64_t{next} << state;
  };
  for (unsigned state = reject; state <= after_f4; state += 6) on(state, 0x00, 0xFF, reject);
  on(accept, 0x00, 0x7F, accept);
  on(accept, 0x80, 0xC1, reject);
  on(accept, 0xC2, 0xDF, tail1);
  on(accept, 0xE0, 0xE0, after_e0);
  on(accept, 0xE1, 0xEC, tail2);
  on(accept, 0xED, 0xED, after_ed);
  on(accept, 0xEE, 0xEF, tail2);
  on(accept, 0xF0, 0xF0, after_f0);
  on(accept, 0xF1, 0xF3, tail3);
  on(accept, 0xF4, 0xF4, after_f4);
  on(accept, 0xF5, 0xFF, reject);
  on(tail1, 0x80, 0xBF, accept);
  on(tail2, 0x80, 0xBF, tail1);
  on(after_e0, 0xA0, 0xBF, tail1);
  on(after_ed, 0x80, 0x9F, tail1);
  on(after_f0, 0x90, 0xBF, tail2);
  on(tail3, 0x80, 0xBF, tail2);
  on(after_f4, 0x80, 0x8F, tail2);
  return rows;
}();

// Sixteen bytes, compared all at once (SSE2 on x86-64, NEON on arm64, plain code elsewhere).
typedef unsigned char bytes16 __attribute__((vector_size(16)));
// The same with each byte's top bit flipped, as signed bytes: so the bytes' own order is the one
// that a signed comparison gives, the only one SSE2 has. ASCII is -128..-1, continuation bytes
// 00..3F, two-byte leads (C0..DF) 40..5F, three-byte leads 60..6F, four-byte ones 70..74, and
// the bytes that never occur past C1 75..7F.
typedef signed char flipped16 __attribute__((vector_size(16)));

bytes16 load16(const unsigned char* p) {
  bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

flipped16 flip(bytes16 v) { return reinterpret_cast<flipped16>(v ^ 0x80); }

// Whether the 32 bytes at `p` are all ASCII.
bool ascii32(const unsigned char* p) {
  std::uint64_t w[4];
  std::memcpy(w, p, sizeof w);
  return ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u) == 0;
}

// Whether a byte of `mask` (a comparison's result, 0 or all ones per byte) is set.
template <class Mask>
bool any16(Mask mask) {
  static_assert(sizeof mask == 16);
  std::uint64_t lo, hi;
  std::memcpy(&lo, &mask, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&mask) + sizeof lo, sizeof hi);
  return (lo | hi) != 0;
}

// The 16 bytes that come `k` places before each byte of `cur`, whose own 16 predecessors are
// `prev`: the 128 bits shifted by whole bytes, as two 64-bit halves (which compiles to a few
// shifts where a shuffle of bytes would not), so little-endian only.
template <int k>
flipped16 back(flipped16 prev, flipped16 cur) {
  typedef std::uint64_t halves __attribute__((vector_size(16)));
  const auto c = reinterpret_cast<halves>(cur);
  const halves before = __builtin_shufflevector(reinterpret_cast<halves>(prev), c, 1, 2);
  return reinterpret_cast<flipped16>((c << (8 * k)) | (before >> (64 - 8 * k)));
}

// Whether a byte of `f` (flipped) begins a sequence of three or four bytes.
bool any_long_lead(flipped16 f) { return any16(f > 0x5F); }

// The faults of the 16 bytes `cur` as two-byte text, given the 16 before them, `prev` (both
// flipped; zeros where `cur` begins the text), when `prev` holds no lead of three or four bytes:
// a byte set for a continuation byte that no lead calls for or a lead's missing one, for C0 or
// C1, and for any lead of three or four bytes, which only the full rules below can judge.
auto two_byte_faults(flipped16 prev, flipped16 cur) {
  const auto continuation = (cur & -0x40) == 0;  // 80..BF
  const auto overlong2 = (cur & -2) == 0x40;     // C0, C1
  return (continuation ^ (back<1>(prev, cur) > 0x3F)) | overlong2 | (cur > 0x5F);
}

// Whether the 16 bytes `cur` hold no fault of UTF-8, given the 16 before them, `prev` (both
// flipped; zeros where `cur` begins the text): every continuation byte is one that a lead among
// the three bytes before it calls for, and every byte so called for is one; no byte is one that
// never occurs (C0, C1, F5..FF); no lead's second byte makes an overlong form, a surrogate or a
// code point past U+10FFFF. A sequence that `cur` leaves open is judged with the bytes after it.
bool well_formed16(flipped16 prev, flipped16 cur) {
  const flipped16 p1 = back<1>(prev, cur), p2 = back<2>(prev, cur), p3 = back<3>(prev, cur);
  const auto continuation = (cur & -0x40) == 0;
  const auto called = (p1 > 0x3F) | (p2 > 0x5F) | (p3 > 0x6F);
  const auto never = ((cur & -2) == 0x40) | (cur > 0x74);  // C0, C1, F5..FF
  const auto second = ((p1 == 0x60) & (cur < 0x20)) |      // E0 then below A0: overlong
                      ((p1 == 0x6D) & (cur > 0x1F)) |      // ED then A0 or above: a surrogate
                      ((p1 == 0x70) & (cur < 0x10)) |      // F0 then below 90: overlong
                      ((p1 == 0x74) & (cur > 0x0F));       // F4 then 90 or above: past U+10FFFF
  return !any16((continuation ^ called) | never | second);
}

// Where the sequence that holds byte `i - 1` begins if it runs on past `i`, else `i`; bytes
// before `lo` are not looked at (`lo` begins a sequence).
std::size_t open_sequence_start(const unsigned char* bytes, std::size_t lo, std::size_t i) {
  for (std::size_t k = 1; k <= 3 && i >= lo + k; ++k) {
    const unsigned char b = bytes[i - k];
    if (b < 0x80) return i;
    if (b >= 0xC0) {
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      return k < length ? i - k : i;
    }
  }
  return i;
}

// Where the first invalid sequence at or after `from` starts; n when there is none. Blocks of
// 16 or 32 bytes are checked whole, all at once; the automaton reads the tail, and the block
// where a fault is, byte by byte, to say where the invalid sequence begins.
std::size_t first_invalid(const unsigned char* bytes, std::size_t n, std::size_t from) {
  constexpr bool blocks = std::endian::native == std::endian::little;  // as back<k> needs
  std::size_t i = from;
  std::size_t stretch = 16;  // how far past a faulty block the automaton reads at least
  for (;;) {
    const std::size_t blocks_from = i;
    flipped16 prev{};        // the 16 bytes before i, as far as they count: zeros, no leads
    bool prev_long = false;  // whether they hold a lead of three or four bytes
    while (blocks && n - i >= 16) {
      if (n - i >= 32) {
        // ASCII, the usual case, after a byte that leaves nothing open.
        if (i == blocks_from || bytes[i - 1] < 0x80) {
          const std::size_t ascii_from = i;
          while (n - i >= 32 && ascii32(bytes + i)) i += 32;
          if (i != ascii_from) {
            prev = flipped16{};
            prev_long = false;
            continue;
          }
        }
        // Two-byte text (Latin, Cyrillic, Greek) and ASCII.
        const flipped16 cur0 = flip(load16(bytes + i)), cur1 = flip(load16(bytes + i + 16));
        if (!prev_long && !any16(two_byte_faults(prev, cur0) | two_byte_faults(cur0, cur1))) {
          prev = cur1;
          i += 32;
          continue;
        }
      }
      const flipped16 cur = flip(load16(bytes + i));
      if (!well_formed16(prev, cur)) break;
      prev = cur;
      prev_long = any_long_lead(cur);
      i += 16;
    }
    const std::size_t block_end = std::min(n, i + 16);
    i = open_sequence_start(bytes, blocks_from, i);
    // A text that the blocks keep failing on is left to the automaton for longer.
    stretch = i > blocks_from ? 16 : std::min<std::size_t>(stretch * 2, 4096);
    const std::size_t until = std::max(block_end, std::min(n, i + stretch));
    std::size_t start = i;  // where the sequence being read began
    unsigned state = accept;
    while (i < n) {
      state = static_cast<unsigned>(utf8_rows[bytes[i++]] >> state) & 63;
      if (state == accept) {
        start = i;
        if (i >= until) break;
      } else if (state == reject) {
        return start;
      }
    }
    if (i == n) return state == accept ? n : start;
  }
}

}  // namespace

bool replace_invalid_utf8(std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();

  std::size_t bad = first_invalid(bytes, n, 0);
  if (bad == n) return false;

  std::string fixed;
  fixed.reserve(n + n / 8 + replacement.size());
  std::size_t done = 0;
  while (bad < n) {
    fixed.append(text, done, bad - done);
    fixed += replacement;
    done = bad + maximal_subpart(bytes + bad, n - bad);
    bad = first_invalid(bytes, n, done);
  }
  fixed.append(text, done, n - done);
  text = std::move(fixed);
  return true;
}

std::size_t first_invalid_utf8(std::string_view text, std::size_t from) {
  return first_invalid(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       std::min(from, text.size()));
}

bool is_valid_utf8(std::string_view text) {
  return first_invalid(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0) ==
         text.size();
}

std::string shown_utf8(std::string_view bytes) {
  std::string text(bytes);
  replace_invalid_utf8(text);
  return text;
}

std::size_t without_cut_character(std::string_view text) {
  const std::size_t n = text.size();
  // The last sequence starts at most three bytes before the end.
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

}  // namespace vf
