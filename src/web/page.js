// Versefold page script: closes an open pop-up on a click outside it, on Escape and when focus
// leaves it; shows or hides the log card as the "Показывать лог" box changes, without asking the
// server; refuses an empty song title at once; and posts the form itself, showing the form as
// busy, with the page still live, until the answer takes the page's place.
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
  // a run the focused log is described by the outcome line the server puts beside it; a refusal
  // describes the song title by a plain element holding its text, since some readers give an
  // alert as a description's target no text; the message that "Открыть" leaves on the page is
  // focused, named by its text, so that it is read and the next Tab starts from it.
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
  var query = form ? form.querySelector('[name="query"]') : null;

  function logPanel() {
    var logCard = document.getElementById('log-card');
    return logCard ? logCard.querySelector('.logs') : null;
  }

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
    line.className = 'log-run-start';
    line.textContent = 'Конвертер работает…';
    panel.parentNode.insertBefore(line, panel.nextSibling);
    panel.setAttribute('aria-describedby', line.id);
    focusBeforeRun = document.activeElement;
    panel.focus({ preventScroll: true });
  }

  // Undoes what announceRunStart did, for a run that is no longer awaited: the status is empty
  // again, so that the next start is a change that is read; the log, which no longer shows an
  // outcome of its own, is described by nothing; and the focus goes back where it was unless it
  // has moved on meanwhile.
  function clearRunStatus() {
    var line = document.getElementById('log-run-start');
    if (runStatus) {
      runStatus.textContent = '';
    }
    if (line) {
      var panel = line.parentNode.querySelector('.logs');
      line.parentNode.removeChild(line);
      if (panel) {
        panel.removeAttribute('aria-describedby');
        if (document.activeElement === panel && focusBeforeRun && focusBeforeRun !== document.body &&
            document.contains(focusBeforeRun)) {
          focusBeforeRun.focus();
        }
      }
    }
    focusBeforeRun = null;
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

  // The song title, refused by `flash`: marked invalid and described by the refusal until it is
  // typed into, and focused.
  function markTitleRefused(flash) {
    query.setAttribute('aria-invalid', 'true');
    query.setAttribute('aria-describedby', flashText(flash).id);
    query.addEventListener('input', function () {
      query.removeAttribute('aria-invalid');
    }, { once: true });
    query.focus();
  }

  // ---- Refusing an empty title on the page ----
  // The server refuses a title that is empty once the white space at its ends is cut; the page
  // refuses it with the same words before anything is posted, so no run seems to start. The
  // characters are those the server cuts (Unicode's White_Space and the four separators).
  var TITLE_MISSING = 'Укажи название песни';
  var ALL_WHITE_SPACE = /^[\t\n\v\f\r\x1c-\x20\x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;

  function titleMissing() {
    return query !== null && ALL_WHITE_SPACE.test(query.value);
  }

  // Shows the refusal where the server shows its messages, above the grid, as its page would:
  // the messages shown before go.
  function refuseMissingTitle() {
    Array.prototype.forEach.call(document.querySelectorAll('.flash'), function (flash) {
      flash.parentNode.removeChild(flash);
    });
    var flash = document.createElement('div');
    flash.className = 'flash';
    flash.id = 'flash-refusal';
    flash.setAttribute('role', 'alert');
    flash.textContent = TITLE_MISSING;
    (grid || form).parentNode.insertBefore(flash, grid || form);
    markTitleRefused(flash);
    // A page scrolled down to its log brings the refusal into view above the focused field.
    flash.scrollIntoView({ block: 'nearest' });
  }

  // ---- A run ----
  // From the submission until the answer takes the page's place the submit button is disabled
  // (the style sheet adds its spinner), the form carries aria-busy and the log panel counts the
  // seconds. The page posts the form itself, the body the browser would send (the submit button
  // has no name), so that the page stays live meanwhile: WebKit draws nothing of a page whose
  // own navigation is under way. The answer is written in place of the page, a fresh render of
  // it; a history entry of its own keeps Back to the page before it.
  var busyTimer = null;
  var logBeforeRun = null;
  // The run awaited: its number, the controller that stops waiting for it, and whether the busy
  // state has been drawn since it started.
  var runNumber = 0;
  var awaited = null;
  var busyDrawn = false;
  var afterDrawn = null;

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

  // Marks the busy state of run `number` as drawn once a frame has been drawn after it, or half
  // a second on where frames are not drawn (a hidden window); then shows what waited for it.
  function watchBusyDrawn(number) {
    busyDrawn = false;
    afterDrawn = null;
    function drawn() {
      if (number !== runNumber || busyDrawn) {
        return;
      }
      busyDrawn = true;
      var next = afterDrawn;
      afterDrawn = null;
      if (next) {
        next();
      }
    }
    requestAnimationFrame(function () { setTimeout(drawn, 0); });
    setTimeout(drawn, 500);
  }

  // Calls `show` once the busy state has been drawn: an answer that comes sooner waits for it,
  // so that a run is always seen to have run.
  function whenBusyDrawn(show) {
    if (busyDrawn) {
      show();
    } else {
      afterDrawn = show;
    }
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
  // a page brought back as it was left, or a notice about the run left to go on by itself.
  function endBusy(log) {
    var button = form.querySelector('button[type="submit"]');
    var panel = logPanel();
    clearInterval(busyTimer);
    busyTimer = null;
    awaited = null;
    runNumber++;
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

  // The files the card lists, each as its name and its size and time line: what the answer's
  // list is held against to find the file that the run wrote.
  function listedFiles(page) {
    return Array.prototype.map.call((page || document).querySelectorAll('.file-item'), function (item) {
      var name = item.querySelector('.file-name');
      var sub = item.querySelector('.file-sub');
      return [name ? name.textContent : '', sub ? sub.textContent : ''];
    });
  }

  // Once a run was left to go on in this tab (Escape, or a lost connection), its file may be
  // written after the list on the page was drawn; from then on the list that a run's answer is
  // held against, and the newest file's tag, are the server's when the run is submitted.
  var RUN_LEFT = 'versefold-run-left';
  function markRunLeft() {
    try {
      sessionStorage.setItem(RUN_LEFT, '1');
    } catch (e) {
      // No session storage: the page's own list is used, as before any run was left.
    }
  }
  function runWasLeft() {
    try {
      return sessionStorage.getItem(RUN_LEFT) === '1';
    } catch (e) {
      return false;
    }
  }

  // A promise of the program's page as the server gives it now, parsed (this page when the
  // server does not answer): once a run was left, what a run's answer is held against.
  function serverPage() {
    return fetch('/', { cache: 'no-store' }).then(function (answer) {
      return answer.ok ? answer.text() : Promise.reject(new Error(String(answer.status)));
    }).then(function (text) {
      return new DOMParser().parseFromString(text, 'text/html');
    }).catch(function () {
      return document;
    });
  }

  // All the bytes of `answer`, in the parts they came in.
  function readAll(answer) {
    var reader = answer.body.getReader();
    var parts = [];
    function next() {
      return reader.read().then(function (read) {
        if (read.done) {
          return parts;
        }
        parts.push(read.value);
        return next();
      });
    }
    return next();
  }

  // The form's fields as they stand: each named field's value, a box's whether it is ticked.
  function fieldValues() {
    var values = {};
    Array.prototype.forEach.call(form.elements, function (field) {
      if (field.name) {
        values[field.name] = field.type === 'checkbox' ? field.checked : field.value;
      }
    });
    return values;
  }

  // The fields changed since `sent` was taken: what the user typed or chose while the run went
  // on, which the answer's form (the values as they were posted) would otherwise replace.
  function changedSince(sent) {
    var now = fieldValues();
    var changed = {};
    Object.keys(now).forEach(function (name) {
      if (now[name] !== sent[name]) {
        changed[name] = now[name];
      }
    });
    return changed;
  }

  // Puts `typed` (changedSince's record) back into the form.
  function restoreFields(typed) {
    Object.keys(typed).forEach(function (name) {
      var field = form.elements.namedItem(name);
      if (field && field.type === 'checkbox') {
        field.checked = typed[name] === true;
      } else if (field && 'value' in field) {
        field.value = typed[name];
      }
    });
  }

  // Writes the page that answered in place of this one, decoded a part at a time, so that a long
  // log is never one text. Its entry in the history says that it answers a submission and holds
  // what its list is compared with (`compared`) and what was typed into the form while the run
  // went on (`compared.typed`); the page before keeps the entry it had.
  function showAnswerPage(parts, compared) {
    clearInterval(busyTimer);
    history.pushState({ versefold: 'answer', before: compared.before, newest: compared.newest,
      typed: compared.typed }, '', window.location.href);
    var decoder = new TextDecoder('utf-8');
    document.open();
    parts.forEach(function (part) {
      document.write(decoder.decode(part, { stream: true }));
    });
    document.write(decoder.decode());
    document.close();
  }

  // An answer that is not the page (the server's error text) is shown where the log stands, and
  // the form is given back.
  function showAnswerText(parts) {
    var decoder = new TextDecoder('utf-8');
    var text = parts.map(function (part) { return decoder.decode(part, { stream: true }); }).join('') +
      decoder.decode();
    endWaiting(text.trim());
  }

  var CONNECTION_LOST = 'Ответ на запуск не пришёл: связь с программой прервалась. Если ' +
    'конвертер успел начать работу, он её закончит, и его файл появится в списке «Последние файлы».';

  // Posts `body`; `before` (a promise of listedFiles's answer) and `newest` (of
  // newestFileTag's), both asked for beside the post, are what the answer's list is held
  // against, `sent` the fields as they were posted.
  function post(body, before, newest, sent) {
    var number = runNumber;
    var controller = new AbortController();
    awaited = controller;
    watchBusyDrawn(number);
    fetch(form.action, { method: 'POST', body: body, signal: controller.signal, cache: 'no-store' })
      .then(function (answer) {
        return Promise.all([readAll(answer), newest, before]).then(function (got) {
          var parts = got[0];
          whenBusyDrawn(function () {
            if (awaited !== controller) {
              return;
            }
            if (/^text\/html/i.test(answer.headers.get('Content-Type') || '')) {
              showAnswerPage(parts, { before: got[2], newest: got[1], typed: changedSince(sent) });
            } else {
              showAnswerText(parts);
            }
          });
        });
      })
      .catch(function () {
        // A run that Escape left was given up already.
        if (awaited === controller) {
          markRunLeft();
          endWaiting(CONNECTION_LOST);
        }
      });
  }

  // Escape stops waiting for the run's answer; the run goes on.
  function stopBusy() {
    if (!isBusy()) {
      return;
    }
    var controller = awaited;
    awaited = null;
    if (controller) {
      controller.abort();
      markRunLeft();
    }
    endWaiting(RUN_GOES_ON);
  }

  // The page stops waiting for a run's answer, but the server goes on with the run to its end:
  // the page says so (`message`) where the busy count stood, or, when the log is not shown,
  // above the grid, and shows no earlier log as if it were this run's.
  var RUN_GOES_ON = 'Страница больше не ждёт ответа, но конвертер продолжает работу: когда он ' +
    'закончит, его файл будет в списке «Последние файлы» (нажмите «Сбросить», чтобы обновить ' +
    'страницу). Лог этого запуска здесь не появится.';

  function endWaiting(message) {
    var panel = shownLogPanel();
    endBusy(message);
    var notice = null;
    if (panel) {
      // The notice in the log as an element of its own, so that it can take the focus.
      notice = document.createElement('div');
      notice.className = 'run-goes-on';
      notice.textContent = message;
      panel.textContent = '';
      panel.appendChild(notice);
    } else if (grid) {
      notice = document.querySelector('.flash.run-goes-on');
      if (!notice) {
        notice = document.createElement('div');
        notice.className = 'flash run-goes-on';
        grid.parentNode.insertBefore(notice, grid);
      }
      notice.textContent = message;
      notice.hidden = false;
    }
    if (notice) {
      focusNotice(notice);
    }
  }

  // The notice that the run goes on takes the focus, named by its text, as a flash message does:
  // WebKitGTK passes no live region's change on, and a reader that finds the focus back on the
  // field typed in before the run says nothing of it.
  function focusNotice(notice) {
    // An earlier notice, in the log hidden since or above the grid, gives its id up.
    var earlier = document.getElementById('run-goes-on');
    if (earlier && earlier !== notice) {
      earlier.removeAttribute('id');
      earlier.removeAttribute('aria-labelledby');
    }
    notice.id = 'run-goes-on';
    notice.setAttribute('role', 'alert');
    notice.setAttribute('aria-labelledby', notice.id);
    notice.tabIndex = -1;
    notice.focus();
  }

  // From a submission on, the messages of the answer before (a refusal, "Открываю: …", a run
  // left to go on, the outcome of the run before) are hidden: they are not about this run. Each
  // keeps its place, so that the form does not move.
  function hideEarlierMessages() {
    Array.prototype.forEach.call(document.querySelectorAll('.flash, .run-outcome'), function (message) {
      message.hidden = true;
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
      if (titleMissing()) {
        refuseMissingTitle();
        return;
      }
      var body = new URLSearchParams(new FormData(form));
      // What the answer's list is held against: this page's list, or once a run was left, the
      // server's list now, both asked for beside the post.
      var asked = runWasLeft() ? serverPage() : null;
      var before = asked ? asked.then(listedFiles) : Promise.resolve(listedFiles());
      var newest = asked ? asked.then(newestFileTag) : newestFileTag();
      var sent = fieldValues();
      post(body, before, newest, sent);
      hideEarlierMessages();
      startBusy();
    });
    // Escape during a run stops waiting, unless it closes a pop-up: then it does only that, and
    // the run's page still comes. Seen on the window before the document's handlers run.
    window.addEventListener('keydown', function (event) {
      if (event.key === 'Escape' && !popupOpen()) {
        stopBusy();
      }
    }, true);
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
    // Whether a key with Ctrl or Cmd is "select all", as the browsers take it: by its letter
    // under a Latin layout (on AZERTY the A is where QWERTY has Q), and by its place, that of
    // the A on QWERTY, under a layout whose letters are not Latin (Russian: "ф").
    function selectsAll(event) {
      var key = event.key || '';
      if (/^[a-z]$/i.test(key)) {
        return key.toLowerCase() === 'a';
      }
      return key.length === 1 && event.code === 'KeyA';
    }
    panel.addEventListener('keydown', function (event) {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && selectsAll(event)) {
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

  // After a run the end of its log and the outcome under it are in the window, whatever the
  // window's size: the page is scrolled as little as brings the whole log card into view or, in
  // a window too low for it, its foot. The page as served at "/" stays at its top.
  function showLogEnd() {
    var logCard = document.getElementById('log-card');
    if (!panel || !logCard || logCard.style.display === 'none') {
      return;
    }
    if (logCard.getBoundingClientRect().height <= window.innerHeight) {
      logCard.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    } else {
      logCard.scrollIntoView({ block: 'end', inline: 'nearest' });
    }
  }

  // The file that the run wrote: the first of the list, newest first, that the page before did
  // not list as it is now (a new name, or a new size or time); null when there is none.
  function writtenFile(before) {
    var items = document.querySelectorAll('.file-item');
    for (var i = 0; i < items.length; i++) {
      var name = items[i].querySelector('.file-name');
      var sub = items[i].querySelector('.file-sub');
      var links = items[i].querySelector('.file-meta + div');
      if (!sub || !links) {
        continue;
      }
      var known = before.some(function (entry) {
        return entry[0] === name.textContent && entry[1] === sub.textContent;
      });
      if (!known) {
        return items[i];
      }
    }
    return null;
  }

  // The entity tag of the newest listed file, as the server gives it now, with its name; null
  // when the list is empty or the server says nothing. A file written again with the same size
  // in the same minute shows the same line in the list, but its tag changes.
  function newestFileTag(page) {
    var item = (page || document).querySelector('.file-item');
    var download = item && item.querySelector('.file-meta + div a.btn');
    if (!download) {
      return Promise.resolve(null);
    }
    var name = item.querySelector('.file-name').textContent;
    return fetch(download.getAttribute('href'), { method: 'HEAD', cache: 'no-store' }).then(function (answer) {
      var tag = answer.ok ? answer.headers.get('ETag') : null;
      return tag ? { name: name, tag: tag } : null;
    }, function () {
      return null;
    });
  }

  // Beside the outcome of a run that wrote a file: that file's name and its two links, so that
  // they are in view with it.
  function showWrittenFile(item) {
    var outcome = document.getElementById('run-outcome');
    if (!outcome || !item || outcome.querySelector('.run-outcome-file')) {
      return;
    }
    var line = document.createElement('div');
    line.className = 'run-outcome-file';
    var name = document.createElement('span');
    name.className = 'run-outcome-file-name';
    name.textContent = 'Файл: ' + item.querySelector('.file-name').textContent;
    line.appendChild(name);
    line.appendChild(item.querySelector('.file-meta + div').cloneNode(true));
    outcome.appendChild(line);
  }

  // The answer to a submission says what happened: after a run the focus is on the log,
  // described by the outcome, or without the log on the outcome itself; after a refusal on the
  // song title when the refusal is about it, marked invalid and described by the refusal,
  // otherwise on the refusal itself. A page opened afresh has the focus on the song title.
  var flashes = document.querySelectorAll('.flash');
  Array.prototype.forEach.call(flashes, function (flash, index) {
    flash.id = 'flash-' + index;
    flash.setAttribute('role', 'alert');
  });
  // Only the refusal of an empty song title is about the field.
  function refusalAboutTitle() {
    return Array.prototype.some.call(flashes, function (flash) {
      return flash.textContent === TITLE_MISSING;
    });
  }
  var state = history.state;
  var answer = state && state.versefold === 'answer' ? state : null;
  var answering = answer !== null || (form !== null &&
    window.location.pathname === new URL(form.action, window.location.href).pathname);
  if (answer) {
    // Said once: a reload of this entry is the page opened afresh.
    history.replaceState({ versefold: 'shown' }, '');
    if (form && answer.typed) {
      restoreFields(answer.typed);
    }
  }
  if (state && (state.versefold === 'answer' || state.versefold === 'shown')) {
    // Back and Forward between a written answer and the page it replaced load the entry's page
    // anew: the document holds only the latest.
    window.addEventListener('popstate', function () {
      window.location.reload();
    });
  }
  var outcome = document.getElementById('run-outcome');
  if (form && answering) {
    if (flashes.length > 0) {
      if (query && refusalAboutTitle()) {
        markTitleRefused(flashes[0]);
      } else {
        focusFlash(flashes[0]);
      }
    } else if (panel) {
      if (outcome) {
        panel.setAttribute('aria-describedby', 'run-outcome-text');
      }
      panel.focus({ preventScroll: true });
    } else if (outcome) {
      outcome.tabIndex = -1;
      outcome.focus();
    }
    if (outcome && answer) {
      var written = writtenFile(answer.before || []);
      if (written) {
        showWrittenFile(written);
      } else if (answer.newest) {
        var newestBefore = answer.newest;
        newestFileTag().then(function (now) {
          if (now && now.name === newestBefore.name && now.tag !== newestBefore.tag) {
            showWrittenFile(document.querySelector('.file-item'));
            showLogEnd();
          }
        });
      }
    }
    if (flashes.length === 0) {
      showLogEnd();
    }
  } else if (flashes.length > 0) {
    focusFlash(flashes[0]);
  } else if (query) {
    query.focus();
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
