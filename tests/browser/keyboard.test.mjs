// The page by keyboard alone: Tab reaches every control, each focused control shows a mark that
// stands out, nothing focused hides under an open pop-up, Escape closes a pop-up and gives focus
// back to its trigger. Also the contrast of the fields' placeholders and borders.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { contrastRatio, decodePng, openPage, programAndBrowser, screenshot } from './support.mjs';

const started = programAndBrowser({
  outputFiles: { 'Благодать.pro': 'presentation', 'Великий Бог.pro': 'presentation' },
});

// The controls of the page in their order, by a name a person would give them.
const SETTINGS_CONTROLS = ['presentation_title', 'propresenter_app', 'output_dir', 'selection_mode',
  'lines_per_slide', 'max_line_length', 'show_log', 'open_output', 'open_in_propresenter',
  'emit_placeholder_prop'];
const TAB_ORDER = ['info', 'settings', ...SETTINGS_CONTROLS, 'query', 'artist', 'submit', 'reset',
  'log', 'download', 'open', 'download', 'open'];

// What has focus, by the same names.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    if (el.name) return el.name;
    if (el.tagName === 'SUMMARY') return el.parentElement.className;
    if (el.tagName === 'BUTTON') return 'submit';
    if (el.matches('.actions a')) return 'reset';
    if (el.matches('.logs')) return 'log';
    if (el.matches('.file-item a')) return el.getAttribute('href').startsWith('/files/') ? 'download' : 'open';
    return el.outerHTML.slice(0, 60);
  });
}

// Which pop-ups are open, by their class.
function openPopups(page) {
  return page.$$eval('details.settings, details.info', (all) => all.filter((d) => d.open).map((d) => d.className));
}

// The points of the focused element that something else covers.
function coveredPoints(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const box = el.getBoundingClientRect();
    const covered = [];
    for (const [fx, fy] of [[0.5, 0.5], [0.15, 0.5], [0.85, 0.5]]) {
      const [x, y] = [box.left + box.width * fx, box.top + box.height * fy];
      const hit = document.elementFromPoint(x, y);
      if (hit !== el && !el.contains(hit) && !hit?.contains(el)) covered.push(`by ${hit?.className || hit?.tagName}`);
    }
    return covered;
  });
}

async function tab(page, count = 1) {
  for (let i = 0; i < count; i++) await page.keyboard.press('Tab');
}

// How many pixels around and on the focused element change by at least 3:1 when it loses
// focus, and the length of the control's outline within the window, rounded corners included:
// the pixels of a one-pixel line around it, the least that a visible mark covers. A side at the
// window's edge (a field scrolled into view just to the bottom) has its line outside, unseen.
async function focusMark(page, decoder) {
  const box = await page.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    const radius = Math.min(parseFloat(getComputedStyle(document.activeElement).borderTopLeftRadius) || 0,
      r.width / 2, r.height / 2);
    return { x: r.left, y: r.top, width: r.width, height: r.height, radius };
  });
  const viewport = page.viewportSize();
  const x = Math.max(0, Math.floor(box.x - 8));
  const y = Math.max(0, Math.floor(box.y - 8));
  const clip = {
    x, y,
    width: Math.min(viewport.width, Math.ceil(box.x + box.width + 8)) - x,
    height: Math.min(viewport.height, Math.ceil(box.y + box.height + 8)) - y,
  };
  const withFocus = await decodePng(decoder, await page.screenshot({ clip }));
  await page.evaluate(() => {
    window.focusMarkElement = document.activeElement;
    document.activeElement.blur();
  });
  const withoutFocus = await decodePng(decoder, await page.screenshot({ clip }));
  await page.evaluate(() => window.focusMarkElement.focus());
  let strong = 0;
  let best = 1;
  for (let i = 0; i < withFocus.length; i += 4) {
    const ratio = contrastRatio(withFocus.slice(i, i + 3), withoutFocus.slice(i, i + 3));
    if (ratio >= 3) strong++;
    best = Math.max(best, ratio);
  }
  const shown = {
    top: box.y - 2 >= 0, left: box.x - 2 >= 0,
    bottom: box.y + box.height + 2 <= viewport.height, right: box.x + box.width + 2 <= viewport.width,
  };
  const corners = [shown.top && shown.left, shown.top && shown.right, shown.bottom && shown.left,
    shown.bottom && shown.right].filter(Boolean).length;
  const perimeter = (shown.top + shown.bottom) * (box.width - 2 * box.radius) +
    (shown.left + shown.right) * (box.height - 2 * box.radius) + corners * (Math.PI / 2) * box.radius;
  return { strong, best, perimeter: Math.round(perimeter) };
}

