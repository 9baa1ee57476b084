// What a run's user sees of its end, outside the log: a sentence that says how it ended, set
// apart when the code is not 0, and the file the run wrote with its two links, all in view
// after the run at every window size; the log itself as the converter wrote it. Also the song
// title refused on the page when it is empty, with no run started.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  answered, contrastRatio, launchBrowser, markPage, openPage, startProgram, submitForm, twentyFiles,
  withProgram,
} from './support.mjs';


// Runs the form with the song title `title`; waits for the answer.
async function run(page, title) {
  await page.fill('input[name="query"]', title);
  await markPage(page);
  await page.press('input[name="query"]', 'Enter');
  await answered(page);
}

// What the user sees of the outcome after a run, in the window's pixels.
function outcomeInView(page) {
  return page.evaluate(() => {
    const inView = (el) => {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight &&
        r.right <= window.innerWidth;
    };
    const outcome = document.getElementById('run-outcome');
    const file = outcome?.querySelector('.run-outcome-file');
    const links = Array.from(file?.querySelectorAll('a.btn') ?? []);
    const panel = document.querySelector('.logs');
    const logEnd = panel && panel.getBoundingClientRect();
    return {
      sentence: outcome?.querySelector('.run-outcome-text')?.textContent ?? null,
      sentenceInView: inView(outcome?.querySelector('.run-outcome-text')),
      file: file?.querySelector('.run-outcome-file-name')?.textContent ?? null,
      links: links.map((a) => [a.textContent, a.getAttribute('href'), inView(a)]),
      logEndInView: logEnd ? logEnd.bottom <= window.innerHeight && logEnd.bottom > 0 : null,
      insideLog: Boolean(outcome?.closest('.logs')),
    };
  });
}

