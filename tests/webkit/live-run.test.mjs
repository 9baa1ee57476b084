// The page stays live while a run is under way in WebKit, with a converter that waits until the
// test lets it end: a pop-up opened by a click is drawn, and so is text typed into a field, which
// the answer keeps. After the run, the outcome in words and the file the run wrote, with its two links, are in view
// at the window's smallest size and at a larger one; an empty title is refused by the page with
// no run started.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import fs from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  By, grabBox, load, programAndWebKit, rectOf, screenshotDisplay, setViewport, twentyFiles,
  viewportOnScreen, waitFor,
} from './support.mjs';

const started = programAndWebKit({ converter: 'waits_for_go.py', outputFiles: twentyFiles() });

const go = () => path.join(started.program.dir, 'go');
const pidFile = () => path.join(started.program.dir, 'converter.pid');

async function converterStarted() {
  for (let i = 0; i < 600 && !existsSync(pidFile()); i++) await sleep(50);
  assert.ok(existsSync(pidFile()), 'the converter did not start');
}

// The display's pixels of `box`, a box of the page's viewport.
async function displayed(browser, box) {
  const view = await viewportOnScreen(browser);
  return grabBox(browser, { ...box, x: box.x + view.x, y: box.y + view.y });
}

// The same box once two grabs in a row agree: what the display has settled on.
async function settled(browser, box) {
  let last = await displayed(browser, box);
  for (let i = 0; i < 40; i++) {
    await sleep(150);
    const now = await displayed(browser, box);
    if (now.equals(last)) return now;
    last = now;
  }
  return last;
}

// Waits until the display shows something else in `box` than `before`; whether it did. However
// slowly a busy machine draws, a live page gets there, and a frozen one never does.
async function drawnChange(browser, box, before) {
  for (let i = 0; i < 200; i++) {
    if (!(await displayed(browser, box)).equals(before)) return true;
    await sleep(100);
  }
  return false;
}

// Starts a run titled `title` with the submit button and waits until its converter runs.
async function startRun(browser, title) {
  await fs.rm(go(), { force: true });
  await fs.rm(pidFile(), { force: true });
  await load(browser, '/');
  await browser.session.findElement(By.css('input[name="query"]')).sendKeys(title);
  await browser.session.executeScript('document.documentElement.vfLeft = true');
  await browser.session.findElement(By.css('button[type="submit"]')).click();
  await waitFor(browser, () => document.querySelector('form').getAttribute('aria-busy') === 'true', 'busy');
  await converterStarted();
}

async function letEndAndWait(browser) {
  await fs.writeFile(go(), '');
  await waitFor(browser, () => !document.documentElement.vfLeft && document.readyState === 'complete' &&
    document.getElementById('run-outcome') !== null, 'the answer', 30000);
}

