#pragma once
// kainjow's mustache data for the page of a context: the reference the page's own renderer is
// checked against (by the unit tests) and timed against (by bench/page_render). Header-only, so
// that anything with the program's headers and kainjow's on its include path can use it.

#include <kainjow/mustache.hpp>
#include <string>
#include <utility>
#include <vector>

#include "http/route.hpp"
#include "web/page.hpp"

namespace vf::test {

// The data kainjow renders the page template with: the names render_page fills, from `ctx`,
// with `flashes` as the flash messages and `log` in place of the context's log.
inline kainjow::mustache::data kainjow_page_data(const page_context& ctx,
                                                 std::vector<std::string> flashes,
                                                 const std::string& log) {
  namespace mu = kainjow::mustache;
  const auto flag = [](bool b) {
    return b ? mu::data::type::bool_true : mu::data::type::bool_false;
  };
  const form_values& f = ctx.form;
  mu::data d;
  d.set("title", ctx.title);
  d.set("run_url", url_for(ctx.routes, "run"));
  d.set("index_url", url_for(ctx.routes, "index"));
  mu::data flash_list{mu::data::type::list};
  for (std::string& m : flashes) {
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
  d.set("log", log);
  mu::data file_list{mu::data::type::list};
  for (const file_entry& e : ctx.files) {
    mu::data item;
    item.set("name", e.name);
    item.set("size", e.size);
    item.set("mtime", e.mtime);
    item.set("download_url", url_for(ctx.routes, "download_file", e.name));
    item.set("open_url", url_for(ctx.routes, "open_file", e.name));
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
  return d;
}

}  // namespace vf::test
