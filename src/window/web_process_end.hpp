#pragma once
// What a window does when the web process that shows its page ends (it crashed, or the system
// ended it for its memory): it loads the page again and says so above the page's form; when the
// process keeps ending, it stops trying and shows its own notice with "Повторить". The program,
// its server and the runs under way go on either way. Shared by the window modules; it knows
// nothing of any window kit.

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace vf::window {

// The endings of one window's web process. One thread: the window's.
class web_process_endings {
 public:
  using clock = std::chrono::steady_clock;

  // This many endings within `within` and the window gives up loading the page by itself.
  static constexpr std::size_t most = 3;
  static constexpr std::chrono::seconds within{60};

  // Counts an ending at `now`; gives whether the page is to be loaded again (false: show the
  // notice instead).
  bool load_again(clock::time_point now) {
    ended_.push_back(now);
    while (now - ended_.front() >= within) ended_.pop_front();
    return ended_.size() < most;
  }

 private:
  std::deque<clock::time_point> ended_;
};

// What the page says above its form once it has been loaded again.
inline constexpr std::string_view reloaded_text =
    "Страницу пришлось загрузить заново: процесс, который её показывал, завершился. Начатый "
    "запуск идёт до конца; его файлы появятся в «Последних файлах», когда страница откроется "
    "снова (например, по кнопке «Сбросить»).";

// A script for the page loaded again: puts reloaded_text, as a notice that a screen reader
// reads, above the page's form (before the grid that holds it, or before the form itself).
inline std::string reloaded_script() {
  std::string text;
  for (char c : reloaded_text) {
    if (c == '\\' || c == '\'') text += '\\';
    text += c;
  }
  return "(function () {"
         "if (document.getElementById('reloaded-notice')) return;"
         "var form = document.getElementById('main-grid') || document.querySelector('form');"
         "if (!form) return;"
         "var notice = document.createElement('div');"
         "notice.id = 'reloaded-notice';"
         "notice.className = 'flash';"
         "notice.setAttribute('role', 'alert');"
         "notice.textContent = '" + text + "';"
         "form.parentNode.insertBefore(notice, form);"
         "})();";
}

// The window's own page when the web process keeps ending; `address` is escaped for HTML and
// loaded again by "Повторить", focused so that Enter follows it.
inline std::string keeps_ending_page(std::string_view address) {
  const std::string where(address);
  return "<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Страница не "
         "показывается</title><body style=\"font:15px system-ui,-apple-system,sans-serif;"
         "background:#0f172a;color:#e2e8f0;padding:32px\"><h1 style=\"font-size:20px\">"
         "Страница не показывается</h1><p>Процесс, который показывает страницу, завершился "
         "три раза за минуту, и окно больше не загружает её само. Программа работает, начатые "
         "запуски идут до конца. Нажмите «Повторить», чтобы загрузить страницу снова.</p><p>"
         "<a id=\"retry\" style=\"color:#93c5fd\" href=\"" + where +
         "\" autofocus>Повторить</a></p>";
}

}  // namespace vf::window
