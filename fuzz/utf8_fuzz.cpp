// The UTF-8 checks on arbitrary bytes, judged by a second reading (utf8_model.hpp). Whether the
// bytes are UTF-8 is the model's answer. Where first_invalid_utf8 says the first invalid
// sequence begins, from any point on, is the end of the longest well-formed stretch from there:
// the bytes up to it are UTF-8, and no longer stretch is. Repair gives UTF-8, and leaves UTF-8 as
// it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "text/utf8.hpp"
#include "utf8_model.hpp"

namespace {

using vf::fuzz::check;
using vf::fuzz::valid_utf8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = valid_utf8(bytes);
  check(vf::is_valid_utf8(bytes) == valid, "is_valid_utf8 agrees with the model");

  // From the start, and from just past each invalid sequence found, as repair reads.
  for (std::size_t from = 0; from <= size;) {
    const std::size_t bad = vf::first_invalid_utf8(bytes, from);
    check(bad >= from && bad <= size, "the first invalid sequence lies in the rest");
    check(valid_utf8(bytes.substr(from, bad - from)), "the bytes before it are UTF-8");
    for (std::size_t more = 1; more <= std::min<std::size_t>(4, size - bad); ++more)
      check(!valid_utf8(bytes.substr(from, bad - from + more)), "no longer stretch is UTF-8");
    if (bad == size) break;
    from = bad + 1;
  }

  std::string repaired(bytes);
  const bool replaced = vf::replace_invalid_utf8(repaired);
  check(replaced == !valid, "repair replaces exactly when the bytes are not UTF-8");
  check(valid_utf8(repaired), "repair gives UTF-8");
  check(!valid || repaired == bytes, "UTF-8 is left as it was");
  check(vf::shown_utf8(bytes) == repaired, "shown_utf8 is the repair of a copy");
  return 0;
}
