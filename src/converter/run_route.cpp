#include "converter/run_route.hpp"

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

// The log of a converter that ran and ended: the command, standard output, standard error,
// then the exit-code line, with a note before it when invalid bytes were replaced. It is built
// in the buffer that the converter's standard output was read into, which begins with the
// command (`preview_size` bytes), so the output is neither moved nor copied.
byte_buffer ended_log(std::size_t preview_size, process_output output) {
  byte_buffer log = std::move(output.out);
  const bool replaced_out = clean_output_text(log, preview_size);
  const bool replaced_err = clean_output_text(output.err, 0);
  log.append(output.err.view());
  output.err = byte_buffer();
  if (replaced_out || replaced_err) {
    log.append("\n");
    log.append(replaced_note);
  }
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
  auto outcome = launcher.run_captured(*argv, preview);
  // Taken after the converter has ended, so that what it wrote is listed.
  ctx.files = list_output_files(cfg.OUTPUT_DIR);
  ctx.support = support_from(cfg);
  if (!outcome) {
    ctx.log = failed_log(std::move(preview), outcome.message());
    return html_response(render_page(ctx, flashes));
  }
  return page_with_log(std::move(ctx), ended_log(preview.size(), std::move(*outcome)), flashes);
}

}  // namespace vf
