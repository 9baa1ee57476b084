#include "web/page.hpp"

#include <kainjow/mustache.hpp>

#include "files/list_output_files.hpp"
#include "web/page_template.hpp"
#include "web/route_paths.hpp"

namespace vf {

namespace mu = kainjow::mustache;

namespace {

// Each thread parses the template once; a parsed template is not shared between threads.
mu::mustache& page_renderer() {
  thread_local mu::mustache tpl{std::string(page_template)};
  return tpl;
}

mu::data flag(bool b) { return b ? mu::data::type::bool_true : mu::data::type::bool_false; }

}  // namespace

support_values support_from(const settings& s) {
  return {s.SUPPORT_ENABLED,    s.SUPPORT_TITLE,    s.SUPPORT_TEXT,
          s.SUPPORT_LINK_LABEL, s.SUPPORT_LINK_URL, s.SUPPORT_NOTE};
}

std::string render_page(const page_context& ctx, flash_queue& flashes) {
  const form_values& f = ctx.form;
  mu::data d;
  d.set("title", ctx.title);
  d.set("run_url", url_for("run"));
  d.set("index_url", url_for("index"));

  mu::data flash_list{mu::data::type::list};
  for (auto& m : pop_flashes(flashes)) {
    mu::data item;
    item.set("message", std::move(m));
    flash_list.push_back(std::move(item));
  }
  d.set("flashes", std::move(flash_list));

  d.set("query", f.query);
  d.set("artist", f.artist);
  d.set("presentation_title", f.presentation_title);
  d.set("output_dir", f.output_dir);
  d.set("lines_per_slide", f.lines_per_slide);
  d.set("max_line_length", f.max_line_length);
  d.set("mode_auto", flag(f.selection_mode == "auto"));
  d.set("mode_manual", flag(f.selection_mode == "manual"));
  d.set("show_log", flag(f.show_log));
  d.set("open_output", flag(f.open_output));
  d.set("open_in_propresenter", flag(f.open_in_propresenter));
  d.set("emit_placeholder_prop", flag(f.emit_placeholder_prop));
  d.set("propresenter_app", f.propresenter_app);
  d.set("log", ctx.log);

  mu::data file_list{mu::data::type::list};
  for (const auto& e : ctx.files) {
    mu::data item;
    item.set("name", e.name);
    item.set("size", e.size);
    item.set("mtime", e.mtime);
    item.set("download_url", url_for("download_file", e.name));
    item.set("open_url", url_for("open_file", e.name));
    file_list.push_back(std::move(item));
  }
  d.set("files", std::move(file_list));

  const support_values none;
  const support_values& sup = ctx.support ? *ctx.support : none;
  d.set("support_enabled", flag(sup.support_enabled));
  d.set("support_title", sup.support_title);
  d.set("support_text", sup.support_text);
  d.set("support_link_label", sup.support_link_label);
  d.set("support_link_url", sup.support_link_url);
  d.set("support_note", sup.support_note);
  d.set("has_support_note", flag(!sup.support_note.empty()));
  d.set("has_support_link", flag(!sup.support_link_url.empty()));

  mu::mustache& tpl = page_renderer();
  std::string html = tpl.render(d);
  if (!tpl.is_valid()) throw std::runtime_error("page template: " + tpl.error_message());
  return html;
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
