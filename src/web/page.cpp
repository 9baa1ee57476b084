#include "web/page.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "text/utf8.hpp"
#include "web/page_slots.hpp"
#include "web/page_template.hpp"
#include "web/template_engine.hpp"

namespace vf {

namespace {

// The template compiled against the slots of the names it uses (web/page_slots.hpp, which the
// build derives from page.mustache).
struct page_renderer {
  page_slots slots;
  compiled_template tpl{page_template, slots.names};
};

// Compiled once and shared, read-only, by every thread.
const page_renderer& page() {
  static const page_renderer renderer;
  return renderer;
}

// Compiled as the program starts, so a fault in the template stops it before it serves.
[[maybe_unused]] const page_renderer& compiled_at_start = page();

}  // namespace

namespace {

// The signals a converter is commonly ended by, under their names; the numbers are the system's
// own, so the table holds on every platform.
struct signal_name {
  int number;
  const char* name;
};
constexpr signal_name signal_names[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},
};

std::string signal_in_words(int number) {
  std::string words = "сигналом " + std::to_string(number);
  const auto* found = std::find_if(std::begin(signal_names), std::end(signal_names),
                                   [&](const signal_name& s) { return s.number == number; });
  if (found != std::end(signal_names)) words += std::string(" (") + found->name + ")";
  return words;
}

}  // namespace

std::string outcome_sentence(const run_outcome& outcome) {
  if (!outcome.exit_code) {
    const std::string_view reason =
        std::string_view(outcome.failure).substr(0, outcome.failure.find('\n'));
    return "Не удалось запустить скрипт:" + (reason.empty() ? "" : " " + std::string(reason));
  }
  if (*outcome.exit_code < 0) return "Конвертер остановлен " + signal_in_words(-*outcome.exit_code);
  return "Конвертер завершил работу, код выхода: " + std::to_string(*outcome.exit_code);
}

support_values support_from(const settings& s) {
  return {s.SUPPORT_ENABLED,    s.SUPPORT_TITLE,    s.SUPPORT_TEXT,
          s.SUPPORT_LINK_LABEL, s.SUPPORT_LINK_URL, s.SUPPORT_NOTE};
}

namespace {

#ifdef NDEBUG
constexpr bool every_slot_checked = false;
#else
constexpr bool every_slot_checked = true;
#endif

// Throws std::logic_error naming the slots of `v` that were given no value.
void require_every_slot_set(const template_values& v) {
  const std::vector<std::string> unset = v.unset_names();
  if (unset.empty()) return;
  std::string names;
  for (const std::string& n : unset) names += (names.empty() ? "" : ", ") + n;
  throw std::logic_error("page: no value given for the template's " + names);
}

// The log as the page is given it: a text to escape, or markup already escaped, in parts. Either
// is viewed where it lies, since it can be long.
struct log_value {
  std::string_view text;
  const std::vector<std::string_view>* markup = nullptr;

