#include "converter/run_route.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "app/route_table.hpp"
#include "app/shipped_settings.hpp"
#include "support/html_text.hpp"
#include "support/page_excerpt.hpp"
#include "support/temp_dir.hpp"

namespace vf {
namespace {

// Records each vector it is asked to run and answers with a prepared outcome.
class fake_launcher final : public process_launcher {
 public:
  explicit fake_launcher(result<process_output> outcome) : outcome_(std::move(outcome)) {}

  result<run_ending> run_captured_into(const std::vector<std::string>& argv, output_sink& out,
                                       output_sink& err, std::size_t keep_at_most) override {
    calls.push_back(argv);
    bounds.push_back(keep_at_most);
    if (!outcome_) return outcome_.why();
    write_to(out, outcome_->out.view());
    write_to(err, outcome_->err.view());
    return run_ending{outcome_->exit_code, outcome_->out_dropped, outcome_->err_dropped};
  }
  result<int> run_inherited(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    return refusal{"not expected"};
  }
  result<void> start_detached(const std::vector<std::string>& argv, child_streams) override {
    calls.push_back(argv);
    return refusal{"not expected"};
  }
  result<std::optional<int>> run_inherited_within(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds) override {
    calls.push_back(argv);
    return refusal{"not expected"};
  }

  std::vector<std::vector<std::string>> calls;
  std::vector<std::size_t> bounds;  // keep_at_most of each captured run

 private:
  result<process_output> outcome_;
};

process_output output(std::string out, std::string err, int code) {
  return process_output{byte_buffer(out), byte_buffer(err), code};
}

// An outcome whose streams were cut at the run's bound: what was read past it is only counted.
process_output cut_output(std::string out, std::string err, std::uint64_t out_dropped,
                          std::uint64_t err_dropped) {
  process_output o = output(std::move(out), std::move(err), 0);
  o.out_dropped = out_dropped;
  o.err_dropped = err_dropped;
  return o;
}

// A pool that no run in these tests comes near.
log_pool& every_run() {
  static log_pool pool(std::size_t{1} << 40);
  return pool;
}

struct app_folder {
  test::temp_dir dir;
  settings cfg = make_settings(dir.path());

  app_folder() { dir.write(cfg.SCRIPT_NAME, ""); }

