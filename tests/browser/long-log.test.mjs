// The page after a run whose log is long in both directions (hundreds of lines and a file path
// without spaces far wider than the log panel), with twenty files listed: the page keeps its
// columns, never scrolls sideways, and the files card stays within reach.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  exitCodeLine, expectRunServed, openPage, programAndBrowser, screenshot, submitForm, twentyFiles,
} from './support.mjs';

const started = programAndBrowser({ converter: 'long_log_converter.py', outputFiles: twentyFiles() });

const HEIGHT = 860;

// The page at `width` after one run; null when this build does not serve runs yet.
async function afterLongRun(width) {
  const opened = await openPage(started.browser, { width, height: HEIGHT });
  await opened.page.goto('/');
  await opened.page.fill('input[name="query"]', 'Благодать');
  await expectRunServed(await submitForm(opened.page), opened.context);
  return opened;
}

function formColumnWidth(page) {
  return page.$eval('#main-grid > .card', (card) => card.getBoundingClientRect().width);
}

function overflowsWindow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
}

describe('a long unbroken log line', () => {
  for (const width of [1180, 920, 720, 380, 320]) {
    test(`${width}px: the page keeps its columns and never scrolls sideways`, async () => {
      const rest = await openPage(started.browser, { width, height: HEIGHT });
      await rest.page.goto('/');
      const restWidth = await formColumnWidth(rest.page);
      await rest.context.close();

      const opened = await afterLongRun(width);
      const { page, context } = opened;
      assert.match(await page.textContent('.logs'), /Строка 300: слайд готов/);
      assert.equal(await overflowsWindow(page), false, 'the page scrolls sideways');
      const formWidth = await formColumnWidth(page);
      assert.ok(formWidth >= restWidth - 0.5, `form column ${formWidth}px, ${restWidth}px at rest`);
      const logs = await page.$eval('.logs', (l) => ({ scroll: l.scrollWidth, client: l.clientWidth }));
      assert.ok(logs.scroll <= logs.client, `log content ${logs.scroll}px wide in ${logs.client}px`);

      // The open settings panel stays inside the window.
      await page.click('.settings summary');
      const panel = await page.locator('.settings-panel').boundingBox();
      assert.ok(panel.x >= 0 && panel.x + panel.width <= width + 0.5, `panel at ${panel.x}+${panel.width}`);
      assert.equal(await overflowsWindow(page), false, 'the page scrolls sideways with the panel open');
      await screenshot(page, `long-log-${width}-settings`);
      await page.click('h1');
      await screenshot(page, `long-log-${width}`);
      await context.close();
    });
  }

  for (const width of [1180, 920, 720, 380]) {
    test(`${width}px: the log scrolls on its own and the files card is within one window below it`,
      async () => {
        const opened = await afterLongRun(width);
          const { page, context } = opened;
        const logs = await page.$eval('.logs', (l) => ({ scroll: l.scrollHeight, client: l.clientHeight }));
        assert.ok(logs.scroll > logs.client, 'the log panel scrolls');
        assert.ok(logs.client <= HEIGHT, `log panel ${logs.client}px high in a ${HEIGHT}px window`);
        // With the log card's top at the window's top, the files card's heading shows.
        const [logCard, filesHeading] = await page.evaluate(() => {
          const files = [...document.querySelectorAll('.card h2')].find((h) => h.textContent === 'Последние файлы');
          return [document.getElementById('log-card'), files].map((e) => e.getBoundingClientRect().top + window.scrollY);
        });
        assert.ok(filesHeading - logCard < HEIGHT - 30,
          `the files card starts ${Math.round(filesHeading - logCard)}px below the log card's top`);
        await context.close();
      });
  }

  test('a log that fits keeps the log card as high as the form card', async () => {
    const { page, context } = await openPage(started.browser, { width: 1180, height: HEIGHT });
    await page.goto('/');
    const heights = await page.evaluate(() => [...document.getElementById('main-grid').children]
      .map((card) => card.getBoundingClientRect().height));
    assert.equal(heights[0], heights[1]);
    await context.close();
  });
});

describe('the end of the log after a run', () => {
  // From the window's minimum size (920 by 700) up, one column and two.
  for (const [width, height] of [[920, 700], [1000, 700], [1180, 700], [1180, 860], [1600, 1000]]) {
    test(`${width}x${height}: the exit code line is in view without scrolling`, async () => {
      const { page, context } = await openPage(started.browser, { width, height });
      await page.goto('/');
      await page.fill('input[name="query"]', 'Благодать');
      await submitForm(page);
      const where = await page.evaluate(exitCodeLine);
      await screenshot(page, `log-end-${width}x${height}`);
      const seen = JSON.stringify(where);
      assert.ok(where.line.top >= where.panel.top && where.line.bottom <= where.panel.bottom + 1,
        `the line is not shown in the panel: ${seen}`);
      assert.ok(where.line.top >= 0 && where.line.bottom <= where.height, `the line is out of view: ${seen}`);
      await context.close();
    });
  }
});

describe('file links', () => {
  // Each row's two links on one line, at the same place in every row.
  for (const width of [1180, 920, 720, 380]) {
    test(`${width}px: the links of every row keep one line and line up`, async () => {
      const { page, context } = await openPage(started.browser, { width, height: HEIGHT });
      await page.goto('/');
      const rows = await page.$$eval('.file-item', (items) => items.map((item) => {
        const [download, open] = [...item.querySelectorAll('a.btn')].map((a) => a.getBoundingClientRect());
        return { download, open, lines: new Set([download.top, open.top].map(Math.round)).size };
      }));
      assert.equal(rows.length, 20);
      for (const [index, row] of rows.entries()) assert.equal(row.lines, 1, `row ${index + 1}: links on two lines`);
      const edges = new Set(rows.map((row) => Math.round(width > 720 ? row.open.right : row.download.left)));
      assert.equal(edges.size, 1, `the links' edges differ: ${[...edges].join(', ')}`);
      assert.equal(await overflowsWindow(page), false);
      await context.close();
    });
  }
});
