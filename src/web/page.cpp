#include "web/page.hpp"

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

support_values support_from(const settings& s) {
  return {s.SUPPORT_ENABLED,    s.SUPPORT_TITLE,    s.SUPPORT_TEXT,
          s.SUPPORT_LINK_LABEL, s.SUPPORT_LINK_URL, s.SUPPORT_NOTE};
}

std::string render_page(const page_context& ctx, flash_queue& flashes) {
  const auto& [n, tpl] = page();
  const form_values& f = ctx.form;
  template_values v = tpl.values();
  // The values keep their own copies of what they are given, but the log, which can be long and
  // lives in `ctx` until the render returns, is escaped straight into the page from its place.
  v.set(n.title, ctx.title);
  v.set(n.run_url, url_for(ctx.routes, "run"));
  v.set(n.index_url, url_for(ctx.routes, "index"));

  std::vector<std::string> messages = pop_flashes(flashes);
  v.reserve(n.flashes, messages.size());
  for (std::string& m : messages) v.add(n.flashes).set(n.message, std::move(m));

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
  v.set_view(n.log, ctx.log);

  // A name is shown as UTF-8 (bytes that are not become U+FFFD); its links carry its bytes.
  v.reserve(n.files, ctx.files.size());
  for (const file_entry& e : ctx.files) {
    template_values& item = v.add(n.files);
    item.set(n.name, shown_utf8(e.name));
    item.set(n.size, e.size);
    item.set(n.mtime, e.mtime);
    item.set(n.download_url, url_for(ctx.routes, "download_file", e.name));
    item.set(n.open_url, url_for(ctx.routes, "open_file", e.name));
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

  return tpl.render(v);
}

}  // namespace vf
