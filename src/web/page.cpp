#include "web/page.hpp"

#include <sodium.h>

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

// Stands in the template's output where the log goes. The log can be hundreds of megabytes, so
// it is escaped straight into the finished page instead of passing through the template's
// copies. Random per thread, so no posted value or file name can imitate it.
const std::string& log_marker() {
  thread_local const std::string marker = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return "\x1e" + std::string(hex) + "\x1e";
  }();
  return marker;
}

// Appends `text` with the five characters that markup gives meaning to written as references.
void append_escaped(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view ref;
    switch (text[i]) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\'': ref = "&apos;"; break;
      default: continue;
    }
    out.append(text.substr(plain, i - plain));
    out.append(ref);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

size_t escaped_size(std::string_view text) {
  size_t n = text.size();
  for (char c : text) {
    switch (c) {
      case '&': n += 4; break;
      case '<': case '>': n += 3; break;
      case '"': case '\'': n += 5; break;
      default: break;
    }
  }
  return n;
}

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
  d.set("log", log_marker());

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

  const size_t at = html.find(log_marker());
  if (at == std::string::npos) return html;  // the log card is not shown
  std::string page;
  page.reserve(html.size() - log_marker().size() + escaped_size(ctx.log));
  page.append(html, 0, at);
  append_escaped(page, ctx.log);
  page.append(html, at + log_marker().size());
  return page;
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
