// POST "/run" on the real program with fixture converters beside it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>

#include "e2e/program.hpp"
#include "support/http_client.hpp"
#include "support/loopback_socket.hpp"
#include "support/page_excerpt.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using namespace std::chrono_literals;

std::string script_of(const program_dir& dir) {
  return (dir.base() / "versefold_propresenter_mvp.py").string();
}

const std::string support_card = "class=\"card support-card\"";

TEST(RunRoute, ConverterWritingNothingGivesTheExactLog) {
  program_dir dir;
  dir.add_converter("silent.py");
  running_program prog(dir);

  auto reply = post_run(run_body(dir, "Song"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  const std::string log = "$ python3 " + script_of(dir) + " Song --output-dir " +
                          dir.output().string() +
                          " --lines-per-slide 2 --max-line-length 30\n\n\n[exit code: 0]";
  EXPECT_TRUE(page_has(reply->body, "<div class=\"logs\"><p>" + log + "</p></div>"));
  EXPECT_TRUE(page_has(reply->body, support_card));
  EXPECT_TRUE(page_lacks(reply->body, "class=\"flash\""));
}

TEST(RunRoute, StartedWithStandardStreamsClosedItStillRunsAndOpens) {
  program_dir dir;
  dir.add_converter("list_fds.py");
  dir.add_file("output/a.pro", "a");
  program_setup closed;
  closed.closed_streams = {0, 1};
  running_program prog(dir, closed);

  auto reply = post_run(run_body(dir, "Song"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  const auto log = log_of(reply->body);
  ASSERT_TRUE(log) << excerpt(reply->body);
  // The converter finds its three streams open, and no other descriptor of the program.
  EXPECT_THAT(*log, HasSubstr("\n\n0 1 2\n\n[exit code: 0]")) << *log;

  auto opened = http_get(program_port, "/open/a.pro");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 302);
  EXPECT_TRUE(wait_until(std::chrono::seconds(5), [&] {
    const auto items = dir.opened();
    return std::find(items.begin(), items.end(), (dir.output() / "a.pro").string()) != items.end();
  }));
}

TEST(RunRoute, RefusedRunsShowTheirMessageOnceAndNoSupportCard) {
  struct refused_case {
    const char* name;
    bool script_present;
    std::string title;
    std::string message;
  };
  program_dir dir;
  // A file of an earlier run: the refusal's page still lists the output folder.
  dir.add_file("output/Earlier.pro", "earlier");
  const refused_case cases[] = {
      {"missing_script", false, "", "Не найден скрипт: " + script_of(dir)},
      {"empty_title", true, " \t\u3000", "Укажи название песни"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script_present) dir.add_converter("writes_file.py");
    running_program prog(dir);

    auto reply = post_run(run_body(dir, c.title));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const std::string& html = reply->body;
    const std::string flash = "<div class=\"flash\">" + c.message + "</div>";
    EXPECT_TRUE(page_has(html, flash));
    EXPECT_EQ(html.find(flash), html.rfind(flash));
    EXPECT_TRUE(page_has(html, "<div class=\"logs\"></div>"));
    EXPECT_TRUE(page_lacks(html, support_card));
    EXPECT_TRUE(page_has(html, "<div class=\"file-name\">Earlier.pro</div>"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.output()), fs::directory_iterator{}), 1)
        << "no converter ran";

    // The next page of the same browser shows the message no more.
    header_list headers;
    if (auto cookie = reply->header("Set-Cookie"))
      headers.emplace_back("Cookie", cookie->substr(0, cookie->find(';')));
    auto next = http_get(program_port, "/", headers);
    ASSERT_TRUE(next);
    EXPECT_TRUE(page_lacks(next->body, "class=\"flash\""));
  }
}

TEST(RunRoute, ShowLogOffRunsTheConverterWithoutALogCard) {
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);

  auto reply = post_run(run_body(dir, "Quiet", false));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(page_lacks(reply->body, "id=\"log-card\""));
  EXPECT_TRUE(page_lacks(reply->body, "class=\"logs\""));
  EXPECT_TRUE(fs::exists(dir.output() / "Quiet.txt"));
}

TEST(RunRoute, AFileWrittenByTheConverterIsListedInTheSameAnswer) {
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);

  auto reply = post_run(run_body(dir, "Fresh"));
  ASSERT_TRUE(reply);
  ASSERT_TRUE(fs::exists(dir.output() / "Fresh.txt"));
  EXPECT_TRUE(page_has(reply->body, "<div class=\"file-name\">Fresh.txt</div>"));
}

