#pragma once
// The one page: its values and its rendering.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "files/file_entry.hpp"
#include "http/flash.hpp"
#include "http/message.hpp"
#include "http/route.hpp"
#include "platform/byte_buffer.hpp"
#include "web/form_values.hpp"

namespace vf {

// The six support values travel together: a render carries all of them or none.
struct support_values {
  bool support_enabled = false;
  std::string support_title;
  std::string support_text;
  std::string support_link_label;
  std::string support_link_url;
  std::string support_note;
};

// How a run ended, for the sentence the page shows about it beside the log.
struct run_outcome {
  // The converter ran and ended: its exit status, or minus the number of the signal that ended
  // it. Absent when it could not be started.
  std::optional<int> exit_code;
  std::string failure;  // when it could not be started: the failure's description
};

struct page_context {
  std::string title;
  form_values form;
  std::string log;
  std::vector<file_entry> files;
  std::optional<support_values> support;
  std::optional<run_outcome> outcome;  // set on the page that answers a run that was started
  std::span<const route> routes;  // the table whose "run", "index", "download_file" and
                                  // "open_file" routes the page links to
};

// The support values of the settings.
support_values support_from(const settings& s);

// The sentence that says how a run ended: its exit code, the signal that ended it by name, or
// why it could not start (the first line of the failure's description).
std::string outcome_sentence(const run_outcome& outcome);

// The page's HTML; takes the pending flash messages of `flashes` as it renders.
// Safe to call from any thread.
std::string render_page(const page_context& ctx, flash_queue& flashes);

// The answer for the page of `ctx`, the same bytes as render_page's: the template's long fixed
// texts (its style and its script) are kept where they lie and sent between the page's other
// parts, so they are not copied into each page. Safe to call from any thread.
response page_response(const page_context& ctx, flash_queue& flashes);

// The names of the page template's slots that the page's code gives no value for `ctx` (takes
// the flashes as render_page does); empty when every slot is filled. A debug build's
// render_page and page_with_log throw std::logic_error where this would not be empty.
std::vector<std::string> unset_page_slots(const page_context& ctx, flash_queue& flashes);

// The answer for the page of `ctx` whose log is the markup `log`: its parts, one after the
// other, already escaped for HTML (web/markup_chars.hpp). Parts of a mebibyte or more are kept by
// the answer and sent where they lie, between the page's other parts, so they are not copied
// into the page; the bytes are the same either way. `held_with`, when given, is let go with the
// parts: once the answer no longer needs them.
response page_with_log(page_context ctx, std::vector<byte_buffer> log, flash_queue& flashes,
                       std::shared_ptr<const void> held_with = {});

}  // namespace vf
