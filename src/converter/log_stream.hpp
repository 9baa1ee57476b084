#pragma once
// One stream of the converter's output made into the log's markup as its bytes arrive.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/byte_buffer.hpp"
#include "platform/process.hpp"

namespace vf {

// Takes a stream's bytes as a run reads them (an output_sink) and appends them to `html`
// cleaned as clean_output_text cleans them (each invalid UTF-8 sequence replaced by U+FFFD, CR
// LF and a lone CR made LF) and escaped for HTML (web/markup_chars.hpp). Whatever the pieces the
// bytes come in, `html` ends the same as if the whole stream were cleaned and escaped at once:
// a character, a CR LF or a sequence cut in two between reads is put together first. So the log
// is ready when the run ends, and the bytes are looked at while the converter still writes.
// `html` must outlive this; one thread at a time.
class log_stream final : public output_sink {
 public:
  explicit log_stream(byte_buffer& html);

  std::span<char> room(std::size_t most) override;
  void commit(std::size_t n) override;

  // Ends the stream. When `cut` (the stream was kept only up to a bound), a character that its
  // end cuts short is dropped, as the rest past the bound was; gives how many bytes that was.
  // Otherwise such a character is invalid and replaced.
  std::uint64_t finish(bool cut);

  // Whether any bytes were replaced so far.
  bool replaced() const { return replaced_; }

 private:
  void take(char* bytes, std::size_t n);

  byte_buffer& html_;
  std::unique_ptr<char[]> scratch_;  // what a read brings, after the held bytes
  std::size_t scratch_size_ = 0;
  std::size_t held_ = 0;    // bytes at the start of scratch_ that may begin a character
  bool after_cr_ = false;   // the last byte taken was a CR, so an LF first is dropped
  bool replaced_ = false;
};

}  // namespace vf