  void set_into(template_values& v, text_slot slot) const {
    if (markup != nullptr)
      v.set_markup(slot, *markup);
    else
      v.set_view(slot, text);
  }
};

// Sets the page's values from `ctx`, with `log` as the log, and gives what `render` makes of the
// template and those values. The values keep their own copies of what they are given, but
// `log` must live until `render` returns.
template <class Render>
auto render_with(const page_context& ctx, const log_value& log, flash_queue& flashes,
                 Render render) {
  const auto& [n, tpl] = page();
  const form_values& f = ctx.form;
  template_values v = tpl.values();
  v.set(n.title, ctx.title);
  v.set(n.run_url, url_for(ctx.routes, "run"));
  v.set(n.index_url, url_for(ctx.routes, "index"));

  const std::vector<std::string> messages = pop_flashes(flashes);
  v.reserve(n.flashes, messages.size());
  for (const std::string& m : messages) v.add(n.flashes).set(n.message, m);

  v.set(n.query, f.query);
  v.set(n.artist, f.artist);
  v.set(n.presentation_title, f.presentation_title);
  v.set(n.output_dir, f.output_dir);
  v.set(n.lines_per_slide, f.lines_per_slide);
  v.set(n.max_line_length, f.max_line_length);
  v.set(n.mode_auto, f.selection_mode == "auto");
  v.set(n.mode_manual, f.selection_mode == "manual");
  v.set(n.show_log, f.show_log);
  v.set(n.open_output, f.open_output);
  v.set(n.open_in_propresenter, f.open_in_propresenter);
  v.set(n.emit_placeholder_prop, f.emit_placeholder_prop);
  v.set(n.propresenter_app, f.propresenter_app);
  log.set_into(v, n.log);
  v.set(n.outcome, ctx.outcome.has_value());
  v.set(n.outcome_fault, ctx.outcome && ctx.outcome->exit_code != 0);
  v.set(n.outcome_mark, ctx.outcome && ctx.outcome->exit_code == 0 ? "✓" : "!");
  v.set(n.outcome_text, ctx.outcome ? outcome_sentence(*ctx.outcome) : std::string());

  // A name is shown as UTF-8 (bytes that are not become U+FFFD); its links carry its bytes.
  // The values copy each text, so one buffer serves every link.
  v.reserve(n.files, ctx.files.size());
  const route_links download(ctx.routes, "download_file"), open(ctx.routes, "open_file");
  std::string name, link;
  for (const file_entry& e : ctx.files) {
    template_values& item = v.add(n.files);
    if (is_valid_utf8(e.name))
      item.set(n.name, e.name);
    else
      item.set(n.name, shown_utf8(e.name));
    item.set(n.size, e.size);
    item.set(n.mtime, e.mtime);
    encode_link_name(name, e.name);
    download.write_encoded(link, name);
    item.set(n.download_url, link);
    open.write_encoded(link, name);
    item.set(n.open_url, link);
  }

  const support_values none;
  const support_values& sup = ctx.support ? *ctx.support : none;
  v.set(n.support_enabled, sup.support_enabled);
  v.set(n.support_title, sup.support_title);
  v.set(n.support_text, sup.support_text);
  v.set(n.support_link_label, sup.support_link_label);
  v.set(n.support_link_url, sup.support_link_url);
  v.set(n.support_note, sup.support_note);
  v.set(n.has_support_note, !sup.support_note.empty());
  v.set(n.has_support_link, !sup.support_link_url.empty());

  // A name that page.mustache gained or renamed and that nothing above fills would render
  // empty; a debug build refuses the render instead (unset_page_slots tells the tests).
  if constexpr (every_slot_checked) require_every_slot_set(v);
  return render(tpl, v);
}

// From this size on a part of the log is sent where it lies, between the page's parts.
constexpr std::size_t log_pieces_from = 1024 * 1024;
// From this size on a fixed text of the template (its style and its script) is sent where it
// lies in the template, which lives as long as the program, between the page's parts.
constexpr std::size_t template_pieces_from = 4 * 1024;

// The answer whose body is `rendered`, its own text kept by the answer together with `held`.
template <class Held>
response pieces_response(compiled_template::pieces rendered, std::shared_ptr<Held> held) {
  held->own = std::move(rendered.own);
  piece_body body;
  body.pieces.reserve(rendered.list.size());
  for (const compiled_template::piece& p : rendered.list)
    body.pieces.emplace_back(p.outside != nullptr ? p.outside : held->own.data() + p.at, p.size);
  body.held = std::move(held);
  return html_response(std::move(body));
}

}  // namespace

std::string render_page(const page_context& ctx, flash_queue& flashes) {
  return render_with(
      ctx, log_value{ctx.log}, flashes,
      [](const compiled_template& tpl, const template_values& v) { return tpl.render(v); });
}

response page_response(const page_context& ctx, flash_queue& flashes) {
  struct held_page {
    std::string own;
  };
  return pieces_response(
      render_with(ctx, log_value{ctx.log}, flashes,
                  [](const compiled_template& tpl, const template_values& v) {
                    return tpl.render_pieces(v, SIZE_MAX, template_pieces_from);
                  }),
      std::make_shared<held_page>());
}

std::vector<std::string> unset_page_slots(const page_context& ctx, flash_queue& flashes) {
  return render_with(
      ctx, log_value{ctx.log}, flashes,
      [](const compiled_template&, const template_values& v) { return v.unset_names(); });
}

response page_with_log(page_context ctx, std::vector<byte_buffer> log, flash_queue& flashes,
                       std::shared_ptr<const void> held_with) {
  struct held_page {
    std::vector<byte_buffer> log;
    std::string own;
    std::shared_ptr<const void> with;
  };
  auto held = std::make_shared<held_page>();
  held->log = std::move(log);
  held->with = std::move(held_with);
  std::vector<std::string_view> parts;
  std::size_t largest = 0;
  for (const byte_buffer& part : held->log) {
    parts.push_back(part.view());
    largest = std::max(largest, part.size());
  }
  const log_value markup{{}, &parts};
  if (largest < log_pieces_from) {
    return html_response(render_with(
        ctx, markup, flashes,
        [](const compiled_template& tpl, const template_values& v) { return tpl.render(v); }));
  }
  return pieces_response(
      render_with(ctx, markup, flashes,
                  [](const compiled_template& tpl, const template_values& v) {
                    return tpl.render_pieces(v, log_pieces_from, template_pieces_from);
                  }),
      std::move(held));
}

}  // namespace vf
