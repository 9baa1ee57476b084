#include "converter/run_route.hpp"

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "converter/background_log_stream.hpp"
#include "converter/build_command.hpp"
#include "converter/command_preview.hpp"
#include "files/list_output_files.hpp"
#include "web/form_values.hpp"
#include "web/markup_chars.hpp"
#include "web/page.hpp"

namespace vf {

namespace {

constexpr std::string_view replaced_note = "[в выводе были байты не в UTF-8; они заменены на «�»]";

// "N байт" with the word in the case the number asks for.
std::string bytes_in_words(std::uint64_t n) {
  const bool few = n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14);
  return std::to_string(n) + (few ? " байта" : " байт");
}

// A bound as the note names it: in mebibytes when it is a whole number of them.
std::string bound_in_words(std::size_t bound) {
  constexpr std::size_t mib = 1024 * 1024;
  if (bound >= mib && bound % mib == 0) return std::to_string(bound / mib) + " МиБ";
  return bytes_in_words(bound);
}

// The note that ends a log whose output went past the run's bound.
std::string dropped_note(std::size_t bound, std::uint64_t dropped) {
  return "[показаны первые " + bound_in_words(bound) + " вывода; остальное (" +
         bytes_in_words(dropped) + ") прочитано и отброшено]";
}

// One stream of a run: the markup it is made into, and what makes it.
struct stream_log {
  byte_buffer html;
  background_log_stream stream{html};
};

// The log of a converter that ran and ended, as the page's markup: the command, standard
// output, standard error, then the exit-code line, with a note before it when invalid bytes
// were replaced and one when output past `bound` was dropped. The two streams were made into
// markup as they were read, each into its own part; the command leads the first. Each stream
// is ended before its markup is taken.
std::vector<byte_buffer> ended_log(stream_log& out, stream_log& err, const run_ending& ended,
                                   std::size_t bound) {
  std::uint64_t dropped = ended.out_dropped + ended.err_dropped;
  dropped += out.stream.finish(ended.out_dropped > 0);
  dropped += err.stream.finish(ended.err_dropped > 0);
  std::string tail;
  if (out.stream.replaced() || err.stream.replaced()) tail += "\n" + std::string(replaced_note);
  if (dropped > 0) tail += "\n" + dropped_note(bound, dropped);
  tail += "\n[exit code: " + std::to_string(ended.exit_code) + "]";
  byte_buffer tail_html;
  append_escaped(tail_html, tail);
  std::vector<byte_buffer> parts;
  parts.push_back(std::move(out.html));
  parts.push_back(std::move(err.html));
  parts.push_back(std::move(tail_html));
  return parts;
}

// The log of a converter that could not be started.
std::string failed_log(std::string preview, const std::string& reason) {
  return std::move(preview) + "Не удалось запустить скрипт:\n" + reason;
}

// Why the converter did not start, for the log: the launcher's reason, except for an
// interpreter that is nowhere to be found, which the user knows as Python 3 not installed.
std::string start_failure_reason(const settings& cfg, const std::vector<std::string>& argv,
                                 const refusal& why) {
  if (why.error != ENOENT || argv.empty() || argv.front() != cfg.CONVERTER_INTERPRETER)
    return why.message;
  return "Не найден Python 3 («" + cfg.CONVERTER_INTERPRETER +
         "»), которым запускается скрипт конвертера: он не установлен на этом компьютере или "
         "установлен туда, где программа его не ищет. Установите Python 3 с сайта python.org "
         "или через менеджер программ вашей системы и снова нажмите «Создать презентацию».";
}

// A body that is not a URL-encoded form: nothing in it is read.
response unsupported_body_type() {
  return text_response(415,
                       "Форма пришла не в том виде: программа принимает её только так, как её "
                       "отправляет страница.\n"
                       "415 Unsupported Media Type: the form is sent as "
                       "application/x-www-form-urlencoded\n");
}

}  // namespace

response run(const settings& cfg, process_launcher& launcher, std::span<const route> routes,
             const request& req, flash_queue& flashes) {
  if (!is_form_body_type(req.header("Content-Type"))) return unsupported_body_type();
  auto pairs = parse_form_body(req.body);
  if (!pairs) return bad_request(pairs.message());

  page_context ctx;
  ctx.routes = routes;
  ctx.title = cfg.APP_TITLE;
  ctx.form = posted_form(*pairs, cfg.OUTPUT_DIR.string());

  auto argv = build_command(cfg, ctx.form);
  if (!argv) {
    push_flash(flashes, argv.message());
    ctx.files = list_output_files(cfg.OUTPUT_DIR);
    return html_response(render_page(ctx, flashes));
  }

  std::string preview = command_preview(*argv);
  stream_log out, err;
  append_escaped(out.html, preview);
  auto ended = launcher.run_captured_into(*argv, out.stream, err.stream, cfg.MAX_RUN_OUTPUT_BYTES);
  // Taken after the converter has ended, so that what it wrote is listed.
  ctx.files = list_output_files(cfg.OUTPUT_DIR);
  ctx.support = support_from(cfg);
  if (!ended) {
    const std::string reason = start_failure_reason(cfg, *argv, ended.why());
    ctx.outcome = run_outcome{std::nullopt, reason};
    ctx.log = failed_log(std::move(preview), reason);
    return html_response(render_page(ctx, flashes));
  }
  ctx.outcome = run_outcome{ended->exit_code, {}};
  return page_with_log(std::move(ctx), ended_log(out, err, *ended, cfg.MAX_RUN_OUTPUT_BYTES),
                       flashes);
}

}  // namespace vf
