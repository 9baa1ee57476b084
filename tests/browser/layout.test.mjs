// The layout as a person sees it, read from boxes and computed styles at several window
// widths: the grid's columns, where the pop-up panels open, and how long texts behave.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { expectRunServed, openPage, programAndBrowser, submitForm } from './support.mjs';

const LONG_FILE_NAME = `${'Благодать_'.repeat(6)}${'x'.repeat(120)}.pro`;

const started = programAndBrowser({ outputFiles: { [LONG_FILE_NAME]: 'presentation', 'short.pro': 'x' } });

async function pageAt(width) {
  const opened = await openPage(started.browser, { width });
  await opened.page.goto('/');
  return opened;
}

// Whether the panel is on top wherever it shows in the window: a click there reaches it.
function panelOnTop(page, selector) {
  return page.$eval(selector, (panel) => {
    const box = panel.getBoundingClientRect();
    const covered = [];
    for (const fx of [0.1, 0.5, 0.9]) {
      for (const fy of [0.1, 0.5, 0.9]) {
        const [x, y] = [box.left + box.width * fx, box.top + box.height * fy];
        if (y >= window.innerHeight) continue;
        const hit = document.elementFromPoint(x, y);
        if (!panel.contains(hit)) covered.push(`(${Math.round(x)}, ${Math.round(y)}) by ${hit?.className}`);
      }
    }
    return covered;
  });
}

// Whether the page is wider than the window, which would make it scroll sideways.
function overflowsWindow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
}

// How many distinct lines the text of an element's first text node covers, from the start of
// `fromText` to the end of `toText` (the whole text by default).
function renderedLines(locator, fromText, toText) {
  return locator.evaluate((element, [from, to]) => {
    // The first text in the element (a short log's one paragraph).
    const node = document.createTreeWalker(element, NodeFilter.SHOW_TEXT).nextNode();
    const range = document.createRange();
    const start = from === undefined ? 0 : node.data.indexOf(from);
    const end = to === undefined ? node.data.length : node.data.indexOf(to, start) + to.length;
    range.setStart(node, start);
    range.setEnd(node, end);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  }, [fromText, toText]);
}

describe('columns by window width', () => {
  // Above 980px two columns; at 980px or less everything in one.
  const widths = [
    { width: 1180, columns: 2 },
    { width: 981, columns: 2 },
    { width: 980, columns: 1 },
    { width: 900, columns: 1 },
    { width: 721, columns: 1 },
    { width: 720, columns: 1 },
    { width: 600, columns: 1 },
    { width: 360, columns: 1 },
  ];
  for (const { width, columns } of widths) {
    test(`${width}px: ${columns === 2 ? 'two columns' : 'one column'}`, async () => {
      const { page, context } = await pageAt(width);
      await page.click('.settings summary');
      const layout = await page.evaluate(() => {
        // Side by side when the second box starts right of the first on the same line.
        const sideBySide = (a, b) => {
          const [x, y] = [a.getBoundingClientRect(), b.getBoundingClientRect()];
          if (Math.abs(x.top - y.top) < 1 && y.left >= x.right) return true;
          if (y.top >= x.bottom) return false;
          return 'overlapping';
        };
        const grid = document.getElementById('main-grid');
        const rows = [...document.querySelectorAll('.row')];
        const checks = document.querySelectorAll('.checks .check');
        return {
          cards: sideBySide(grid.children[0], grid.children[1]),
          rows: rows.map((row) => sideBySide(row.children[0], row.children[1])),
          checks: sideBySide(checks[0], checks[1]),
        };
      });
      const twoColumns = columns === 2;
      assert.deepEqual(layout, {
        cards: twoColumns,
        rows: [twoColumns, twoColumns, twoColumns, twoColumns],
        checks: twoColumns,
      });
      assert.equal(await overflowsWindow(page), false);
      await context.close();
    });
  }
});

