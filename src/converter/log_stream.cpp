#include "converter/log_stream.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "converter/output_text.hpp"
#include "text/utf8.hpp"
#include "web/markup_chars.hpp"

namespace vf {

namespace {

// The most text kept or left out as one piece: small against a stream's share of the last
// lines, so that they are kept close to it.
std::size_t piece_size(const log_room& room) {
  constexpr std::size_t least = 256, most = 64 * 1024;
  return std::clamp(room.tail_each() / escaped_most, least, most);
}

// How many bytes of text the log's `markup` stands for: a reference for one, a block's tags
// for none.
std::size_t text_size(std::string_view markup) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < markup.size(); ++n) {
    const char c = markup[i];
    if (c == '<') {
      i = markup.find('>', i) + 1;
      --n;
    } else {
      i = c == '&' ? markup.find(';', i) + 1 : i + 1;
    }
  }
  return n;
}

// `at`, moved back to the start of the UTF-8 character it falls in.
std::size_t character_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
    --at;
  return at;
}

}  // namespace

log_stream::log_stream(byte_buffer& html, log_room& room) : html_(html), room_(room) {}

void log_stream::take(char* bytes, std::size_t n) {
  // The bytes held back go first.
  char* const data = bytes - held_size_;
  std::memcpy(data, held_, held_size_);
  const std::size_t size = held_size_ + n;
  // The end may cut a character short: it is held back until the next bytes show whether it
  // is whole. Bytes before it never depend on what follows.
  const std::size_t whole = without_cut_character({data, size});
  held_size_ = size - whole;
  std::memcpy(held_, data + whole, held_size_);
  clean(data, whole);
}

std::uint64_t log_stream::finish(bool cut) {
  const std::size_t held = held_size_;
  held_size_ = 0;
  if (cut) return held;
  char last[room_before];
  std::memcpy(last, held_, held);
  clean(last, held);  // a character that the stream's end cut short: invalid
  return 0;
}

byte_buffer log_stream::take_tail() {
  byte_buffer tail;
  // Past text left out in the middle of a line, the last lines begin with the next line.
  if (left_out_ > 0 && !left_out_ends_line_ && !tail_.empty() && tail_.front().line_text > 0) {
    tail_piece& first = tail_.front();
    left_out_ += first.line_text;
    tail.append(first.markup.view().substr(first.line_markup));
    tail_.pop_front();
  }
  // Each piece is let go as soon as it is copied, so the copy costs at most one piece more.
  for (; !tail_.empty(); tail_.pop_front()) tail.append(tail_.front().markup.view());
  tail_markup_ = 0;
  return tail;
}

void log_stream::clean(char* bytes, std::size_t n) {
  if (n == 0) return;
  std::string mended;
  // Valid output, the usual case, is cleaned where it lies; invalid output in a mended copy.
  if (first_invalid_utf8({bytes, n}) != n) {
    mended.assign(bytes, n);
    replace_invalid_utf8(mended);
    replaced_ = true;
    bytes = mended.data();
    n = mended.size();
  }
  // A CR LF whose CR ended the bytes before: the CR already became the line's LF.
  if (after_cr_ && bytes[0] == '\n') {
    ++bytes;
    --n;
  }
  if (n == 0) {
    after_cr_ = false;
    return;
  }
  after_cr_ = bytes[n - 1] == '\r';
  keep({bytes, normalize_line_ends(bytes, n)});
}

void log_stream::keep(std::string_view text) {
  const std::size_t most = piece_size(room_);
  while (!text.empty()) {
    std::size_t n = text.size() <= most ? text.size() : character_start(text, most);
    if (n == 0) n = most;  // cannot be: valid text has a character's start every four bytes
    keep_piece(text.substr(0, n));
    text.remove_prefix(n);
  }
}

void log_stream::keep_piece(std::string_view text) {
  if (!in_tail_) {
    const std::size_t size = html_.size(), in_block = in_block_;
    write_blocks(html_, text);
    if (room_.take_head(html_.size() - size)) {
      head_ends_line_ = text.back() == '\n';
      head_has_line_ = head_has_line_ || text.find('\n') != std::string_view::npos;
      return;
    }
    html_.truncate(size);  // the first lines' share is spent
    in_block_ = in_block;
    in_tail_ = true;
    end_head_at_line();
  }
  tail_piece piece;
  piece.markup = std::move(spare_);
  piece.markup.truncate(0);
  write_blocks(piece.markup, text);
  piece.text = text.size();
  piece.ends_line = text.back() == '\n';
  if (const std::size_t lf = text.find('\n'); lf != std::string_view::npos) {
    piece.line_text = lf + 1;
    piece.line_markup = piece.markup.view().find('\n') + 1;
  }
  // The oldest pieces are left out while the last lines are over their share, or while the
  // pool has no room for the new one.
  const std::size_t size = piece.markup.size();
  while (!tail_.empty() && (tail_markup_ + size > room_.tail_each() || !room_.take_tail(size)))
    leave_out_first();
  if (tail_.empty() && (size > room_.tail_each() || !room_.take_tail(size))) {
    left_out_ += piece.text;  // no room even for this piece alone
    left_out_ends_line_ = piece.ends_line;
    spare_ = std::move(piece.markup);
    return;
  }
  tail_markup_ += size;
  tail_.push_back(std::move(piece));
}

void log_stream::leave_out_first() {
  const tail_piece& first = tail_.front();
  left_out_ += first.text;
  left_out_ends_line_ = first.ends_line;
  tail_markup_ -= first.markup.size();
  room_.give_back_tail(first.markup.size());
  spare_ = std::move(tail_.front().markup);
  tail_.pop_front();
}

void log_stream::end_head_at_line() {
  // One line so far: it stays as far as it goes.
  if (head_ends_line_ || !head_has_line_) return;
  const std::size_t lf = html_.view().rfind('\n');
  left_out_ += text_size(html_.view().substr(lf + 1));
  left_out_ends_line_ = false;
  html_.truncate(lf + 1);  // a block's break after the line goes with it
  head_ends_line_ = true;
}

void log_stream::write_blocks(byte_buffer& into, std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.size();
    bool ends_block = false;
    if (in_block_ + text.size() > log_block_text) {
      // The block ends after the first line feed past its size, or in a long line.
      const std::size_t from = in_block_ < log_block_text ? log_block_text - in_block_ : 0;
      const std::size_t longest = log_block_longest - in_block_;
      const std::size_t within = std::min(text.size(), longest);
      const void* lf = std::memchr(text.data() + from, '\n', within - from);
      if (lf != nullptr) {
        end = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
        ends_block = true;
      } else if (text.size() >= longest) {
        end = character_start(text, longest);
        ends_block = true;
      }
    }
    append_escaped(into, text.substr(0, end));
    if (ends_block) {
      into.append(log_block_break);
      in_block_ = 0;
    } else {
      in_block_ += end;
    }
    text.remove_prefix(end);
  }
}

}  // namespace vf
