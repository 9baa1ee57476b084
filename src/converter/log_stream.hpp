#pragma once
// One stream of the converter's output made into the log's markup as its bytes arrive.

#include <cstddef>
#include <cstdint>

#include "platform/byte_buffer.hpp"

namespace vf {

// Takes a stream's bytes as a run reads them and appends them to `html` cleaned as
// clean_output_text cleans them (each invalid UTF-8 sequence replaced by U+FFFD, CR LF and a
// lone CR made LF) and escaped for HTML (web/markup_chars.hpp). Whatever the pieces the bytes
// come in, `html` ends the same as if the whole stream were cleaned and escaped at once: a
// character, a CR LF or a sequence cut in two between reads is put together first. So the log
// is ready when the run ends. A run reads into it through background_log_stream. `html` must
// outlive this; one thread at a time.
class log_stream {
 public:
  // The room that take() needs before the bytes it is given.
  static constexpr std::size_t room_before = 4;

  explicit log_stream(byte_buffer& html);

  // Takes the next `n` bytes of the stream, where they lie: they, and the room_before bytes
  // before them, may be written over.
  void take(char* bytes, std::size_t n);

  // Ends the stream. When `cut` (the stream was kept only up to a bound), a character that its
  // end cuts short is dropped, as the rest past the bound was; gives how many bytes that was.
  // Otherwise such a character is invalid and replaced.
  std::uint64_t finish(bool cut);

  // Whether any bytes were replaced so far.
  bool replaced() const { return replaced_; }

 private:
  void clean(char* bytes, std::size_t n);

  byte_buffer& html_;
  char held_[room_before] = {};  // the end of the bytes so far, when it may begin a character
  std::size_t held_size_ = 0;
  bool after_cr_ = false;  // the last byte cleaned was a CR, so an LF first is dropped
  bool replaced_ = false;
};

}  // namespace vf
