#include "converter/run_route.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "converter/build_command.hpp"
#include "converter/command_preview.hpp"
#include "converter/output_text.hpp"
#include "files/list_output_files.hpp"
#include "web/form_values.hpp"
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

// Drops the end of a stream that the bound cut inside a character; gives how many bytes went.
std::uint64_t trim_cut_character(byte_buffer& text, std::size_t from, std::uint64_t dropped) {
  if (dropped == 0) return 0;
  const std::size_t whole = from + without_cut_character(text.view().substr(from));
  const std::size_t cut = text.size() - whole;
  text.truncate(whole);
  return cut;
}

// The log of a converter that ran and ended: the command, standard output, standard error,
// then the exit-code line, with a note before it when invalid bytes were replaced and one when
// output past `bound` was dropped. It is built in the buffer that the converter's standard
// output was read into, which begins with the command (`preview_size` bytes), so the output is
// neither moved nor copied.
byte_buffer ended_log(std::size_t preview_size, process_output output, std::size_t bound) {
  byte_buffer log = std::move(output.out);
  std::uint64_t dropped = output.out_dropped + output.err_dropped;
  dropped += trim_cut_character(log, preview_size, output.out_dropped);
  dropped += trim_cut_character(output.err, 0, output.err_dropped);
  const bool replaced_out = clean_output_text(log, preview_size);
  const bool replaced_err = clean_output_text(output.err, 0);
  log.append(output.err.view());
  output.err = byte_buffer();
  if (replaced_out || replaced_err) {
    log.append("\n");
    log.append(replaced_note);
  }
  if (dropped > 0) log.append("\n" + dropped_note(bound, dropped));
  log.append("\n[exit code: " + std::to_string(output.exit_code) + "]");
  return log;
}

// The log of a converter that could not be started.
std::string failed_log(std::string preview, const std::string& reason) {
  return std::move(preview) + "Не удалось запустить скрипт:\n" + reason;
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
  auto outcome = launcher.run_captured(*argv, preview, cfg.MAX_RUN_OUTPUT_BYTES);
  // Taken after the converter has ended, so that what it wrote is listed.
  ctx.files = list_output_files(cfg.OUTPUT_DIR);
  ctx.support = support_from(cfg);
  if (!outcome) {
    ctx.log = failed_log(std::move(preview), outcome.message());
    return html_response(render_page(ctx, flashes));
  }
  return page_with_log(std::move(ctx),
                       ended_log(preview.size(), std::move(*outcome), cfg.MAX_RUN_OUTPUT_BYTES),
                       flashes);
}

}  // namespace vf
