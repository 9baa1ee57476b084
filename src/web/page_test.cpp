#include "web/page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/route_table.hpp"
#include "app/shipped_settings.hpp"
#include "support/page_excerpt.hpp"
#include "text/utf8.hpp"
#include "web/index_route.hpp"
#include "web/markup_chars.hpp"

namespace vf {
namespace {

settings test_settings() { return make_settings("/nonexistent/base dir"); }

page_context context_with(form_values form, std::string log = "") {
  page_context ctx;
  ctx.routes = route_table();
  ctx.title = "Versefold → ProPresenter Web";
  ctx.form = std::move(form);
  ctx.log = std::move(log);
  return ctx;
}

std::string render(const page_context& ctx) {
  flash_queue none("key");
  return render_page(ctx, none);
}

TEST(IndexPage, ShowsTheDefaultForm) {
  const settings s = test_settings();
  flash_queue flashes("key");
  response r = index(s, route_table(), flashes);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  ASSERT_TRUE(r.pieces);
  const std::string html = r.pieces->joined();
  for (const char* expected : {
           "<html lang=\"ru\">",
           "<title>Versefold → ProPresenter Web</title>",
           "<h1>Versefold → ProPresenter Web</h1>",
           "<div class=\"eyebrow\">Локальный интерфейс для ProPresenter</div>",
           "<summary aria-label=\"Показать инструкцию\">i</summary>",
           "<summary aria-label=\"Открыть настройки\"><span class=\"gear\">⚙</span></summary>",
           "<div id=\"main-grid\" class=\"grid\">",
           "<form method=\"post\" action=\"/run\">",
           "<input id=\"query\" name=\"query\" value=\"\" placeholder=\"Например: Благодать\">",
           "<input id=\"artist\" name=\"artist\" value=\"\" placeholder=\"Необязательно\">",
           "<input id=\"presentation-title\" name=\"presentation_title\" value=\"\" "
           "placeholder=\"Необязательно\">",
           "<input id=\"propresenter-app\" name=\"propresenter_app\" value=\"ProPresenter\">",
           "<input id=\"output-dir\" name=\"output_dir\" value=\"/nonexistent/base dir/output\">",
           "<input type=\"number\" id=\"lines-per-slide\" name=\"lines_per_slide\" value=\"2\">",
           "<input type=\"number\" id=\"max-line-length\" name=\"max_line_length\" value=\"30\">",
           "<option value=\"auto\" selected>Автоматически</option>",
           "<option value=\"manual\">Вручную</option>",
           "<input type=\"checkbox\" name=\"show_log\" id=\"show-log-toggle\" checked>Показывать "
           "лог",
           "<input type=\"checkbox\" name=\"open_output\" checked>Открыть папку результата",
           "<input type=\"checkbox\" name=\"open_in_propresenter\" checked>Открыть в ProPresenter",
           "<input type=\"checkbox\" name=\"emit_placeholder_prop\">Создать placeholder JSON",
           "<button type=\"submit\">Создать презентацию</button>",
           "<a class=\"btn\" href=\"/\">Сбросить</a>",
           "<div class=\"card log-card\" id=\"log-card\">",
           "<div class=\"logs\">Готово к работе.</div>",
           "<div class=\"file-name\">Пока ничего нет</div>",
           "<div class=\"support-text\">Если приложение помогает в служении, вы можете поддержать "
           "его развитие.</div>",
           "<span class=\"btn\" style=\"opacity:0.75; cursor:default;\">Поддержать</span>",
       })
    EXPECT_TRUE(test::page_has(html, expected));
  EXPECT_TRUE(test::page_lacks(html, "class=\"support-note\""));
  EXPECT_TRUE(test::page_lacks(html, "class=\"flash\""));
  EXPECT_TRUE(test::page_lacks(html, "target=\"_blank\""));
  EXPECT_TRUE(test::page_lacks(html, "⚙\uFE0F"));
}

TEST(RenderPage, EscapesEveryInsertedValue) {
  form_values f = default_form("/out");
  f.query = "\"Песня\" & <b>'x'</b>";
  page_context ctx = context_with(f, "<script>alert(1)</script>\nline 2");
  ctx.files = {{"a&b <c>.pro", "1.5", "2026-01-02 09:07"}};
  ctx.support =
      support_values{true, "t", "<i>text</i>", "label", "https://x.example/?a=1&b=\"2\"", "n&"};
  flash_queue flashes("key");
  push_flash(flashes, "<em>flash</em>");
  std::string html = render_page(ctx, flashes);
  EXPECT_TRUE(
      test::page_has(html, "value=\"&quot;Песня&quot; &amp; &lt;b&gt;&apos;x&apos;&lt;/b&gt;\""));
  EXPECT_TRUE(test::page_has(
      html, "<div class=\"logs\">&lt;script&gt;alert(1)&lt;/script&gt;\nline 2</div>"));
  EXPECT_TRUE(test::page_has(html, "<div class=\"flash\">&lt;em&gt;flash&lt;/em&gt;</div>"));
  EXPECT_TRUE(test::page_has(html, "<div class=\"file-name\">a&amp;b &lt;c&gt;.pro</div>"));
  EXPECT_TRUE(test::page_has(html, "<div class=\"file-sub\">1.5 KB • 2026-01-02 09:07</div>"));
  EXPECT_TRUE(test::page_has(html, "href=\"/files/a&amp;b%20%3Cc%3E.pro\""));
  EXPECT_TRUE(test::page_has(html, "<div class=\"support-text\">&lt;i&gt;text&lt;/i&gt;</div>"));
  EXPECT_TRUE(test::page_has(html, "<div class=\"support-note\">n&amp;</div>"));
  EXPECT_TRUE(test::page_has(html,
                             "<a class=\"btn\" href=\"https://x.example/?a=1&amp;b=&quot;2&quot;\" "
                             "target=\"_blank\" rel=\"noopener noreferrer\">label</a>"));
  EXPECT_TRUE(test::page_lacks(html, "<script>alert"));
}

TEST(RenderPage, ShowsANameThatIsNotUtf8WithReplacementsAndLinksItsBytes) {
  page_context ctx = context_with(default_form("/out"), "");
  ctx.files = {
      {"a\xFF\xD0"
       "b.pro",
       "0.0", "2026-01-02 09:07"}};
  flash_queue flashes("key");
  const std::string html = render_page(ctx, flashes);
  EXPECT_TRUE(is_valid_utf8(html));
  EXPECT_TRUE(test::page_has(html,
                             "<div class=\"file-name\">a\uFFFD\uFFFD"
                             "b.pro</div>"));
  EXPECT_TRUE(test::page_has(html, "href=\"/files/a%FF%D0b.pro\""));
  EXPECT_TRUE(test::page_has(html, "href=\"/open/a%FF%D0b.pro\""));
}

TEST(RenderPage, LogOffLeavesOutTheLogCardAndMakesTheGridSingle) {
  form_values f = default_form("/out");
  f.show_log = false;
  std::string html = render(context_with(f, "secret log"));
  EXPECT_TRUE(test::page_has(html, "<div id=\"main-grid\" class=\"grid single\">"));
  EXPECT_TRUE(test::page_lacks(html, "id=\"log-card\""));
  EXPECT_TRUE(test::page_lacks(html, "secret log"));
  EXPECT_TRUE(test::page_has(html, "name=\"show_log\" id=\"show-log-toggle\">"));
}

TEST(RenderPage, SelectsOnlyAnExactSelectionMode) {
  struct mode_case {
    const char* mode;
    bool auto_selected, manual_selected;
  };
  for (auto c : {mode_case{"auto", true, false}, mode_case{"manual", false, true},
                 mode_case{"Manual", false, false}, mode_case{"", false, false}}) {
    form_values f = default_form("/out");
    f.selection_mode = c.mode;
    std::string html = render(context_with(f));
    EXPECT_EQ(html.find("value=\"auto\" selected") != std::string::npos, c.auto_selected) << c.mode;
    EXPECT_EQ(html.find("value=\"manual\" selected") != std::string::npos, c.manual_selected)
        << c.mode;
  }
}

TEST(RenderPage, WithoutSupportValuesHasNoSupportCard) {
  std::string html = render(context_with(default_form("/out")));
  EXPECT_TRUE(test::page_lacks(html, "class=\"card support-card\""));
  page_context off = context_with(default_form("/out"));
  off.support = support_values{false, "t", "x", "l", "", ""};
  EXPECT_TRUE(test::page_lacks(render(off), "class=\"card support-card\""));
}

TEST(RenderPage, ShowsFlashesInOrderOnceAndListsFiles) {
  page_context ctx = context_with(default_form("/out"));
  ctx.files = {{"new.pro", "0.0", "2026-01-02 10:00"}, {"old.pro", "2.2", "2026-01-01 10:00"}};
  flash_queue flashes("key");
  push_flash(flashes, "one");
  push_flash(flashes, "two");
  std::string html = render_page(ctx, flashes);
  auto one = html.find("<div class=\"flash\">one</div>");
  auto two = html.find("<div class=\"flash\">two</div>");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, html.find("main-grid"));
  EXPECT_LT(html.find("new.pro"), html.find("old.pro"));
  EXPECT_TRUE(
      test::page_has(html,
                     "<a class=\"btn\" href=\"/open/new.pro\" aria-label=\"Открыть: new.pro\">"
                     "Открыть</a>"));
  EXPECT_TRUE(test::page_lacks(html, "Пока ничего нет"));
  EXPECT_TRUE(test::page_lacks(render_page(ctx, flashes), "class=\"flash\""));
}

// The answer for a page with all of its parts holds render_page's bytes exactly, and sends the
// template's style and script where they lie in the template, not as copies.
TEST(PageResponse, HoldsTheRenderedPageWithItsStyleAndScriptReferencedNotCopied) {
  page_context ctx = context_with(default_form("/out"), "a <log> & \"more\"");
  ctx.files = {{"a'.pro", "1.0", "2026-01-02 10:00"}, {"b.pro", "2.0", "2026-01-01 10:00"}};
  ctx.support = support_values{true, "t", "x", "l", "https://example.org", "n"};
  for (const page_context& c : {ctx, context_with(default_form("/out"))}) {
    flash_queue flashes("key"), whole("key"), none("key");
    push_flash(flashes, "one");
    push_flash(whole, "one");
    const response r = page_response(c, flashes), again = page_response(c, none);
    ASSERT_TRUE(r.pieces && again.pieces);
    EXPECT_EQ(r.pieces->joined(), render_page(c, whole));
    // The long pieces of two answers are the same memory, the template's: not copies.
    std::size_t shared = 0;
    for (std::string_view p : r.pieces->pieces)
      for (std::string_view q : again.pieces->pieces)
        if (p.size() >= 4096 && p.data() == q.data()) shared += p.size();
    EXPECT_GT(shared, 30u * 1024) << "the style and the script, some 33 KB, are shared";
  }
}

// How a run ended, in the words the page shows: a code, a signal by its name (a number the
// table lacks stays a number), the failure's first line.
TEST(OutcomeSentence, SaysTheCodeTheSignalOrWhyNothingStarted) {
  struct outcome_case {
    run_outcome outcome;
    const char* sentence;
  };
  for (const auto& c : {
           outcome_case{{0, ""}, "Конвертер завершил работу, код выхода: 0"},
           outcome_case{{2, ""}, "Конвертер завершил работу, код выхода: 2"},
           outcome_case{{255, ""}, "Конвертер завершил работу, код выхода: 255"},
           outcome_case{{-15, ""}, "Конвертер остановлен сигналом 15 (SIGTERM)"},
           outcome_case{{-9, ""}, "Конвертер остановлен сигналом 9 (SIGKILL)"},
           outcome_case{{-64, ""}, "Конвертер остановлен сигналом 64"},
           outcome_case{{std::nullopt, "Нет python3.\nВторая строка"},
                        "Не удалось запустить скрипт: Нет python3."},
           outcome_case{{std::nullopt, ""}, "Не удалось запустить скрипт:"},
       })
    EXPECT_EQ(outcome_sentence(c.outcome), c.sentence);
}

// The sentence stands after the log panel, or without the log card above the grid; a code
// other than 0 and a failure are marked as such; a page that no run made has none.
TEST(RenderPage, ShowsTheOutcomeBesideTheLogOrAboveTheGrid) {
  page_context ctx = context_with(default_form("/out"), "log\n[exit code: 0]");
  EXPECT_TRUE(test::page_lacks(render(ctx), "id=\"run-outcome\""));
  ctx.outcome = run_outcome{0, ""};
  std::string html = render(ctx);
  EXPECT_TRUE(test::page_has(
      html, "[exit code: 0]</div>\n      <div class=\"run-outcome\" id=\"run-outcome\"><span "
            "class=\"run-outcome-mark\" aria-hidden=\"true\">✓</span><span "
            "class=\"run-outcome-text\" id=\"run-outcome-text\">Конвертер завершил работу, код "
            "выхода: 0</span></div>"));
  for (const run_outcome& fault : {run_outcome{1, ""}, run_outcome{-15, ""},
                                   run_outcome{std::nullopt, "reason"}}) {
    ctx.outcome = fault;
    EXPECT_TRUE(test::page_has(render(ctx), "<div class=\"run-outcome fault\" id=\"run-outcome\">"
                                            "<span class=\"run-outcome-mark\" aria-hidden=\"true\">!"));
  }
  ctx.form.show_log = false;
  ctx.outcome = run_outcome{0, ""};
  html = render(ctx);
  EXPECT_EQ(html.find("id=\"run-outcome\""), html.rfind("id=\"run-outcome\""));
  EXPECT_LT(html.find("id=\"run-outcome\""), html.find("id=\"main-grid\""));
}

// The page's code gives every slot of the template a value, in a page with all of its parts.
TEST(RenderPage, FillsEverySlotOfTheTemplate) {
  page_context ctx = context_with(default_form("/out"), "log");
  ctx.files = {{"a.pro", "1.0", "2026-01-02 10:00"}, {"b.pro", "2.0", "2026-01-01 10:00"}};
  ctx.support = support_values{true, "t", "x", "l", "https://example.org", "n"};
  ctx.outcome = run_outcome{1, ""};
  flash_queue flashes("key");
  push_flash(flashes, "one");
  EXPECT_THAT(unset_page_slots(ctx, flashes), testing::IsEmpty());
  EXPECT_THAT(unset_page_slots(context_with(default_form("/out")), flashes), testing::IsEmpty());
}

byte_buffer escaped(std::string_view text) {
  byte_buffer html;
  append_escaped(html, text);
  return html;
}

// A page around a log given as escaped parts, whose other values are long too: the answer,
// sent in pieces after the page's values are gone, holds the same bytes as the page rendered
// whole around the plain log; so does one whose parts are all short, rendered in one text.
TEST(PageWithLog, HoldsTheBytesOfThePageRenderedWholeAroundThePlainLog) {
  form_values form = default_form("/out");
  form.query = std::string(2 * 1024 * 1024, 'q');
  std::string big;
  while (big.size() < 2 * 1024 * 1024) big += "строка <a href=\"x\">&amp;</a> 'ы'\n";
  for (const std::string& first : {big, std::string("$ converter --query 'x'\n")}) {
    SCOPED_TRACE(first.size());
    const std::string second = "ошибка: <stderr> & \"конец\"\n";
    page_context ctx = context_with(form);
    flash_queue flashes("key");
    std::vector<byte_buffer> parts;
    parts.push_back(escaped(first));
    parts.push_back(escaped(second));
    const response r = page_with_log(ctx, std::move(parts), flashes);
    EXPECT_EQ(r.pieces.has_value(), first.size() > 1024 * 1024);
    const std::string sent = r.pieces ? r.pieces->joined() : r.body;
    ctx.log = first + second;
    const std::string whole = render(ctx);
    EXPECT_EQ(sent.size(), whole.size());
    EXPECT_TRUE(sent == whole) << "the answer differs from the page rendered whole";
  }
}

}  // namespace
}  // namespace vf
