#include "web/page.hpp"

#include <memory>
#include <utility>

#include "files/list_output_files.hpp"
#include "http/route_paths.hpp"
#include "http/utf8.hpp"
#include "web/page_template.hpp"
#include "web/template_engine.hpp"

namespace vf {

namespace {

// The names the page template uses, each with the slot a render fills.
struct page_names {
  template_schema names;
  text_slot title = names.text("title");
  text_slot run_url = names.text("run_url");
  text_slot index_url = names.text("index_url");
  list_slot flashes = names.list("flashes");
  text_slot message = names.text("message", flashes.items);
  text_slot query = names.text("query");
  text_slot artist = names.text("artist");
  text_slot presentation_title = names.text("presentation_title");
  text_slot output_dir = names.text("output_dir");
  text_slot lines_per_slide = names.text("lines_per_slide");
  text_slot max_line_length = names.text("max_line_length");
  flag_slot mode_auto = names.flag("mode_auto");
  flag_slot mode_manual = names.flag("mode_manual");
  flag_slot show_log = names.flag("show_log");
  flag_slot open_output = names.flag("open_output");
  flag_slot open_in_propresenter = names.flag("open_in_propresenter");
  flag_slot emit_placeholder_prop = names.flag("emit_placeholder_prop");
  text_slot propresenter_app = names.text("propresenter_app");
  text_slot log = names.text("log");
  list_slot files = names.list("files");
  text_slot name = names.text("name", files.items);
  text_slot size = names.text("size", files.items);
  text_slot mtime = names.text("mtime", files.items);
  text_slot download_url = names.text("download_url", files.items);
  text_slot open_url = names.text("open_url", files.items);
  flag_slot support_enabled = names.flag("support_enabled");
  text_slot support_title = names.text("support_title");
  text_slot support_text = names.text("support_text");
  text_slot support_link_label = names.text("support_link_label");
  text_slot support_link_url = names.text("support_link_url");
  text_slot support_note = names.text("support_note");
  flag_slot has_support_note = names.flag("has_support_note");
  flag_slot has_support_link = names.flag("has_support_link");
};

struct page_renderer {
  page_names slots;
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

support_values support_from(const settings& s) {
  return {s.SUPPORT_ENABLED,    s.SUPPORT_TITLE,    s.SUPPORT_TEXT,
          s.SUPPORT_LINK_LABEL, s.SUPPORT_LINK_URL, s.SUPPORT_NOTE};
}

namespace {

// Sets the page's values from `ctx`, with `log` as the log's text, and gives what `render` makes
// of the template and those values. Every text is viewed, not copied, so what it views lives
// until `render` returns.
template <class Render>
auto render_with(const page_context& ctx, std::string_view log, flash_queue& flashes,
                 Render render) {
  const auto& [n, tpl] = page();
  const form_values& f = ctx.form;
  template_values v = tpl.values();
  const std::string run_url = url_for("run");
  const std::string index_url = url_for("index");
  v.set(n.title, ctx.title);
  v.set(n.run_url, run_url);
  v.set(n.index_url, index_url);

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
  v.set(n.log, log);

  // A name is shown as UTF-8 (bytes that are not become U+FFFD); its links carry its bytes.
  std::vector<std::string> texts;
  texts.reserve(3 * ctx.files.size());  // no reallocation, so the views below stay valid
  v.reserve(n.files, ctx.files.size());
  for (const file_entry& e : ctx.files) {
    template_values& item = v.add(n.files);
    item.set(n.name, texts.emplace_back(shown_utf8(e.name)));
    item.set(n.size, e.size);
    item.set(n.mtime, e.mtime);
    item.set(n.download_url, texts.emplace_back(url_for("download_file", e.name)));
    item.set(n.open_url, texts.emplace_back(url_for("open_file", e.name)));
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

  return render(tpl, v);
}

// From this size on a log is sent as pieces of itself between the page's parts, not copied.
constexpr std::size_t log_pieces_from = 1024 * 1024;

}  // namespace

std::string render_page(const page_context& ctx, flash_queue& flashes) {
  return render_with(
      ctx, ctx.log, flashes,
      [](const compiled_template& tpl, const template_values& v) { return tpl.render(v); });
}

response page_with_log(page_context ctx, byte_buffer log, flash_queue& flashes) {
  if (log.size() < log_pieces_from) {
    ctx.log.assign(log.view());
    return html_response(render_page(ctx, flashes));
  }
  struct held_page {
    byte_buffer log;
    std::string own;
  };
  auto held = std::make_shared<held_page>();
  held->log = std::move(log);
  auto rendered = render_with(ctx, held->log.view(), flashes,
                              [](const compiled_template& tpl, const template_values& v) {
                                return tpl.render_pieces(v, log_pieces_from);
                              });
  held->own = std::move(rendered.own);
  piece_body body;
  body.pieces.reserve(rendered.list.size());
  for (const compiled_template::piece& p : rendered.list)
    body.pieces.emplace_back(p.outside != nullptr ? p.outside : held->own.data() + p.at, p.size);
  body.held = std::move(held);
  return html_response(std::move(body));
}

response index(const settings& s, flash_queue& flashes) {
  page_context ctx;
  ctx.title = s.APP_TITLE;
  ctx.form = default_form(s.OUTPUT_DIR.string());
  ctx.log = "Готово к работе.";
  ctx.files = list_output_files(s.OUTPUT_DIR);
  ctx.support = support_from(s);
  return html_response(render_page(ctx, flashes));
}

}  // namespace vf