describe('keyboard only', () => {
  for (const width of [1180, 900, 380]) {
    test(`${width}px: Tab reaches every control, nothing focused is covered, every mark shows`,
      async () => {
        const { page, context } = await openPage(started.browser, { width });
        const decoder = await context.newPage();
        await page.goto('/');
        const order = [];
        const problems = [];
        for (const expected of TAB_ORDER) {
          await tab(page);
          const name = await focused(page);
          order.push(name);
          if (name === 'settings' && expected === 'settings') {
            await page.keyboard.press('Enter');
            assert.deepEqual(await openPopups(page), ['settings'], 'Enter opens the settings');
          }
          const covered = await coveredPoints(page);
          if (covered.length) problems.push(`${name} covered ${covered.join(', ')}`);
          const mark = await focusMark(page, decoder);
          if (mark.strong < mark.perimeter) {
            problems.push(`${name}: ${mark.strong} pixels change by 3:1 (best ${mark.best.toFixed(2)}:1), ` +
              `${mark.perimeter} wanted`);
          }
          if (name === 'emit_placeholder_prop') await screenshot(page, `focus-${width}-checkbox`);
          if (name === 'query') await screenshot(page, `focus-${width}-query`);
          if (name === 'settings') await screenshot(page, `focus-${width}-gear`);
        }
        assert.deepEqual(order, TAB_ORDER);
        assert.deepEqual(problems, []);
        await context.close();
      });
  }

  test('Tab out of the settings panel closes it; Shift+Tab back to its trigger keeps it open', async () => {
    const { page, context } = await openPage(started.browser, { width: 900 });
    await page.goto('/');
    await tab(page, 2);
    await page.keyboard.press('Enter');
    await tab(page);
    assert.equal(await focused(page), 'presentation_title');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), 'settings');
    assert.deepEqual(await openPopups(page), ['settings']);
    await tab(page, SETTINGS_CONTROLS.length + 1);
    assert.equal(await focused(page), 'query');
    assert.deepEqual(await openPopups(page), []);
    await context.close();
  });

  test('Tab from the open info pop-up\'s trigger closes it', async () => {
    const { page, context } = await openPage(started.browser, { width: 900 });
    await page.goto('/');
    await tab(page);
    await page.keyboard.press('Enter');
    assert.deepEqual(await openPopups(page), ['info']);
    await tab(page);
    assert.equal(await focused(page), 'settings');
    assert.deepEqual(await openPopups(page), []);
    assert.deepEqual(await coveredPoints(page), []);
    await context.close();
  });

  // Escape from the trigger itself and from a control inside the panel.
  const escapes = [
    { popup: 'info', tabs: 1, inside: 0 },
    { popup: 'settings', tabs: 2, inside: 0 },
    { popup: 'settings', tabs: 2, inside: 4 },
    { popup: 'settings', tabs: 2, inside: 10 },
  ];
  for (const width of [1180, 380]) {
    for (const { popup, tabs, inside } of escapes) {
      test(`${width}px: Escape closes the ${popup} pop-up and focuses its trigger (${inside} Tabs inside)`,
        async () => {
          const { page, context } = await openPage(started.browser, { width });
          await page.goto('/');
          await tab(page, tabs);
          await page.keyboard.press('Enter');
          await tab(page, inside);
          assert.deepEqual(await openPopups(page), [popup]);
          await page.keyboard.press('Escape');
          assert.deepEqual(await openPopups(page), []);
          assert.equal(await focused(page), popup);
          // Escape with nothing open changes nothing.
          await page.keyboard.press('Escape');
          assert.equal(await focused(page), popup);
          await context.close();
        });
    }
  }
});

describe('contrast of the fields', () => {
  // Each field's placeholder against the field, and its border against what surrounds the
  // field, from the computed colours laid over the page's lightest base colour.
  test('placeholders reach 4.5:1 and field borders 3:1', async (t) => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.click('.settings summary');
    const fields = await page.$$eval('input:not([type="checkbox"]), select', (all) => {
      const rgba = (text) => {
        const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
        return [r, g, b, a];
      };
      const over = (top, below) => top.slice(0, 3).map((c, i) => c * top[3] + below[i] * (1 - top[3]));
      // The colour that shows behind an element: its ancestors' backgrounds, bottom first.
      const behind = (element) => {
        const layers = [];
        for (let e = element; e && e !== document.documentElement; e = e.parentElement) {
          layers.unshift(rgba(getComputedStyle(e).backgroundColor));
        }
        return layers.reduce((below, layer) => over(layer, below), [0x0a, 0x15, 0x24]);
      };
      return all.map((field) => {
        const style = getComputedStyle(field);
        const fill = behind(field);
        return {
          name: field.name,
          placeholder: field.placeholder ? over(rgba(getComputedStyle(field, '::placeholder').color), fill) : null,
          fill,
          border: over(rgba(style.borderTopColor), fill),
          around: behind(field.parentElement),
        };
      });
    });
    const failures = [];
    for (const field of fields) {
      const border = contrastRatio(field.border, field.around);
      t.diagnostic(`${field.name}: border ${border.toFixed(2)}:1`);
      if (border < 3) failures.push(`${field.name} border ${border.toFixed(2)}:1`);
      if (field.placeholder) {
        const placeholder = contrastRatio(field.placeholder, field.fill);
        t.diagnostic(`${field.name}: placeholder ${placeholder.toFixed(2)}:1`);
        if (placeholder < 4.5) failures.push(`${field.name} placeholder ${placeholder.toFixed(2)}:1`);
      }
    }
    assert.equal(fields.length, 8);
    assert.deepEqual(failures, []);
    await context.close();
  });
});