#if defined(__linux__)
// The most memory the process has held at once, from /proc (0 when it cannot be read).
std::uint64_t peak_memory_bytes(pid_t pid) {
  const std::string status = file_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 6)) * 1024;  // given in kB
}
#endif

// A converter that writes without end: its output is read on, the program's memory stays
// near the bound, and once it ends the page keeps its first lines and its last ones (its last
// line among them) within the bound, saying how much it left out, the exit code last.
TEST(RunRoute, AConverterWritingWithoutEndIsReadOnAndShownByItsFirstAndLastLines) {
#if !defined(__linux__)
  GTEST_SKIP() << "reads the program's peak memory in /proc, which only Linux has";
#else
  program_dir dir;
  dir.add_converter("endless_writer.py");
  running_program prog(dir);
  ASSERT_TRUE(post_run(run_body(dir, "")));  // the program's own memory, a page served
  [[maybe_unused]] const std::uint64_t before = peak_memory_bytes(prog.pid());

  // Moving a gibibyte through a sanitizer build on a loaded machine takes minutes: ctest gives
  // this test 600 s (tests/CMakeLists.txt), and each wait below says what it waited for well
  // before that.
  constexpr auto writing_bound = std::chrono::seconds(240);
  constexpr auto answer_bound = std::chrono::seconds(240);
  auto reply = std::async(std::launch::async, [&] { return post_run(run_body(dir, "Flood")); });
  // Four times the bound written: a program that kept it all would hold it by now.
  const auto written = [&] {
    const std::string n = file_text(dir.output() / "written");
    return n.empty() ? 0ull : std::stoull(n);
  };
  ASSERT_TRUE(wait_until(writing_bound, [&] { return written() >= 4 * output_bound; }))
      << "the converter had written " << written() << " bytes after " << writing_bound.count()
      << " s, not four times the bound: it is blocked or the program reads too slowly";
  dir.add_file("output/stop", "");

  ASSERT_EQ(reply.wait_for(answer_bound), std::future_status::ready)
      << "no answer " << answer_bound.count() << " s after the converter was told to stop";
  auto page = reply.get();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // The run's own peak, its page made and sent. Under the sanitizers the program's resident set
  // holds their shadow and quarantine as well.
  const std::uint64_t peak = peak_memory_bytes(prog.pid()) - before;
  EXPECT_LT(peak, output_bound + output_bound / 5) << "peak " << peak << " bytes";
#endif
  const std::uint64_t total = std::stoull(file_text(dir.output() / "total"));
  std::string log = log_of(page->body).value_or("");
  EXPECT_LE(log.size(), output_bound);
  const std::uint64_t left_out = take_left_out_notes(log);
  const std::string end = "x\n\n[exit code: 3]";
  ASSERT_TRUE(log.ends_with(end)) << log.substr(log.size() - std::min<std::size_t>(log.size(), 200));
  const std::size_t from = log.find("\n\n") + 2;  // after the command line
  const std::string shown = log.substr(from, log.size() - from - (end.size() - 2));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 'x') +
                std::count(shown.begin(), shown.end(), '\n'),
            static_cast<std::ptrdiff_t>(shown.size()));
  EXPECT_EQ(shown.size() + left_out, total) << "the text shown and the text left out make the output";
  EXPECT_GT(shown.size(), output_bound / 2);
#endif
}

