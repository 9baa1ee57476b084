// Renders the page of GET "/" with 20 listed files, with kainjow's mustache (as the program did
// before) and with the program's own render_page, side by side in one run; then again with a
// long log. Also times parsing the template (kainjow) and compiling it (ours).
// Usage: page_render [ROUNDS [RENDERS_PER_ROUND]]
// Prints a table of milliseconds, each the median of the rounds.
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <kainjow/mustache.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/route_table.hpp"
#include "app/shipped_settings.hpp"
#include "bench_common.hpp"
#include "support/kainjow_page.hpp"
#include "web/page.hpp"
#include "web/page_slots.hpp"
#include "web/page_template.hpp"
#include "web/template_engine.hpp"

namespace mu = kainjow::mustache;

namespace {

// The program's render before: kainjow data, a parsed template per thread, and the log escaped
// into the finished page in place of a random marker.
mu::mustache& kainjow_template() {
  thread_local mu::mustache tpl{std::string(vf::page_template)};
  return tpl;
}

const std::string& log_marker() {
  static const std::string marker = [] {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return "\x1e" + std::string(hex) + "\x1e";
  }();
  return marker;
}

void append_escaped(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view ref;
    switch (text[i]) {
      case '&':
        ref = "&amp;";
        break;
      case '<':
        ref = "&lt;";
        break;
      case '>':
        ref = "&gt;";
        break;
      case '"':
        ref = "&quot;";
        break;
      case '\'':
        ref = "&apos;";
        break;
      default:
        continue;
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
      case '&':
        n += 4;
        break;
      case '<':
      case '>':
        n += 3;
        break;
      case '"':
      case '\'':
        n += 5;
        break;
      default:
        break;
    }
  }
  return n;
}

std::string kainjow_render_page(const vf::page_context& ctx, vf::flash_queue& flashes) {
  const mu::data d = vf::test::kainjow_page_data(ctx, vf::pop_flashes(flashes), log_marker());

  mu::mustache& tpl = kainjow_template();
  std::string html = tpl.render(d);
  if (!tpl.is_valid()) throw std::runtime_error("page template: " + tpl.error_message());
  const size_t at = html.find(log_marker());
  if (at == std::string::npos) return html;
  std::string page;
  page.reserve(html.size() - log_marker().size() + escaped_size(ctx.log));
  page.append(html, 0, at);
  append_escaped(page, ctx.log);
  page.append(html, at + log_marker().size());
  return page;
}

// The page's names, as render_page declares them, for timing a compile on its own.
vf::template_schema page_schema() { return vf::page_slots().names; }

template <class F>
double median_ms_per_call(int rounds, int calls, F&& f) {
  std::vector<double> per_call;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = vfbench::clock::now();
    for (int i = 0; i < calls; ++i) f();
    per_call.push_back(vfbench::ms_since(t0) / calls);
  }
  return vfbench::median(per_call);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int renders = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (rounds < 1 || renders < 1) {
    std::fprintf(stderr, "usage: %s [ROUNDS [RENDERS_PER_ROUND]]\n", argv[0]);
    return 2;
  }
  if (sodium_init() < 0) return 1;

  const vf::settings s = vf::make_settings("/srv/versefold");
  vf::page_context ctx;
  ctx.routes = vf::route_table();
  ctx.title = s.APP_TITLE;
  ctx.form = vf::default_form(s.OUTPUT_DIR.string());
  ctx.log = "Готово к работе.";
  ctx.support = vf::support_from(s);
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "song-%06d.pro", i);
    ctx.files.push_back({name, "2.9", "2026-01-02 09:07"});
  }

  std::size_t page_bytes = 0;
  const auto both = [&](const char* what, const vf::page_context& c, int n) {
    vf::flash_queue f1("key"), f2("key");
    const std::string a = kainjow_render_page(c, f1), b = vf::render_page(c, f2);
    if (a != b) {
      std::fprintf(stderr, "page_render: the two renders differ (%s)\n", what);
      std::exit(1);
    }
    page_bytes = b.size();
    std::size_t sink = 0;
    const double k = median_ms_per_call(rounds, n, [&] {
      vf::flash_queue flashes("key");
      sink += kainjow_render_page(c, flashes).size();
    });
    const double o = median_ms_per_call(rounds, n, [&] {
      vf::flash_queue flashes("key");
      sink += vf::render_page(c, flashes).size();
    });
    std::printf("| %s (%zu-byte page) | %.4f | %.4f | %.1f× |\n", what, page_bytes, k, o, k / o);
    return sink;
  };

  std::printf("| ms per call, median of %d rounds | kainjow | ours | ratio |\n|---|---|---|---|\n",
              rounds);
  std::size_t sink = 0;
  {
    const std::string source(vf::page_template);
    const double k = median_ms_per_call(rounds, std::max(1, renders / 20), [&] {
      mu::mustache tpl{source};
      sink += tpl.is_valid();
    });
    const vf::template_schema names = page_schema();
    const double o = median_ms_per_call(rounds, std::max(1, renders / 20), [&] {
      vf::compiled_template tpl(vf::page_template, names);
      sink += 1;
    });
    std::printf(
        "| parse / compile the template, once per thread / once per process | %.4f | %.4f | %.1f× "
        "|\n",
        k, o, k / o);
  }
  sink += both("render_page, 20 files", ctx, renders);
  vf::page_context big = ctx;
  big.log.clear();
  while (big.log.size() < (16u << 20)) big.log += "Строка лога: \"песня\" <найдена> & сохранена\n";
  sink += both("render_page, 20 files, 16 MB log", big, std::max(1, renders / 400));
  return sink == 0;
}