// At 720px or less: the heading smaller, the tools on a line of their own at full width, the
// form's two actions each the row's full width, and each listed file's links under its name.
describe('small windows', () => {
  for (const { width, small } of [{ width: 721, small: false }, { width: 720, small: true },
    { width: 360, small: true }]) {
    test(`${width}px: ${small ? 'stacked' : 'side by side'}`, async () => {
      const { page, context } = await pageAt(width);
      const seen = await page.evaluate(() => {
        const rect = (el) => el.getBoundingClientRect();
        const actions = document.querySelector('.actions');
        const item = document.querySelector('.file-item');
        const [meta, links] = item.children;
        const tools = document.querySelector('.hero-tools');
        return {
          heading: getComputedStyle(document.querySelector('h1')).fontSize,
          wrapPadding: getComputedStyle(document.querySelector('.wrap')).padding,
          toolsFullWidth: Math.abs(rect(tools).width - rect(tools.parentElement).width) < 1,
          actionsFullWidth: [...actions.children].map(
            (el) => Math.abs(rect(el).width - rect(actions).width) < 1),
          linksUnderName: rect(links).top >= rect(meta).bottom,
        };
      });
      assert.deepEqual(seen, {
        heading: small ? '28px' : seen.heading,
        wrapPadding: small ? '22px 18px 30px' : seen.wrapPadding,
        toolsFullWidth: small,
        actionsFullWidth: [small, small],
        linksUnderName: small,
      });
      if (!small) assert.notEqual(seen.heading, '28px');
      assert.equal(await overflowsWindow(page), false);
      await context.close();
    });
  }
});

describe('pop-up panels by window width', () => {
  const popups = [
    { name: 'settings', trigger: '.settings summary', panel: '.settings-panel', gap: 12, max: 540,
      // The in-flow panel spans the form's width and pushes the song fields down.
      flowWidth: '.form-shell', pushed: '.form-shell > .row', beside: [] },
    // Between the breakpoints the info panel opens to the left of its trigger, clear of the
    // settings trigger under it.
    { name: 'info', trigger: '.info summary', panel: '.info-panel', gap: 10, max: 360,
      flowWidth: '.hero', pushed: '#main-grid', beside: [900, 721] },
  ];
  const floating = [1180, 900, 721];
  const inFlow = [720, 600, 360];

  for (const popup of popups) {
    for (const width of floating) {
      const beside = popup.beside.includes(width);
      const where = beside ? 'left of its trigger, centred on it' : 'under its trigger, right-aligned';
      test(`${width}px: the ${popup.name} panel floats ${where}`, async () => {
        const { page, context } = await pageAt(width);
        const before = await page.locator(popup.pushed).boundingBox();
        await page.click(popup.trigger);
        const trigger = await page.locator(popup.trigger).boundingBox();
        const panel = await page.locator(popup.panel).boundingBox();
        assert.equal(await page.$eval(popup.panel, (p) => getComputedStyle(p).position), 'absolute');
        if (beside) {
          assert.ok(Math.abs(panel.x + panel.width - (trigger.x - popup.gap)) < 1, 'gap at the right');
          assert.ok(Math.abs(panel.y + panel.height / 2 - (trigger.y + trigger.height / 2)) < 1, 'centred');
          assert.ok(panel.y >= 0, 'inside the window');
        } else {
          assert.ok(Math.abs(panel.x + panel.width - (trigger.x + trigger.width)) < 1, 'right edges');
          assert.ok(Math.abs(panel.y - (trigger.y + trigger.height + popup.gap)) < 1, 'gap above');
        }
        assert.ok(Math.abs(panel.width - Math.min(popup.max, width - 48)) < 1, 'width');
        assert.deepEqual(await page.locator(popup.pushed).boundingBox(), before, 'nothing moves');
        assert.deepEqual(await panelOnTop(page, popup.panel), [], 'nothing covers the panel');
        assert.equal(await overflowsWindow(page), false);
        await context.close();
      });
    }
    for (const width of inFlow) {
      test(`${width}px: the ${popup.name} panel opens in the flow at full width`, async () => {
        const { page, context } = await pageAt(width);
        await page.click(popup.trigger);
        const trigger = await page.locator(popup.trigger).boundingBox();
        const panel = await page.locator(popup.panel).boundingBox();
        const container = await page.locator(popup.flowWidth).boundingBox();
        const pushed = await page.locator(popup.pushed).boundingBox();
        assert.equal(await page.$eval(popup.panel, (p) => getComputedStyle(p).position), 'static');
        assert.ok(Math.abs(panel.x - container.x) < 1 && Math.abs(panel.width - container.width) < 1,
          `panel ${panel.x}+${panel.width}, container ${container.x}+${container.width}`);
        assert.ok(Math.abs(panel.y - (trigger.y + trigger.height + 12)) < 1, '12px above');
        assert.ok(pushed.y >= panel.y + panel.height, 'the content under it moves down');
        assert.equal(await overflowsWindow(page), false);
        await context.close();
      });
    }
  }
});