TEST(RunRoute, WithoutDescriptorsForThePipesTheLogSaysSoAndTheFormIsKept) {
#if !defined(__linux__)
  GTEST_SKIP() << "lowers the running program's descriptor limit with prlimit (Linux only)";
#else
  program_dir dir;
  dir.add_converter("writes_file.py");
  dir.add_file("output/Earlier.pro", "earlier");
  running_program prog(dir);
  // A run first, with descriptors: under the undefined-behaviour sanitizer, the program checks
  // an object's dynamic type through a pipe of its own the first time it meets the type, and
  // would take the run's sinks for bad objects when no descriptor is left for that pipe.
  ASSERT_TRUE(post_run(run_body(dir, "Earlier")));
  // One for the request's connection and one more: a pipe needs two.
  ASSERT_TRUE(prog.lower_descriptor_limit(2));

  std::string body = run_body(dir, "Песня");
  body.replace(body.find("&artist="), 8, "&artist=" + form_encode("Хор & оркестр"));
  auto reply = post_run(body);
  ASSERT_TRUE(prog.restore_descriptor_limit());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  const auto log = log_of(reply->body);
  ASSERT_TRUE(log) << excerpt(reply->body);
  EXPECT_THAT(*log, HasSubstr("\n\nНе удалось запустить скрипт:\nУ программы не осталось "
                              "свободных дескрипторов файлов для каналов вывода ("));
  EXPECT_THAT(*log, Not(HasSubstr("[exit code:")));
  EXPECT_TRUE(page_has(reply->body, "name=\"query\" value=\"Песня\""));
  EXPECT_TRUE(page_has(reply->body, "value=\"Хор &amp; оркестр\""));
  EXPECT_TRUE(page_has(reply->body, support_card));
  EXPECT_FALSE(fs::exists(dir.output() / "Песня.txt")) << "no converter ran";

  // With descriptors again, the next run goes.
  auto next = post_run(run_body(dir, "Again"));
  ASSERT_TRUE(next);
  EXPECT_THAT(log_of(next->body).value_or(""), HasSubstr("[exit code: 0]"));
#endif
}

TEST(RunRoute, TwoRunsGoSideBySide) {
  program_dir dir;
  dir.add_converter("slow_writer.py");
  running_program prog(dir);

  auto first = std::async(std::launch::async, [&] { return post_run(run_body(dir, "one")); });
  auto second = std::async(std::launch::async, [&] { return post_run(run_body(dir, "two")); });
  auto a = first.get();
  auto b = second.get();

  ASSERT_TRUE(a && b);
  EXPECT_TRUE(page_has(a->body, "wrote one.txt\n\n[exit code: 0]"));
  EXPECT_TRUE(page_has(b->body, "wrote two.txt\n\n[exit code: 0]"));
  // Each converter notes the second it slept: run side by side, the two overlap, however
  // loaded the machine is; one after the other, they would not.
  auto asleep = [](const std::string& page) {
    double from = 0, to = 0;
    const auto at = page.find("asleep ");
    if (at != std::string::npos) std::sscanf(page.c_str() + at, "asleep %lf %lf", &from, &to);
    return std::pair{from, to};
  };
  const auto [a_from, a_to] = asleep(a->body);
  const auto [b_from, b_to] = asleep(b->body);
  ASSERT_TRUE(a_to > 0 && b_to > 0) << excerpt(a->body);
  EXPECT_TRUE(a_from < b_to && b_from < a_to)
      << "one slept " << a_from << " to " << a_to << ", two " << b_from << " to " << b_to;
}

