#pragma once
// One stream of the converter's output made into the log's markup as its bytes arrive.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "converter/log_room.hpp"
#include "platform/byte_buffer.hpp"

namespace vf {

// The log's markup is a run of paragraphs, each a block of some tens of kilobytes of text, so
// that an engine lays the log out a block at a time rather than as one growing text. A block
// ends after the first line feed past log_block_text bytes of its text, or, in a line longer
// than log_block_longest bytes, at a character's start there. The paragraphs hold the text and
// nothing else: the log's text is the text of its paragraphs, one after the other. The whole
// log's markup stands between log_block_open and log_block_close; log_block_break stands
// between two blocks.
inline constexpr std::string_view log_block_open = "<p>";
inline constexpr std::string_view log_block_close = "</p>";
inline constexpr std::string_view log_block_break = "</p><p>";
inline constexpr std::size_t log_block_text = 32 * 1024;
inline constexpr std::size_t log_block_longest = 64 * 1024;

// Takes a stream's bytes as a run reads them and appends them to `html` cleaned as
// clean_output_text cleans them (each invalid UTF-8 sequence replaced by U+FFFD, CR LF and a
// lone CR made LF), escaped for HTML (web/markup_chars.hpp) and cut into the log's blocks.
// Whatever the pieces the bytes come in, the markup is the same as if the whole stream were
// cleaned and escaped at once: a character, a CR LF or a sequence cut in two between reads is
// put together first. So the log is ready when the run ends. A run reads into it through
// background_log_stream.
//
// What is kept is bounded by `room`: the first lines go into `html` while the room's first
// share lasts (taken with the run's other stream); after that the stream keeps only its last
// lines, up to the room's share for each stream, and counts the text left out between them.
// `html` and `room` must outlive this; one thread at a time.
class log_stream {
 public:
  // The room that take() needs before the bytes it is given.
  static constexpr std::size_t room_before = 4;

  log_stream(byte_buffer& html, log_room& room);

  // Takes the next `n` bytes of the stream, where they lie: they, and the room_before bytes
  // before them, may be written over.
  void take(char* bytes, std::size_t n);

  // Ends the stream. When `cut` (the stream was kept only up to a bound), a character that its
  // end cuts short is dropped, as the rest past the bound was; gives how many bytes that was.
  // Otherwise such a character is invalid and replaced.
  std::uint64_t finish(bool cut);

  // Whether any bytes were replaced so far.
  bool replaced() const { return replaced_; }

  // Once finish() has returned: how many bytes of the cleaned text were left out between the
  // first lines (in `html`) and the last ones (0: none, and the stream is all there); whether
  // the first lines end with a line feed; and the markup of the last lines, which begin a line
  // when anything was left out, to follow `html`. take_tail() gives them once.
  std::uint64_t left_out() const { return left_out_; }
  bool head_ends_line() const { return head_ends_line_; }
  byte_buffer take_tail();

 private:
  // A part of the last lines, as markup, with the text it stands for.
  struct tail_piece {
    byte_buffer markup;
    std::size_t text = 0;        // bytes of text
    std::size_t line_text = 0;   // bytes of text up to its first line's end (0: no line ends)
    std::size_t line_markup = 0; // bytes of markup up to the same place
    bool ends_line = false;      // its text ends with a line feed
  };

  void clean(char* bytes, std::size_t n);
  void keep(std::string_view text);
  void keep_piece(std::string_view text);
  void write_blocks(byte_buffer& into, std::string_view text);
  void end_head_at_line();
  void leave_out_first();

  byte_buffer& html_;
  log_room& room_;
  char held_[room_before] = {};  // the end of the bytes so far, when it may begin a character
  std::size_t held_size_ = 0;
  bool after_cr_ = false;  // the last byte cleaned was a CR, so an LF first is dropped
  bool replaced_ = false;
  std::size_t in_block_ = 0;  // bytes of text in the block being written

  bool in_tail_ = false;  // the first lines' share is spent: only the last lines are kept
  bool head_ends_line_ = true;
  bool head_has_line_ = false;  // a line of the stream ends in its first lines
  std::deque<tail_piece> tail_;
  // The markup buffer of the piece left out last, written over by the next piece: a long
  // stream's last lines then cost no new memory for each piece.
  byte_buffer spare_;
  std::size_t tail_markup_ = 0;
  std::uint64_t left_out_ = 0;
  bool left_out_ends_line_ = true;  // the text left out so far ends with a line feed
};

}  // namespace vf
