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
// then the exit-code line, with a note before it when invalid bytes were replaced. The log is
// built in the buffer that holds standard output, which usually has room to spare, so a large
// output is not copied into a second buffer of its size.
std::string ended_log(const std::string& preview, process_output output) {
  const bool replaced_out = clean_output_text(output.out);
  const bool replaced_err = clean_output_text(output.err);

  std::string log = std::move(output.out);
  log.insert(0, preview);
  log += output.err;
  std::string().swap(output.err);
  if (replaced_out || replaced_err) {
    log += '\n';
    log += replaced_note;
  }
  log += "\n[exit code: " + std::to_string(output.exit_code) + "]";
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
  auto outcome = launcher.run_captured(*argv);
  ctx.log = outcome ? ended_log(preview, std::move(*outcome))
                    : failed_log(std::move(preview), outcome.message());
  // Taken after the converter has ended, so that what it wrote is listed.
  ctx.files = list_output_files(cfg.OUTPUT_DIR);
  ctx.support = support_from(cfg);
  return html_response(render_page(ctx, flashes));
}

}  // namespace vf
