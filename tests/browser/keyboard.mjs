// What the keyboard tests share: the page's controls in their Tab order, what has focus, the
// open pop-ups, what covers the focused control, and how strongly its focus mark shows. The
// focus marks are checked at three widths, each in a file of its own
// (keyboard-marks-WIDTH.test.mjs), so that they run side by side.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { contrastRatio, decodePng, focusFromPageStart, openPage, screenshot } from './support.mjs';

// The controls of the page in their order, by a name a person would give them.
export const SETTINGS_CONTROLS = ['presentation_title', 'propresenter_app', 'output_dir', 'selection_mode',
  'lines_per_slide', 'max_line_length', 'show_log', 'open_output', 'open_in_propresenter',
  'emit_placeholder_prop'];
export const TAB_ORDER = ['info', 'settings', ...SETTINGS_CONTROLS, 'query', 'artist', 'submit', 'reset',
  'log', 'download', 'open', 'download', 'open'];

// What has focus, by the same names.
export function focused(page) {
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
export function openPopups(page) {
  return page.$$eval('details.settings, details.info', (all) => all.filter((d) => d.open).map((d) => d.className));
}

// The points of the focused element that something else covers.
export function coveredPoints(page) {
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

export async function tab(page, count = 1) {
  for (let i = 0; i < count; i++) await page.keyboard.press('Tab');
}

// How many pixels around and on the focused element change by at least 3:1 when it loses
// focus, and the length of the control's outline within the window, rounded corners included:
// the pixels of a one-pixel line around it, the least that a visible mark covers. A side at the
// window's edge (a field scrolled into view just to the bottom) has its line outside, unseen.
export async function focusMark(page, decoder) {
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

// At `width`, Tab reaches every control in order, nothing focused is covered and every focus
// mark shows: a test for the program and browser `started`.
export function focusMarksAt(started, width) {
  test(`${width}px: Tab reaches every control, nothing focused is covered, every mark shows`,
    async () => {
      const { page, context } = await openPage(started.browser, { width });
      const decoder = await context.newPage();
      await page.goto('/');
      await focusFromPageStart(page);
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