// A tab closed or reloaded while its run is under way drops its connection: the run goes on to
// its end, and what the converter prints and writes after that is not lost. The converter is
// let go only once the client has gone.
TEST(RunRoute, AClientThatGoesAwayMidRunLeavesTheRunToItsEnd) {
  program_dir dir;
  dir.add_converter("waits_for_go.py");
  running_program prog(dir);

  const std::string body = run_body(dir, "Благодать");
  const std::string post = "POST /run HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(program_port) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  const int client = connect_loopback(program_port);
  ASSERT_GE(client, 0);
  ASSERT_EQ(::send(client, post.data(), post.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(post.size()));
  ASSERT_TRUE(wait_until(start_bound, [&] { return fs::exists(dir.base() / "converter.pid"); }))
      << prog.stderr_text();
  // A reset, as a closed tab's connection may end, rather than an orderly close.
  const linger reset{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(client);
  // The reload: the page is asked for again while the run goes on.
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  dir.add_file("go", "");
  EXPECT_TRUE(wait_until(20s, [&] { return fs::exists(dir.output() / "Благодать.txt"); }))
      << "the converter's file was not written";
  EXPECT_EQ(file_text(dir.output() / "Благодать.txt"), "written by waits_for_go\n");
  EXPECT_EQ(http_get(program_port, "/").value().status, 200);
}

TEST(RunRoute, CrossSitePostsAreRefusedAndRunNothing) {
  struct origin_case {
    const char* name;
    header_list headers;
    int status;
  };
  const std::string own = "http://127.0.0.1:" + std::to_string(program_port);
  const origin_case cases[] = {
      {"fetch_site_cross_site", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"fetch_site_same_site", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"foreign_origin", {{"Origin", "http://evil.example"}}, 403},
      {"null_origin", {{"Origin", "null"}}, 403},
      {"other_port_origin", {{"Origin", "http://127.0.0.1:5051"}}, 403},
      {"own_origin", {{"Origin", own}}, 200},
      {"fetch_site_same_origin", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", own}}, 200},
      {"fetch_site_none", {{"Sec-Fetch-Site", "none"}}, 200},
      {"neither_header", {}, 200},
  };
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = post_run(run_body(dir, c.name), c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(fs::exists(dir.output() / (std::string(c.name) + ".txt")), c.status == 200);
    if (c.status == 403) {
      EXPECT_THAT(reply->header("Content-Type").value_or(""), HasSubstr("text/plain"));
    }
  }
}

// A form sent by a client that writes its escapes in lower case (curl's users, scripts): every
// hex letter a to f, as "Песня ёж" (d0 9f d0 b5 d1 81 d0 bd d1 8f 20 d1 91 d0 b6) and "é~"
// (c3 a9 7e) spell them.
TEST(RunRoute, EscapesInLowerCaseReachTheConverter) {
  program_dir dir;
  dir.add_converter("echo_args.py");
  running_program prog(dir);
  std::string body = run_body(dir, "placeholder");
  body.replace(body.find("placeholder"), 11,
               "%d0%9f%d0%b5%d1%81%d0%bd%d1%8f+%d1%91%d0%b6%c3%a9%7e");
  auto reply = post_run(body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(page_has(reply->body, "\n&lt;Песня ёжé~&gt;\n"));
}

TEST(RunRoute, TheDemoConverterTakesTheFullCommandLine) {
  program_dir dir;
  const std::string demo = file_text(fs::path(VF_FIXTURES_DIR) / ".." / ".." / "examples" /
                                     "versefold_propresenter_mvp.py");
  ASSERT_FALSE(demo.empty());
  dir.add_file("versefold_propresenter_mvp.py", demo, true);
  running_program prog(dir);

  // Every option the page can give, with values that look like options.
  const std::string body =
      "query=" + form_encode("-Благодать") + "&artist=-X&presentation_title=Deck" +
      "&output_dir=" + form_encode(dir.output().string()) +
      "&lines_per_slide=&max_line_length=30&selection_mode=manual&show_log=on&open_output=on" +
      "&open_in_propresenter=on&propresenter_app=ProPresenter&emit_placeholder_prop=on";
  auto reply = post_run(body);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(page_has(reply->body, "ДЕМО"));
  // Its first line names the place of the real converter: its own, in the program's folder.
  EXPECT_TRUE(page_has(reply->body,
                       "под тем же именем: " +
                           fs::canonical(dir.base() / "versefold_propresenter_mvp.py").string()));
  EXPECT_TRUE(page_lacks(reply->body, "demo:")) << "the demo speaks Russian only";
  EXPECT_TRUE(page_has(reply->body, "[exit code: 0]"));
  EXPECT_TRUE(fs::exists(dir.output() / "Deck.demo.txt"));
  EXPECT_THAT(dir.opened_besides_the_page(), IsEmpty()) << "the demo opens nothing";
}

}  // namespace
}  // namespace vf::test