  // The preview of the shortest command, which "query=Song" with no options posted gives.
  std::string preview() const {
    return "$ python3 " + cfg.SCRIPT_PATH.string() +
           " Song --lines-per-slide 2 --max-line-length 30\n\n";
  }
};

// The body of a post that gives the shortest command: no flags, no output folder.
const std::string shortest_post = "query=Song&output_dir=&show_log=on";

request post(std::string body) {
  request r;
  r.method = "POST";
  r.target = r.path = "/run";
  r.body = std::move(body);
  return r;
}

// The text of the page's log panel, with the page's character references read back.
std::optional<std::string> log_text(const std::string& html) {
  const std::string open = "<div class=\"logs\">";
  auto start = html.find(open);
  if (start == std::string::npos) return std::nullopt;
  start += open.size();
  auto end = html.find("</div>", start);
  std::string escaped = test::without_log_blocks(html.substr(start, end - start)), text;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    bool replaced = false;
    for (auto [ref, ch] : {std::pair{"&amp;", '&'},
                           {"&lt;", '<'},
                           {"&gt;", '>'},
                           {"&quot;", '"'},
                           {"&apos;", '\''},
                           {"&#39;", '\''}}) {
      std::string_view r(ref);
      if (std::string_view(escaped).substr(i, r.size()) == r) {
        text += ch;
        i += r.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) text += escaped[i];
  }
  return text;
}

bool has_support_card(const std::string& html) {
  return html.find("class=\"card support-card\"") != std::string::npos;
}

int count_of(const std::string& html, const std::string& what) {
  int n = 0;
  for (auto at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
  return n;
}

struct log_case {
  const char* name;
  result<process_output> outcome;
  std::string after_preview;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const log_case& c, std::ostream* os) { *os << c.name; }

class RunLog : public testing::TestWithParam<log_case> {};

TEST_P(RunLog, ComposesTheLog) {
  app_folder app;
  fake_launcher launcher(GetParam().outcome);
  flash_queue flashes("key");
  response res = run(app.cfg, launcher, every_run(), route_table(), post(shortest_post), flashes);

  EXPECT_EQ(res.status, 200);
  ASSERT_EQ(launcher.calls.size(), 1u);
  EXPECT_EQ(launcher.calls[0],
            (std::vector<std::string>{"python3", app.cfg.SCRIPT_PATH.string(), "Song",
                                      "--lines-per-slide", "2", "--max-line-length", "30"}));
  EXPECT_EQ(log_text(res.body), app.preview() + GetParam().after_preview);
  EXPECT_TRUE(has_support_card(res.body));
  EXPECT_TRUE(test::page_lacks(res.body, "class=\"flash\""));
}

const std::string replaced_note = "\n[в выводе были байты не в UTF-8; они заменены на «\uFFFD»]";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunLog,
    testing::Values(
        log_case{"wrote_nothing", output("", "", 0), "\n[exit code: 0]"},
        log_case{"streams_run_together", output("done", "warn", 2), "donewarn\n[exit code: 2]"},
        log_case{"killed", output("", "", -15), "\n[exit code: -15]"},
        log_case{"markup_shows_as_text", output("<b>&amp;</b>\n", "", 0),
                 "<b>&amp;</b>\n\n[exit code: 0]"},
        log_case{"line_ends_per_stream", output("a\r\nb\r", "\nc\r\r\n", 0),
                 "a\nb\n\nc\n\n\n[exit code: 0]"},
        // A CR ending one stream and an LF starting the next are not one pair.
        log_case{"no_pair_across_streams", output("a\r", "\nb", 0), "a\n\nb\n[exit code: 0]"},
        log_case{"invalid_utf8_on_stdout", output("ok \xff\n", "", 0),
                 "ok \uFFFD\n" + replaced_note + "\n[exit code: 0]"},
        log_case{"invalid_utf8_on_stderr", output("ok\n", "\xd0(\r\n", 1),
                 "ok\n\uFFFD(\n" + replaced_note + "\n[exit code: 1]"},
        // A stream that ends inside a character: it is invalid there, on either stream.
        log_case{"streams_end_inside_a_character", output("ok \xd0", "ой\xe2\x82", 3),
                 "ok \uFFFDой\uFFFD" + replaced_note + "\n[exit code: 3]"},
        log_case{"output_past_the_bound", cut_output("abc", "", 1000, 0),
                 "abc\n[остальное (1000 байт) прочитано и отброшено]\n[exit code: 0]"},
        // A character the bound cut in two counts as dropped, not as an invalid byte.
        log_case{"bound_cut_a_character", cut_output("ab\xd0", "", 3, 0),
                 "ab\n[остальное (4 байта) прочитано и отброшено]\n[exit code: 0]"},
        log_case{"bound_cut_standard_error", cut_output("я", "y\xe2\x80", 0, 21),
                 "яy\n[остальное (23 байта) прочитано и отброшено]\n[exit code: 0]"},
        // The word after a number: "байт" after 11 to 14 (113 too), "байта" after 2 to 4.
        log_case{"twelve_bytes", cut_output("", "", 12, 0),
                 "\n[остальное (12 байт) прочитано и отброшено]\n[exit code: 0]"},
        log_case{"one_hundred_thirteen_bytes", cut_output("", "", 113, 0),
                 "\n[остальное (113 байт) прочитано и отброшено]\n[exit code: 0]"},
        log_case{"twenty_two_bytes", cut_output("", "", 22, 0),
                 "\n[остальное (22 байта) прочитано и отброшено]\n[exit code: 0]"},
        log_case{"could_not_start", refusal{"No such file or directory"},
                 "Не удалось запустить скрипт:\nNo such file or directory"},
        // The interpreter nowhere to be found is said as the user knows it; any other refusal
        // to start it keeps the launcher's reason.
        log_case{"no_interpreter",
                 refusal{"Не найдена программа «python3»: её нет ни в одной из папок PATH "
                         "(/usr/bin:/bin).",
                         ENOENT},
                 "Не удалось запустить скрипт:\nНе найден Python 3 («python3»), которым "
                 "запускается скрипт конвертера: он не установлен на этом компьютере или "
                 "установлен туда, где программа его не ищет. Установите Python 3 с сайта "
                 "python.org или через менеджер программ вашей системы и снова нажмите «Создать "
                 "презентацию»."},
        log_case{"interpreter_not_executable",
                 refusal{"Программу «python3» нельзя запустить: нет права на её запуск.", EACCES},
                 "Не удалось запустить скрипт:\nПрограмму «python3» нельзя запустить: нет права "
                 "на её запуск."}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines "<stream> 0" to "<stream> count-1", each with a character that escaping makes longer.
std::string numbered_lines(const std::string& stream, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += stream + " " + std::to_string(i) + " \"\n";
  return text;
}

// Past the run's bound, counted in markup (each line below is 15 or 16 bytes of text and 20
// or 21 of markup), the log keeps each stream's first lines and its last ones, whole, and says
// how much it left out between them, so that the text shown and the text left out make the
// whole; the exit code stays last. All the output is read: the launcher is asked for no bound.
TEST(RunRoute, PastTheBoundKeepsTheFirstAndTheLastLinesAndSaysHowMuchWasLeftOut) {
  const std::size_t bound = 8000;
  for (const int count : {250, 2000}) {
    SCOPED_TRACE(std::to_string(count) + " lines");
    app_folder app;
    app.cfg.MAX_RUN_OUTPUT_BYTES = bound;
    const std::string written = numbered_lines("out", count);
    fake_launcher launcher(output(written, "err 0\nerr 1\n", 4));
    flash_queue flashes("key");
    response res = run(app.cfg, launcher, every_run(), route_table(), post(shortest_post), flashes);
    ASSERT_EQ(launcher.bounds, std::vector<std::size_t>{keep_everything});
    const std::optional<std::string> log = log_text(res.body);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->starts_with(app.preview() + "out 0 \"\nout 1 \"\n")) << *log;
    const std::string rest = "err 0\nerr 1\n\n[exit code: 4]";
    ASSERT_TRUE(log->ends_with(rest)) << *log;
    const std::string shown =
        log->substr(app.preview().size(), log->size() - app.preview().size() - rest.size());
    EXPECT_TRUE(shown.ends_with("out " + std::to_string(count - 1) + " \"\n"));
    const std::size_t note_at = shown.find("[… пропущено ");
    if (count == 250) {
      EXPECT_EQ(shown, written);
      continue;
    }
    ASSERT_NE(note_at, std::string::npos) << *log;
    const std::size_t note_end = shown.find("…]\n", note_at) + std::string_view("…]\n").size();
    const std::string head = shown.substr(0, note_at), tail = shown.substr(note_end);
    const std::uint64_t left_out = std::stoull(shown.substr(note_at + std::string_view("[… пропущено ").size()));
    EXPECT_TRUE(shown.substr(note_at, note_end - note_at)
                    .ends_with(" вывода: лог показывает первые и последние строки …]\n"));
    EXPECT_TRUE(written.starts_with(head) && head.ends_with("\n")) << head;
    EXPECT_TRUE(written.ends_with(tail) && written[written.size() - tail.size() - 1] == '\n')
        << tail;
    EXPECT_EQ(head.size() + left_out + tail.size(), written.size());
    // Three quarters of the bound for the first lines, an eighth for the last.
    EXPECT_LE(test::html_escape(head).size(), bound / 4 * 3);
    EXPECT_GT(test::html_escape(head).size(), bound / 4 * 3 - 300);  // within a piece of it
    EXPECT_LE(test::html_escape(tail).size(), bound / 8);
    EXPECT_GT(test::html_escape(tail).size(), bound / 8 - 300);
  }
}

// A stream of one line past the bound: the note of what was left out stands on a line of its
// own, between the line's beginning and its end.
TEST(RunRoute, TheNoteStandsOnALineOfItsOwnInALongLine) {
  app_folder app;
  app.cfg.MAX_RUN_OUTPUT_BYTES = 8000;
  fake_launcher launcher(output(std::string(20000, 'x'), "", 0));
  flash_queue flashes("key");
  response res = run(app.cfg, launcher, every_run(), route_table(), post(shortest_post), flashes);
  const std::string log = log_text(res.body).value_or("");
  const std::size_t note = log.find("[… пропущено ");
  ASSERT_NE(note, std::string::npos) << log;
  EXPECT_EQ(log.substr(note - 2, 2), "x\n");
  EXPECT_EQ(log.substr(log.find("…]\n", note) + std::string_view("…]\n").size(), 1), "x");
}

// What all runs at once may hold bounds each run: one that starts while another holds most of
// the pool keeps what the pool has left, first lines and last ones in the same measure, and a
// run that has ended gives its share back.
TEST(RunRoute, RunsAtOnceShareOnePool) {
  app_folder app;
  app.cfg.MAX_RUN_OUTPUT_BYTES = 8000;
  log_pool pool(10000);
  const std::string written = numbered_lines("out", 2000);
  fake_launcher launcher(output(written, "", 0));
  flash_queue flashes("key");
  const auto shown_size = [&](log_pool& p) {
    response res = run(app.cfg, launcher, p, route_table(), post(shortest_post), flashes);
    return log_text(res.body).value_or("").size();
  };
  const std::size_t alone = shown_size(pool);
  ASSERT_TRUE(pool.take(6000));  // another run under way
  const std::size_t beside = shown_size(pool);
  {
    response res = run(app.cfg, launcher, pool, route_table(), post(shortest_post), flashes);
    EXPECT_THAT(log_text(res.body), testing::Optional(testing::EndsWith("out 1999 \"\n\n[exit code: 0]")))
        << "the last lines beside another run";
  }
  EXPECT_LT(beside, alone * 6 / 10);
  EXPECT_GT(beside, alone * 4 / 10);
  EXPECT_EQ(pool.left(), 4000u);
  pool.give_back(6000);
  EXPECT_EQ(shown_size(pool), alone);
}

TEST(RunRoute, AFailedStartKeepsTheFormValues) {
  app_folder app;
  fake_launcher launcher(refusal{"нет свободных дескрипторов"});
  flash_queue flashes("key");
  response res = run(app.cfg, launcher, every_run(), route_table(),
                     post("query=Song&artist=A+%26+B&output_dir=&show_log=on"), flashes);
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(test::page_has(res.body, "name=\"artist\" value=\"A &amp; B\""));
  EXPECT_TRUE(test::page_has(res.body, "name=\"query\" value=\"Song\""));
  EXPECT_THAT(log_text(res.body),
              testing::Optional(testing::EndsWith("Не удалось запустить скрипт:\nнет свободных "
                                                  "дескрипторов")));
}

TEST(RunRoute, ShowLogOffRunsAllTheSameWithoutTheLogCard) {
  app_folder app;
  fake_launcher launcher(output("x", "", 0));
  flash_queue flashes("key");
  response res = run(app.cfg, launcher, every_run(), route_table(), post("query=Song"), flashes);
  EXPECT_EQ(launcher.calls.size(), 1u);
  EXPECT_TRUE(test::page_lacks(res.body, "id=\"log-card\""));
  EXPECT_TRUE(test::page_has(res.body, "class=\"grid single\""));
}

struct refused_case {
  const char* name;
  bool script_present;
  std::string body;
  std::string message;  // "<script>" stands for the script's full path
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class RefusedRun : public testing::TestWithParam<refused_case> {};

TEST_P(RefusedRun, ShowsTheFlashOnceWithAnEmptyLogAndNoSupportCard) {
  const auto& c = GetParam();
  test::temp_dir dir;
  settings cfg = make_settings(dir.path());
  if (c.script_present) dir.write(cfg.SCRIPT_NAME, "");
  const std::string message =
      c.message == "<script>" ? "Не найден скрипт: " + cfg.SCRIPT_PATH.string() : c.message;

  fake_launcher launcher(output("", "", 0));
  flash_queue flashes("key");
  response res = run(cfg, launcher, every_run(), route_table(), post(c.body), flashes);

  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(launcher.calls.empty());
  EXPECT_EQ(count_of(res.body, "<div class=\"flash\">" + message + "</div>"), 1);
  EXPECT_EQ(count_of(res.body, "class=\"flash\""), 1);
  EXPECT_TRUE(flashes.pending().empty()) << "the message is shown on this very page";
  EXPECT_EQ(log_text(res.body), "");
  EXPECT_FALSE(has_support_card(res.body));
  // The posted values come back in the form.
  EXPECT_TRUE(test::page_has(res.body, "name=\"artist\" value=\"A &amp; B\""));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRun,
    testing::Values(refused_case{"empty_title", true, "query=+%09&artist=A+%26+B&show_log=on",
                                 "Укажи название песни"},
                    refused_case{"missing_script", false, "query=Song&artist=A+%26+B&show_log=on",
                                 "<script>"},
                    refused_case{"missing_script_before_empty_title", false,
                                 "query=&artist=A+%26+B&show_log=on", "<script>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunRoute, AnUnreadableFormGets400AndRunsNothing) {
  test::temp_dir dir;
  settings cfg = make_settings(dir.path());
  dir.write(cfg.SCRIPT_NAME, "");
  for (const char* body : {"query=Song%FF", "query=%FF%FE", "query=\xD0"}) {
    fake_launcher launcher(output("", "", 0));
    flash_queue flashes("key");
    response res = run(cfg, launcher, every_run(), route_table(), post(body), flashes);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_TRUE(test::page_has(res.body, "\n400 Bad Request: the form")) << body;
    EXPECT_TRUE(launcher.calls.empty()) << body;
    EXPECT_FALSE(flashes.set_cookie()) << "the queue is left as it was";
  }
}

TEST(RunRoute, ABodyOfAnotherMediaTypeGets415AndRunsNothing) {
  app_folder app;
  for (const char* type : {"multipart/form-data; boundary=x", "text/plain", "application/json"}) {
    fake_launcher launcher(output("", "", 0));
    flash_queue flashes("key");
    request req = post(shortest_post);
    req.headers.push_back({"Content-Type", type});
    response res = run(app.cfg, launcher, every_run(), route_table(), req, flashes);
    EXPECT_EQ(res.status, 415) << type;
    EXPECT_TRUE(launcher.calls.empty()) << type;
    EXPECT_FALSE(flashes.set_cookie()) << "the queue is left as it was";
  }
  for (const char* type :
       {"application/x-www-form-urlencoded", "APPLICATION/x-www-form-urlencoded;charset=UTF-8"}) {
    fake_launcher launcher(output("", "", 0));
    flash_queue flashes("key");
    request req = post(shortest_post);
    req.headers.push_back({"Content-Type", type});
    EXPECT_EQ(run(app.cfg, launcher, every_run(), route_table(), req, flashes).status, 200) << type;
    EXPECT_EQ(launcher.calls.size(), 1u) << type;
  }
}

}  // namespace
}  // namespace vf