describe('long texts', () => {
  test('a long log keeps its line breaks and wraps its long line', async () => {
    const { page, context } = await pageAt(1180);
    await page.fill('input[name="query"]', 'Благодать');
    const response = await submitForm(page);
    await expectRunServed(response, context);
    const logText = await page.$eval('.logs', (logs) => logs.textContent);
    assert.match(logText, /Строка 1\nСтрока 2\n/, 'the converter\'s output is in the log');
    // Each numbered line on a line of its own.
    assert.equal(await renderedLines(page.locator('.logs'), 'Строка 1\n', 'Строка 40'), 40);
    // The long line wraps inside the panel instead of widening it.
    assert.ok(await renderedLines(page.locator('.logs'), 'слово1 ', 'слово120') > 1);
    const logs = await page.$eval('.logs', (l) => ({ scroll: l.scrollWidth, client: l.clientWidth }));
    assert.ok(logs.scroll <= logs.client, `log content ${logs.scroll}px wide in ${logs.client}px`);
    assert.equal(await overflowsWindow(page), false);
    await context.close();
  });

  for (const width of [1180, 600]) {
    test(`${width}px: a long file name without spaces breaks inside the word`, async () => {
      const { page, context } = await pageAt(width);
      const item = page.locator('.file-item', { has: page.locator('.file-name', { hasText: LONG_FILE_NAME }) });
      assert.equal(await item.count(), 1, 'the recent-files card lists the long name');
      const name = item.locator('.file-name');
      assert.ok(await renderedLines(name) > 1, 'on several lines');
      const card = await page.locator('.file-list').boundingBox();
      const itemBox = await item.boundingBox();
      const nameBox = await name.boundingBox();
      assert.ok(itemBox.x + itemBox.width <= card.x + card.width + 0.5, 'the item stays in the card');
      assert.ok(nameBox.x + nameBox.width <= itemBox.x + itemBox.width, 'the name stays in its item');
      assert.equal(await overflowsWindow(page), false);
      await context.close();
    });
  }

  for (const width of [1180, 600]) {
    test(`${width}px: a long support text stays on one line, cut with an ellipsis`, async () => {
      const { page, context } = await pageAt(width);
      const oneLine = await page.$eval('.support-text', (text) => text.getBoundingClientRect().height);
      await page.$eval('.support-text', (text) => {
        text.textContent = 'Если приложение помогает в служении, поддержите его. '.repeat(12);
      });
      const text = await page.$eval('.support-text', (element) => ({
        height: element.getBoundingClientRect().height,
        scroll: element.scrollWidth,
        client: element.clientWidth,
        ellipsis: getComputedStyle(element).textOverflow,
        right: element.getBoundingClientRect().right,
        cardRight: element.closest('.support-card').getBoundingClientRect().right,
      }));
      assert.equal(text.height, oneLine, 'still one line high');
      assert.ok(text.scroll > text.client, 'the text is cut');
      assert.equal(text.ellipsis, 'ellipsis');
      assert.ok(text.right <= text.cardRight, 'the text stays inside its card');
      assert.equal(await overflowsWindow(page), false);
      await context.close();
    });
  }
});
