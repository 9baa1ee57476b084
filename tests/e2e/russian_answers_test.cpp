// What a user can read in the window when something goes wrong is Russian: the reason a run
// could not start, and the bodies of the standard error answers, which the window shows as
// pages. The status codes and headers stay as HTTP has them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "e2e/program.hpp"
#include "support/http_client.hpp"
#include "support/page_excerpt.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// The program started with PATH naming one empty folder: no python3 to run the converter
// with and no desktop opener.
class WithoutPrograms : public testing::Test {
 protected:
  WithoutPrograms() {
    dir_.add_converter("silent.py");
    dir_.add_file("output/a.pro", "presentation");
    fs::create_directory(empty_bin());
    program_setup setup;
    setup.env = {{"PATH", empty_bin().string()}};
    prog_.emplace(dir_, setup);
  }
  fs::path empty_bin() const { return dir_.base() / "empty-bin"; }

  program_dir dir_;
  std::optional<running_program> prog_;
};

// No python3: the log says that Python 3 is missing and what to do, without the system's
// words for it (PATH and its folders).
TEST_F(WithoutPrograms, ARunSaysThatPython3IsMissingAndWhatToDo) {
  auto reply = post_run(run_body(dir_, "Song"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  auto log = log_of(reply->body);
  ASSERT_TRUE(log) << excerpt(reply->body);
  const std::string reason =
      "Не удалось запустить скрипт:\nНе найден Python 3 («python3»), которым запускается скрипт "
      "конвертера: он не установлен на этом компьютере или установлен туда, где программа его не "
      "ищет. Установите Python 3 с сайта python.org или через менеджер программ вашей системы и "
      "снова нажмите «Создать презентацию».";
  EXPECT_THAT(*log, StartsWith("$ python3 "));
  EXPECT_THAT(*log, testing::EndsWith("\n\n" + reason)) << *log;
  EXPECT_THAT(*log, testing::Not(HasSubstr("PATH"))) << *log;
}

TEST_F(WithoutPrograms, ErrorAnswersOpenWithARussianSentenceAndKeepTheirStatus) {
  struct answer_case {
    const char* name;
    std::string method, target;
    header_list headers;
    int status;
    std::string body;
  };
  const answer_case cases[] = {
      {"no_such_path", "GET", "/nothing-here", {}, 404,
       "Здесь ничего нет: у программы нет такой страницы или файла.\n404 Not Found\n"},
      {"no_such_file", "GET", "/files/missing.pro", {}, 404,
       "Здесь ничего нет: у программы нет такой страницы или файла.\n404 Not Found\n"},
      {"wrong_method", "POST", "/", {{"Content-Type", "application/x-www-form-urlencoded"}}, 405,
       "По этому адресу так обратиться нельзя.\n405 Method Not Allowed\n"},
      {"foreign_host", "GET", "/", {{"Host", "evil.example:5050"}}, 403,
       "Запрос пришёл на чужое имя сервера, и программа его не выполнила.\n403 Forbidden\n"},
      {"cross_site_post", "POST", "/run",
       {{"Content-Type", "application/x-www-form-urlencoded"}, {"Sec-Fetch-Site", "cross-site"}},
       403, "Запрос с другого сайта отклонён.\n403 Forbidden\n"},
      // The desktop's opener is not on PATH: the open route cannot start it.
      {"opener_missing", "GET", "/open/a.pro", {}, 500,
       "В программе случилась ошибка, и запрос не выполнен. Программа продолжает работать.\n"
       "500 Internal Server Error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = http_get(program_port, c.target, c.headers, c.method);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_THAT(reply->header("Content-Type").value_or(""), HasSubstr("charset=utf-8"));
    if (c.status == 405) {
      EXPECT_TRUE(reply->header("Allow"));
    }
  }
  // The server goes on serving after each of them.
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

}  // namespace
}  // namespace vf::test