describe('a run under way in WebKit, as the user sees it', () => {
  test('a pop-up opened by a click during the run is drawn, and so is typed text', async () => {
    const { browser } = started;
    await setViewport(browser, 1180, 860);
    await startRun(browser, 'Живая');
    const gear = await rectOf(browser, '.settings summary');
    // Inside where the settings panel opens, under the gear, aligned to its right edge.
    const panelArea = { x: gear.x + gear.width - 300, y: gear.y + gear.height + 30, width: 280, height: 120 };
    const closed = await settled(browser, panelArea);
    await browser.session.findElement(By.css('.settings summary')).click();
    await waitFor(browser, () => document.querySelector('.settings').open, 'the settings open');
    assert.equal(await drawnChange(browser, panelArea, closed), true, 'the opened panel is not drawn');
    await screenshotDisplay(browser, 'webkit-live-run-settings');
    // A click outside closes it again, and the display shows that too.
    const opened = await settled(browser, panelArea);
    await browser.session.findElement(By.css('h1')).click();
    await waitFor(browser, () => !document.querySelector('.settings').open, 'the settings closed');
    assert.equal(await drawnChange(browser, panelArea, opened), true, 'the closed panel is still drawn');

    const artist = await rectOf(browser, 'input[name="artist"]');
    await browser.session.findElement(By.css('input[name="artist"]')).click();
    const empty = await settled(browser, artist);
    await browser.session.actions({ async: true }).sendKeys('Хор').perform();
    await waitFor(browser, () => document.querySelector('input[name="artist"]').value === 'Хор', 'the typed text');
    assert.equal(await drawnChange(browser, artist, empty), true, 'the typed text is not drawn');
    await screenshotDisplay(browser, 'webkit-live-run-typed');
    assert.equal(await browser.session.executeScript("return document.querySelector('form').getAttribute('aria-busy')"),
      'true', 'the run is still awaited');
    await letEndAndWait(browser);
    // The answer's form holds the values as they were posted; what was typed meanwhile stays.
    assert.deepEqual(await browser.session.executeScript(
      "return ['query', 'artist'].map((name) => document.querySelector(`input[name=\"${name}\"]`).value)"),
    ['Живая', 'Хор'], 'what was typed during the run is lost');
  });

  for (const [width, height] of [[920, 700], [1180, 860]]) {
    test(`${width}×${height}: after the run its outcome and its file, with both links, are in view`, async () => {
      const { browser } = started;
      await setViewport(browser, width, height);
      const title = `Итог ${width}`;
      await startRun(browser, title);
      await letEndAndWait(browser);
      await waitFor(browser, () => document.querySelector('.run-outcome-file') !== null, 'the written file named');
      const seen = await browser.session.executeScript(`
        const inView = (el) => { const r = el.getBoundingClientRect();
          return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth; };
        const outcome = document.getElementById('run-outcome');
        return { sentence: outcome.querySelector('.run-outcome-text').textContent,
                 sentenceInView: inView(outcome.querySelector('.run-outcome-text')),
                 file: outcome.querySelector('.run-outcome-file-name').textContent,
                 links: Array.from(outcome.querySelectorAll('a.btn')).map((a) => [a.textContent, inView(a)]),
                 focused: document.activeElement === document.querySelector('.logs') };`);
      await sleep(300);
      await screenshotDisplay(browser, `webkit-outcome-${width}x${height}`);
      assert.deepEqual(seen, {
        sentence: 'Конвертер завершил работу, код выхода: 0', sentenceInView: true, file: `Файл: ${title}.txt`,
        links: [['Скачать', true], ['Открыть', true]], focused: true,
      });
    });
  }

  test('a run that ended with a code other than 0 says so, set apart', async () => {
    const { browser } = started;
    await setViewport(browser, 1180, 860);
    // The converter, told to end, is ended by a signal instead.
    await startRun(browser, 'Прерванная');
    const pid = Number(await fs.readFile(pidFile(), 'utf8'));
    process.kill(pid, 'SIGTERM');
    await waitFor(browser, () => !document.documentElement.vfLeft && document.getElementById('run-outcome') !== null,
      'the answer', 30000);
    const seen = await browser.session.executeScript(`
      const outcome = document.getElementById('run-outcome');
      return [outcome.className, outcome.querySelector('.run-outcome-mark').textContent,
              outcome.querySelector('.run-outcome-text').textContent];`);
    assert.deepEqual(seen, ['run-outcome fault', '!', 'Конвертер остановлен сигналом 15 (SIGTERM)']);
  });

  // WebKitGTK's own scroll bar is an overlay that shows only while one scrolls; the list's own
  // is always drawn and takes its room.
  test('the list of twenty files shows a scroll bar, so that more are seen to follow', async () => {
    const { browser } = started;
    await load(browser, '/');
    const list = await browser.session.executeScript(`const l = document.querySelector('.file-list');
      return { bar: l.offsetWidth - l.clientWidth, overflows: l.scrollHeight > l.clientHeight };`);
    assert.equal(list.overflows, true);
    assert.ok(list.bar >= 8, `the scroll bar takes ${list.bar}px`);
  });

  test('an empty title is refused by the page, with no busy state and no run', async () => {
    const { browser } = started;
    await fs.rm(pidFile(), { force: true });
    await load(browser, '/');
    await browser.session.executeScript(`
      window.busyChanges = [];
      new MutationObserver(() => window.busyChanges.push(document.querySelector('form').getAttribute('aria-busy')))
        .observe(document.querySelector('form'), { attributes: true, attributeFilter: ['aria-busy'] });`);
    await browser.session.findElement(By.css('input[name="query"]')).sendKeys('   ', '\uE007');
    await waitFor(browser, () => document.querySelector('.flash') !== null, 'the refusal');
    const state = await browser.session.executeScript(`
      const query = document.querySelector('input[name="query"]');
      const described = document.getElementById(query.getAttribute('aria-describedby'));
      return { flashes: Array.from(document.querySelectorAll('.flash')).map((f) => f.textContent),
               invalid: query.getAttribute('aria-invalid'), described: described && described.textContent,
               focused: document.activeElement === query, busyChanges: window.busyChanges };`);
    assert.deepEqual(state, { flashes: ['Укажи название песни'], invalid: 'true', described: 'Укажи название песни',
      focused: true, busyChanges: [] });
    // A page served since is the barrier after which a started converter would have shown.
    await load(browser, '/');
    assert.equal(existsSync(pidFile()), false, 'a converter was started');
  });
});