describe('the outcome of a run', () => {
  let program;
  let browser;
  before(async () => {
    program = await startProgram({ converter: 'outcome_converter.py', outputFiles: twentyFiles() });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  for (const [width, height] of [[920, 700], [1180, 700], [1180, 860], [1600, 1000]]) {
    test(`${width}×${height}: the sentence and the written file with its two links are in view with the log's end`, async () => {
      const { page, context } = await openPage(browser, { width, height });
      await page.goto('/');
      const title = `Песня ${width}x${height}`;
      await run(page, title);
      const seen = await outcomeInView(page);
      const encoded = encodeURIComponent(`${title}.pro`);
      assert.deepEqual(seen, {
        sentence: 'Конвертер завершил работу, код выхода: 0', sentenceInView: true,
        file: `Файл: ${title}.pro`,
        links: [['Скачать', `/files/${encoded}`, true], ['Открыть', `/open/${encoded}`, true]],
        logEndInView: true, insideLog: false,
      });
      // The log is the converter's, with nothing of the outcome in it.
      assert.match(await page.textContent('.logs'), /Сохранено: .*\.pro\n\n?\[exit code: 0\]$/);
      await context.close();
    });
  }

  test('a file written again with the same size in the same minute is still named', async () => {
    const { page, context } = await openPage(browser, { width: 1180, height: 860 });
    await page.goto('/');
    await run(page, 'Дважды');
    await run(page, 'Дважды');
    await page.waitForFunction(() => document.querySelector('.run-outcome-file') !== null);
    assert.equal((await outcomeInView(page)).file, 'Файл: Дважды.pro');
    await context.close();
  });

  test('a run that wrote nothing names no file; its non-zero code is set apart by more than colour', async () => {
    const { page, context } = await openPage(browser, { width: 1180, height: 860 });
    await page.goto('/');
    await run(page, 'Благодать');
    const success = await outcomeLook(page);
    await run(page, 'exit 3');
    const fault = await outcomeLook(page);
    assert.equal(fault.text, 'Конвертер завершил работу, код выхода: 3');
    assert.equal(fault.file, false);
    // Not by colour alone: another sign, and a wider edge.
    assert.deepEqual([success.mark, fault.mark], ['✓', '!']);
    assert.ok(fault.edgeWidth > success.edgeWidth, `${fault.edgeWidth} ≤ ${success.edgeWidth}`);
    for (const look of [success, fault]) {
      assert.ok(contrastRatio(look.edge, CARD) >= 3, `edge ${look.edge}`);
      assert.ok(contrastRatio(look.markFill, CARD) >= 3, `sign ${look.markFill}`);
      assert.ok(contrastRatio(look.textColour, CARD) >= 4.5, `text ${look.textColour}`);
    }
    assert.notDeepEqual(fault.edge, success.edge);
    // A file that the run before wrote is not this run's.
    assert.equal(await page.evaluate(() => document.querySelector('.run-outcome-file')), null);
    await context.close();
  });
});

// The card's colour, as the page draws it over its background.
const CARD = [11, 21, 35];

function outcomeLook(page) {
  return page.evaluate(() => {
    const rgb = (colour) => colour.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
    const outcome = document.getElementById('run-outcome');
    const mark = outcome.querySelector('.run-outcome-mark');
    const style = getComputedStyle(outcome);
    return {
      text: outcome.querySelector('.run-outcome-text').textContent,
      file: outcome.querySelector('.run-outcome-file') !== null,
      mark: mark.textContent,
      markFill: rgb(getComputedStyle(mark).backgroundColor),
      edge: rgb(style.borderTopColor),
      edgeWidth: parseFloat(style.borderTopWidth),
      textColour: rgb(style.color),
    };
  });
}

describe('how a run ended, in words', () => {
  const cases = [
    { name: 'a signal', options: { converter: 'kill_self.py' }, title: 'KILL',
      sentence: 'Конвертер остановлен сигналом 9 (SIGKILL)', fault: true },
    { name: 'a start that failed', options: { systemPath: '/nonexistent' }, title: 'Благодать',
      sentence: /^Не удалось запустить скрипт: Не найден Python 3 \(«python3»\), [^\n]*$/, fault: true },
  ];
  for (const { name, options, title, sentence, fault } of cases) {
    for (const showLog of [true, false]) {
      test(`${name}, with the log ${showLog ? 'shown' : 'off'}`, async () => {
        await withProgram(options, async (browser) => {
          const { page, context } = await openPage(browser, { width: 920, height: 700 });
          await page.goto('/');
          if (!showLog) {
            await page.click('.settings summary');
            await page.setChecked('#show-log-toggle', false);
            await page.click('h1');
          }
          await run(page, title);
          const seen = await outcomeInView(page);
          if (sentence instanceof RegExp) assert.match(seen.sentence, sentence);
          else assert.equal(seen.sentence, sentence);
          assert.equal(seen.sentenceInView, true);
          assert.equal(await page.$eval('#run-outcome', (o) => o.classList.contains('fault')), fault);
          // Without the log, the outcome itself has the focus.
          assert.equal(await page.evaluate(() => document.activeElement?.id || document.activeElement?.className),
            showLog ? 'logs' : 'run-outcome');
          await context.close();
        });
      });
    }
  }
});

describe('an empty song title, refused on the page', () => {
  let program;
  let browser;
  before(async () => {
    program = await startProgram({ converter: 'outcome_converter.py' });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  for (const [name, title] of [['empty', ''], ['spaces', '   '], ['other white space', '\u3000\u00a0\u2003']]) {
    test(`${name}: refused at once, as the server refuses it, with no busy state and no post`, async () => {
      // At the window's smallest size, after a run that scrolled the page down to its log.
      const { page, context, requests } = await openPage(browser, { width: 920, height: 700 });
      await page.goto('/');
      await run(page, 'Перед отказом');
      assert.ok(await page.evaluate(() => window.scrollY) > 0, 'the run scrolled the page');
      const after = await page.textContent('.logs');
      await page.fill('input[name="query"]', title);
      // Every change of the form's busy state, from now on.
      await page.evaluate(() => {
        window.busyChanges = [];
        new MutationObserver(() => window.busyChanges.push(document.querySelector('form').getAttribute('aria-busy')))
          .observe(document.querySelector('form'), { attributes: true, attributeFilter: ['aria-busy'] });
      });
      requests.length = 0;
      await page.press('input[name="query"]', 'Enter');
      await page.waitForSelector('.flash');
      // A second Enter shows the one refusal again, not two.
      await page.press('input[name="query"]', 'Enter');
      await page.waitForSelector('.flash');
      const state = await page.evaluate(() => {
        const query = document.querySelector('input[name="query"]');
        const described = document.getElementById(query.getAttribute('aria-describedby'));
        return {
          flashes: Array.from(document.querySelectorAll('.flash')).map((f) => [f.textContent, f.getAttribute('role')]),
          invalid: query.getAttribute('aria-invalid'), described: described?.textContent,
          describedRole: described?.getAttribute('role'), focused: document.activeElement === query,
          busyChanges: window.busyChanges, log: document.querySelector('.logs').textContent,
          flashBeforeGrid: document.querySelector('.flash').nextElementSibling?.id === 'main-grid',
          flashInView: document.querySelector('.flash').getBoundingClientRect().top >= 0,
        };
      });
      assert.deepEqual(state, {
        flashes: [['Укажи название песни', 'alert']], invalid: 'true', described: 'Укажи название песни',
        describedRole: null, focused: true, busyChanges: [], log: after, flashBeforeGrid: true,
        flashInView: true,
      });
      // The barrier: a request made after the presses has been answered.
      await page.evaluate(() => fetch('/').then((r) => r.text()));
      assert.deepEqual(requests.filter((line) => line.startsWith('POST ')), []);
      await page.keyboard.type('Б');
      assert.equal(await page.getAttribute('input[name="query"]', 'aria-invalid'), null);
      await context.close();
    });
  }

  test('a title that only looks empty to the eye (a zero-width space) is posted, as the server takes it', async () => {
    const { page, context } = await openPage(browser);
    await page.goto('/');
    await page.fill('input[name="query"]', '\u200b');
    const response = await submitForm(page);
    assert.equal(response?.status(), 200);
    assert.equal(await page.locator('.flash').count(), 0);
    await context.close();
  });
});
