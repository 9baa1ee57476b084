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

// The note that stands where a stream's output was left out, between its first lines and its
// last ones, on a line of its own.
std::string left_out_note(const log_stream& ended) {
  return std::string(ended.head_ends_line() ? "" : "\n") + "[… пропущено " +
         bytes_in_words(ended.left_out()) +
         " вывода: лог показывает первые и последние строки …]\n";
}

// The note that ends a log whose output went past the run's bound and was dropped unread.
std::string dropped_note(std::uint64_t dropped) {
  return "[остальное (" + bytes_in_words(dropped) + ") прочитано и отброшено]";
}

// One stream of a run: the markup it is made into, and what makes it.
struct stream_log {
  stream_log(log_room& room) : stream(html, room) {}
  byte_buffer html;
  background_log_stream stream;
};

// The parts of one ended stream's markup: its first lines, and when some were left out, the
// note and its last lines.
void add_stream(std::vector<byte_buffer>& parts, stream_log& s) {
  parts.push_back(std::move(s.html));
  byte_buffer tail = s.stream.take_tail();  // first: it settles what was left out
  const log_stream& ended = s.stream.ended();
  if (ended.left_out() > 0) {
    byte_buffer note;
    append_escaped(note, left_out_note(ended));
    parts.push_back(std::move(note));
  }
  if (tail.size() > 0) parts.push_back(std::move(tail));
}

// The log of a converter that ran and ended, as the page's markup: the command, standard
// output, standard error, then the exit-code line, with a note before it when invalid bytes
// were replaced and one when output was dropped unread. The two streams were made into markup
// as they were read, each into its own parts: its first lines, and where its output went past
// its share of the run's room, a note of what was left out and its last lines. The command
// leads the first. Each stream is ended before its markup is taken. The whole is one run of the
// log's blocks (log_stream.hpp).
std::vector<byte_buffer> ended_log(stream_log& out, stream_log& err, const run_ending& ended) {
  std::uint64_t dropped = ended.out_dropped + ended.err_dropped;
  dropped += out.stream.finish(ended.out_dropped > 0);
  dropped += err.stream.finish(ended.err_dropped > 0);
  std::string tail;
  if (out.stream.ended().replaced() || err.stream.ended().replaced())
    tail += "\n" + std::string(replaced_note);
  if (dropped > 0) tail += "\n" + dropped_note(dropped);
  tail += "\n[exit code: " + std::to_string(ended.exit_code) + "]";
  byte_buffer tail_html;
  append_escaped(tail_html, tail);
  tail_html.append(log_block_close);
  std::vector<byte_buffer> parts;
  add_stream(parts, out);
  add_stream(parts, err);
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

response run(const settings& cfg, process_launcher& launcher, log_pool& pool,
             std::span<const route> routes, const request& req, flash_queue& flashes) {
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
  // The run's room, held with its page until the page has been sent.
  auto room = std::make_shared<log_room>(cfg.MAX_RUN_OUTPUT_BYTES, pool);
  stream_log out(*room), err(*room);
  out.html.append(log_block_open);
  append_escaped(out.html, preview);
  // Every byte is read and given to the log, which keeps the first lines and the last ones.
  auto ended = launcher.run_captured_into(*argv, out.stream, err.stream, keep_everything);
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
  return page_with_log(std::move(ctx), ended_log(out, err, *ended), flashes, std::move(room));
}

}  // namespace vf
