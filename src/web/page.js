// Versefold page script: closes an open pop-up on a click outside it, on Escape and when focus
// leaves it; shows or hides the log card as the "Показывать лог" box changes, without asking the
// server; and shows the form as busy from its submission until the answer replaces the page.
// Runs once at the end of the body, inside a function of its own so that it adds no global names.
(function () {
  var toggle = document.getElementById('show-log-toggle');
  var grid = document.getElementById('main-grid');
  var popups = Array.prototype.slice.call(document.querySelectorAll('.settings, .info'));
  var form = document.querySelector('form');

  // Runs before the browser toggles a clicked pop-up, so a click on one trigger closes the
  // other pop-up and leaves its own pop-up to the browser.
  document.addEventListener('click', function (event) {
    popups.forEach(function (popup) {
      if (!popup.hasAttribute('open')) {
        return;
      }
      if (popup === event.target || popup.contains(event.target)) {
        return;
      }
      popup.removeAttribute('open');
    });
  });

  // Escape closes the open pop-up and gives focus back to its trigger.
  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape') {
      return;
    }
    popups.forEach(function (popup) {
      if (!popup.hasAttribute('open')) {
        return;
      }
      popup.removeAttribute('open');
      var trigger = popup.querySelector('summary');
      if (trigger) {
        trigger.focus();
      }
    });
  });

  // Focus that moves on to an element outside a pop-up closes it, so that an open panel never
  // covers the focused control. Focus that leaves the page keeps the pop-up open, and focus
  // moved by a press of the pointer is left to the click handler: closing at the press would
  // move what lies under the pointer before the click lands.
  var pointerPressed = false;
  document.addEventListener('pointerdown', function () { pointerPressed = true; }, true);
  document.addEventListener('pointerup', function () { pointerPressed = false; }, true);
  document.addEventListener('pointercancel', function () { pointerPressed = false; }, true);
  popups.forEach(function (popup) {
    popup.addEventListener('focusout', function (event) {
      var next = event.relatedTarget;
      if (!pointerPressed && popup.hasAttribute('open') && next && !popup.contains(next)) {
        popup.removeAttribute('open');
      }
    });
  });

  // ---- What a screen reader is told without asking ----
  // The triggers of the pop-ups are buttons whose expanded state follows their pop-up, however
  // it opens or closes (a click, Escape, focus leaving it, the other trigger): engines differ in
  // what they make of a bare summary. A run's start is said once: by the focused log's
  // description, or without the log by a polite status region of its own outside the busy
  // form; the panel's count of seconds is not live, so it is not read out every second. After
  // a run the focused log is described by its outcome; a refusal describes the song title by a
  // plain element holding its text, since some readers give an alert as a description's target
  // no text; the message that "Открыть" leaves on the page is focused, named by its text, so
  // that it is read and the next Tab starts from it.
  var runStatus = null;

  popups.forEach(function (popup) {
    var trigger = popup.querySelector('summary');
    if (!trigger) {
      return;
    }
    function showExpanded() {
      trigger.setAttribute('aria-expanded', popup.hasAttribute('open') ? 'true' : 'false');
    }
    trigger.setAttribute('role', 'button');
    showExpanded();
    popup.addEventListener('toggle', showExpanded);
  });

  if (form) {
    // Present, and empty, from the start: a live region that appears together with its text
    // is not read by every reader.
    runStatus = document.createElement('div');
    runStatus.className = 'run-status';
    runStatus.setAttribute('role', 'status');
    (form.closest('.wrap') || document.body).appendChild(runStatus);
  }

  var focusBeforeRun = null;
  var describedBeforeRun = null;

  // The log card in view, or null: with the box unticked the card is there but hidden.
  function shownLogPanel() {
    var panel = logPanel();
    return panel && panel.getClientRects().length > 0 ? panel : null;
  }

  // Where the log is shown, it takes the focus, described by the start, since the run shows
  // there: WebKitGTK passes no live region's change on to a screen reader, while a focus and its
  // description reach every one. Without the log the status says it.
  function announceRunStart() {
    var panel = shownLogPanel();
    if (!panel) {
      if (runStatus) {
        runStatus.textContent = 'Конвертер работает…';
      }
      return;
    }
    var line = document.createElement('div');
    line.id = 'log-run-start';
    line.className = 'log-outcome';
    line.textContent = 'Конвертер работает…';
    panel.parentNode.insertBefore(line, panel.nextSibling);
    describedBeforeRun = panel.getAttribute('aria-describedby');
    panel.setAttribute('aria-describedby', line.id);
    focusBeforeRun = document.activeElement;
    panel.focus({ preventScroll: true });
  }

  // Undoes what announceRunStart did, for a run that was stopped: the status is empty again, so
  // that the next start is a change that is read, the log is described as before, and the focus
  // goes back where it was unless it has moved on meanwhile.
  function clearRunStatus() {
    var panel = logPanel();
    var line = document.getElementById('log-run-start');
    if (runStatus) {
      runStatus.textContent = '';
    }
    if (line) {
      line.parentNode.removeChild(line);
      if (describedBeforeRun) {
        panel.setAttribute('aria-describedby', describedBeforeRun);
      } else {
        panel.removeAttribute('aria-describedby');
      }
      if (document.activeElement === panel && focusBeforeRun && focusBeforeRun !== document.body &&
          document.contains(focusBeforeRun)) {
        focusBeforeRun.focus();
      }
    }
    focusBeforeRun = null;
    describedBeforeRun = null;
  }

  // What a run's log ended with, in one line: the exit code of a converter that ran, or the
  // first line of the failure form with its reason; null for a log of neither kind.
  function runOutcome(log) {
    var exit = /\n\[exit code: (-?\d+)\]$/.exec(log);
    if (exit) {
      return 'Конвертер завершил работу, код выхода: ' + exit[1];
    }
    var failure = 'Не удалось запустить скрипт:';
    var at = log.lastIndexOf('\n' + failure + '\n');
    if (at === -1) {
      return null;
    }
    var reason = log.slice(at + failure.length + 2).split('\n')[0];
    return reason ? failure + ' ' + reason : failure;
  }

  function describeRunOutcome(panel) {
    var outcome = runOutcome(panel.textContent);
    if (outcome === null) {
      return;
    }
    var line = document.createElement('div');
    line.id = 'log-outcome';
    line.className = 'log-outcome';
    line.textContent = outcome;
    panel.parentNode.insertBefore(line, panel.nextSibling);
    panel.setAttribute('aria-describedby', line.id);
  }

  // The plain element that holds a flash message's text, made on first use.
  function flashText(flash) {
    var text = flash.querySelector('.flash-text');
    if (!text) {
      text = document.createElement('span');
      text.className = 'flash-text';
      text.id = flash.id + '-text';
      while (flash.firstChild) {
        text.appendChild(flash.firstChild);
      }
      flash.appendChild(text);
    }
    return text;
  }

  // Focuses a flash message, named by its text: a reader says a focused alert's name and role,
  // not its content.
  function focusFlash(flash) {
    flash.setAttribute('aria-labelledby', flashText(flash).id);
    flash.tabIndex = -1;
    flash.focus();
  }

  // The busy state: from the submission until the answer replaces the page the submit button is
  // disabled (the style sheet adds its spinner), the form carries aria-busy and the log panel
  // counts the seconds: the style sheet's clock draws them, the script's count is what is read.
  // The post itself is the one the browser would make.
  var busyTimer = null;
  var logBeforeRun = null;
  // Whether the current submission's post has left: until then no run has been started.
  var postLeft = false;

  function logPanel() {
    var logCard = document.getElementById('log-card');
    return logCard ? logCard.querySelector('.logs') : null;
  }

  function busyClock() {
    var clock = document.createElement('span');
    clock.className = 'busy-clock';
    clock.setAttribute('aria-hidden', 'true');
    ['hundreds', 'tens', 'ones'].forEach(function (place) {
      var digit = document.createElement('span');
      digit.className = 'busy-digit ' + place;
      digit.appendChild(document.createElement('span'));
      clock.appendChild(digit);
    });
    return clock;
  }

  function startBusy() {
    var button = form.querySelector('button[type="submit"]');
    var panel = logPanel();
    var started = Date.now();
    var count = null;
    form.setAttribute('aria-busy', 'true');
    if (button) {
      button.disabled = true;
    }
    if (panel) {
      logBeforeRun = panel.textContent;
      count = document.createElement('span');
      count.className = 'busy-count';
      panel.textContent = 'Конвертер работает… ';
      panel.appendChild(count);
      panel.appendChild(busyClock());
    }
    function showElapsed() {
      if (count) {
        count.textContent = Math.floor((Date.now() - started) / 1000) + ' с';
      }
    }
    showElapsed();
    busyTimer = setInterval(showElapsed, 1000);
    announceRunStart();
  }

  // Gives the form back. `log` is what the log panel then shows: the log of before the run for
  // a page brought back as it was left, or the notice of a run left to go on by itself.
  function endBusy(log) {
    var button = form.querySelector('button[type="submit"]');
    var panel = logPanel();
    clearInterval(busyTimer);
    busyTimer = null;
    form.removeAttribute('aria-busy');
    if (button) {
      button.disabled = false;
    }
    if (panel && log !== null) {
      panel.textContent = log;
    }
    logBeforeRun = null;
    clearRunStatus();
  }

  function isBusy() {
    return form.getAttribute('aria-busy') === 'true';
  }

  // Posts the form as the browser would have, once the busy state has been drawn: WebKit draws
  // nothing that changes in the same turn as the start of a post until the answer comes, and
  // starts no animation that was not drawn before it. The body is the same, as the submit button
  // has no name. The post leaves right after the next frame; where frames are not drawn (a
  // hidden window) half a second later all the same. That wait is long enough for a busy
  // machine's next frame, which the post must not overtake, or the busy state is never shown.
  function postAfterPaint() {
    var posted = false;
    postLeft = false;
    function post() {
      if (!posted && isBusy()) {
        posted = true;
        postLeft = true;
        HTMLFormElement.prototype.submit.call(form);
      }
    }
    requestAnimationFrame(function () { setTimeout(post, 0); });
    setTimeout(post, 500);
  }

  // A submission that is stopped gives the form back: Escape stops the page's post, and the
  // browser's Stop ends it where the browser says so (the navigation API's navigateerror).
  function stopBusy() {
    if (!isBusy()) {
      return;
    }
    // Stopped before the post has left: no run was started, so the page is as it was.
    if (!postLeft) {
      endBusy(logBeforeRun);
      return;
    }
    window.stop();
    // The browser may have said so already (navigateerror) while stopping.
    if (isBusy()) {
      endWaiting();
    }
  }

  // The page stops waiting for a run's answer, but the server goes on with the run to its end:
  // the page says so where the busy count stood (or, without a log card, above the grid), and
  // shows no earlier log as if it were this run's.
  var RUN_GOES_ON = 'Страница больше не ждёт ответа, но конвертер продолжает работу: когда он ' +
    'закончит, его файл будет в списке «Последние файлы» (нажмите «Сбросить», чтобы обновить ' +
    'страницу). Лог этого запуска здесь не появится.';

  function endWaiting() {
    endBusy(RUN_GOES_ON);
    if (!logPanel() && grid) {
      var notice = document.querySelector('.run-goes-on');
      if (!notice) {
        notice = document.createElement('div');
        notice.className = 'flash run-goes-on';
        notice.setAttribute('role', 'status');
        notice.textContent = RUN_GOES_ON;
        grid.parentNode.insertBefore(notice, grid);
      }
      notice.hidden = false;
    }
  }

  // From a submission on, the messages of the answer before (a refusal, "Открываю: …", a run
  // left to go on) are hidden: they are not about this run.
  function hideEarlierMessages() {
    Array.prototype.forEach.call(document.querySelectorAll('.flash'), function (flash) {
      flash.hidden = true;
    });
  }

  // Whether a pop-up is open; looked at before the pop-ups' own Escape closes it.
  function popupOpen() {
    return popups.some(function (popup) { return popup.hasAttribute('open'); });
  }

  if (form) {
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      // A second submission while the first is under way (Enter in a field) posts nothing.
      if (isBusy()) {
        return;
      }
      hideEarlierMessages();
      startBusy();
      postAfterPaint();
    });
    // Escape during a run stops waiting, unless it closes a pop-up: then it does only that, and
    // the run's page still comes. Seen on the window before the document's handlers run.
    window.addEventListener('keydown', function (event) {
      if (event.key === 'Escape' && !popupOpen()) {
        stopBusy();
      }
    }, true);
    if (window.navigation && window.navigation.addEventListener) {
      window.navigation.addEventListener('navigateerror', function () {
        if (isBusy()) {
          endWaiting();
        }
      });
    }
    // A page brought back by Back or Forward shows the form as it was before the submission.
    window.addEventListener('pageshow', function (event) {
      if (event.persisted && isBusy()) {
        endBusy(logBeforeRun);
      }
    });
  }

  // A long log scrolls inside its panel; the panel takes focus so that the keyboard scrolls it.
  // After a run it shows its end, where the exit code and a converter's last words are, as a
  // terminal does.
  var panel = logPanel();
  if (panel) {
    panel.tabIndex = 0;
    panel.setAttribute('role', 'region');
    panel.setAttribute('aria-label', 'Лог');
    panel.scrollTop = panel.scrollHeight;

    // The log stands in paragraphs (blocks of some tens of kilobytes); an engine copies each
    // paragraph's end as one more line break. A selection within the log is copied as its
    // text, byte for byte, and Ctrl+A (Cmd+A) in the focused log selects the log alone, as in a
    // text field.
    panel.addEventListener('keydown', function (event) {
      // The key's place, not its letter: under a Russian layout it gives "ф".
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.code === 'KeyA') {
        event.preventDefault();
        window.getSelection().selectAllChildren(panel);
      }
    });
    document.addEventListener('copy', function (event) {
      var selection = window.getSelection();
      if (!event.clipboardData || selection.rangeCount !== 1 || selection.isCollapsed ||
          !panel.contains(selection.getRangeAt(0).commonAncestorContainer)) {
        return;
      }
      event.clipboardData.setData('text/plain', selection.getRangeAt(0).toString());
      event.preventDefault();
    });
  }

  // After a run the end of its log is in the window, whatever the window's size: the page is
  // scrolled as little as brings the whole log card (or, in a window too low for it, the log
  // panel) into view. The page as served at "/" stays at its top.
  function showLogEnd() {
    var logCard = document.getElementById('log-card');
    if (!panel || !logCard || logCard.style.display === 'none') {
      return;
    }
    var target = logCard.getBoundingClientRect().height <= window.innerHeight ? logCard : panel;
    target.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  // The answer to a submission says what happened: after a run the focus is on the log, whose
  // text is then read; after a refusal on the song title when the refusal is about it, marked
  // invalid and described by the refusal, otherwise on the refusal itself.
  var flashes = document.querySelectorAll('.flash');
  Array.prototype.forEach.call(flashes, function (flash, index) {
    flash.id = 'flash-' + index;
    flash.setAttribute('role', 'alert');
  });
  // Only the refusal of an empty song title is about the field.
  function refusalAboutTitle() {
    return Array.prototype.some.call(flashes, function (flash) {
      return flash.textContent === 'Укажи название песни';
    });
  }
  if (form && window.location.pathname === new URL(form.action, window.location.href).pathname) {
    var query = form.querySelector('[name="query"]');
    if (flashes.length > 0) {
      if (query && refusalAboutTitle()) {
        query.setAttribute('aria-invalid', 'true');
        query.setAttribute('aria-describedby', flashText(flashes[0]).id);
        query.addEventListener('input', function () {
          query.removeAttribute('aria-invalid');
        }, { once: true });
        query.focus();
      } else {
        focusFlash(flashes[0]);
      }
    } else if (panel) {
      describeRunOutcome(panel);
      panel.focus({ preventScroll: true });
      showLogEnd();
    }
  } else if (flashes.length > 0) {
    focusFlash(flashes[0]);
  }

  if (!toggle || !grid) {
    return;
  }

  // The log card is looked up on each call: a page rendered with the log off has none.
  function applyLogState() {
    var logCard = document.getElementById('log-card');
    if (!toggle.checked) {
      grid.classList.add('single');
      if (logCard) {
        logCard.style.display = 'none';
      }
    } else {
      grid.classList.remove('single');
      if (logCard) {
        logCard.style.display = '';
      }
    }
  }

  toggle.addEventListener('change', applyLogState);
  // Back and Forward may restore the box after this script ran, without a change event.
  window.addEventListener('pageshow', applyLogState);
  applyLogState();
})();
