// A stream of converter output given to the log a read at a time, against the same bytes
// cleaned and escaped at once. The first bytes of the input choose where the reads end; the
// rest is the stream. However it is cut, the markup and whether anything was replaced are the
// whole stream's, and a stream cut at a bound drops only a character its end cuts short.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "converter/background_log_stream.hpp"
#include "converter/output_text.hpp"
#include "support/html_text.hpp"
#include "text/utf8.hpp"
#include "web/markup_chars.hpp"

namespace {

using vf::fuzz::check;

std::string escaped(std::string_view text) {
  vf::byte_buffer html;
  vf::append_escaped(html, text);
  return std::string(html.view());
}

// Gives `raw` to `stream` in reads of the `lengths` in turn (one read when there are none).
void give(vf::output_sink& stream, std::string_view raw, const std::vector<std::size_t>& lengths) {
  for (std::size_t i = 0; !raw.empty(); ++i) {
    const std::size_t n =
        lengths.empty() ? raw.size() : std::min(raw.size(), lengths[i % lengths.size()]);
    vf::write_to(stream, raw.substr(0, n));
    raw.remove_prefix(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Up to eight read lengths, one byte each (0 means a long read), then the stream.
  const std::size_t cuts = size == 0 ? 0 : data[0] % 9;
  if (size < 1 + cuts) return 0;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < cuts; ++i) lengths.push_back(data[1 + i] == 0 ? 100000 : data[1 + i]);
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);

  for (const bool cut : {false, true}) {
    vf::byte_buffer html;
    vf::log_pool pool(std::size_t{1} << 40);
    vf::log_room room(std::size_t{1} << 40, pool);
    vf::background_log_stream stream(html, room);
    give(stream, raw, lengths);
    const std::uint64_t dropped = stream.finish(cut);

    std::string kept(raw.substr(0, raw.size() - dropped));
    check(!cut || kept.size() == vf::without_cut_character(raw),
          "a bound drops only a cut character");
    check(cut || dropped == 0, "a stream that ends drops nothing");
    const bool replaced = vf::clean_output_text(kept);
    check(stream.ended().replaced() == replaced, "replaced exactly when the whole stream is");
    check(vf::test::without_log_blocks(html.view()) == escaped(kept),
          "the markup is the whole stream's");
  }

  // In a room of a few hundred bytes (the first read length chooses it): the first lines and
  // the last ones are the start and the end of the whole stream's text, within their shares,
  // and with the text left out they make all of it.
  {
    const std::size_t bound = 256 + 8 * (lengths.empty() ? 0 : lengths[0] % 256);
    vf::byte_buffer html;
    vf::log_pool pool(bound);
    auto room = std::make_unique<vf::log_room>(bound, pool);
    vf::background_log_stream stream(html, *room);
    give(stream, raw, lengths);
    stream.finish(false);
    const vf::byte_buffer tail_markup = stream.take_tail();
    std::string whole(raw);
    vf::clean_output_text(whole);
    const std::string head = vf::test::html_unescape(vf::test::without_log_blocks(html.view()));
    const std::string tail = vf::test::html_unescape(vf::test::without_log_blocks(tail_markup.view()));
    check(whole.starts_with(head), "the first lines begin the text");
    check(whole.ends_with(tail), "the last lines end the text");
    check(head.size() + stream.ended().left_out() + tail.size() == whole.size(),
          "the lines kept and the text left out make the whole text");
    check(html.size() <= bound / 4 * 3 && tail_markup.size() <= bound / 8,
          "the first and the last lines keep to their shares");
    room.reset();
    check(pool.left() == bound, "the room gives back all it took");
  }
  return 0;
}
