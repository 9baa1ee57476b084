// The page after a run whose log is megabytes long: its time grows with the log as the log
// grows, not faster (the 20 MB page against the 5 MB page, a ratio, not a time), and a log
// selected in its panel with Ctrl+A copies as its text, byte for byte.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { ORIGIN, openPage, programAndBrowser, shownTime, submitForm } from './support.mjs';

const started = programAndBrowser({ converter: 'sized_log.py' });

// The answer to a run of `megabytes` of log shown (shownTime); the fastest of `tries`.
async function shownIn(megabytes, tries = 2) {
  let fastest = Infinity;
  for (let i = 0; i < tries; i++) {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', String(megabytes));
    await submitForm(page);
    const ms = await page.evaluate(shownTime);
    fastest = Math.min(fastest, ms);
    await context.close();
  }
  return fastest;
}

describe('a log of megabytes', () => {
  test('the 20 MB page takes less than five times the 5 MB page', async () => {
    const five = await shownIn(5);
    const twenty = await shownIn(20);
    assert.ok(twenty < 5 * five, `20 MB: ${twenty.toFixed(0)} ms, 5 MB: ${five.toFixed(0)} ms`);
  });

  test('Ctrl+A in the log and a copy give the log\'s text, byte for byte', async () => {
    const { page, context } = await openPage(started.browser);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
    await page.goto('/');
    await page.fill('input[name="query"]', '1');
    await submitForm(page);
    const blocks = await page.$$eval('.logs > p', (ps) => ps.length);
    assert.ok(blocks > 10, `the log stands in ${blocks} paragraphs`);
    await page.focus('.logs');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Control+C');
    // What the clipboard holds, as a paste would give it.
    const [copied, text, inLog] = await page.evaluate(async () => [await navigator.clipboard.readText(),
      document.querySelector('.logs').textContent,
      document.querySelector('.logs').contains(getSelection().getRangeAt(0).commonAncestorContainer)]);
    assert.ok(inLog, 'Ctrl+A selected more than the log');
    assert.ok(copied === text, `the copy differs: ${copied.length} characters, the log ${text.length}`);
    assert.match(text, /Готово\n\n\[exit code: 0\]$/);
    await context.close();
  });
  test('Ctrl+A in the log is "select all" by its letter under a Latin layout, by its place under Russian', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    // What the keyboard sends for the key pressed with Ctrl: its letter and its place.
    const cases = [
      { layout: 'QWERTY, A', key: 'a', code: 'KeyA', selects: true },
      { layout: 'AZERTY, A (where QWERTY has Q)', key: 'a', code: 'KeyQ', selects: true },
      { layout: 'AZERTY, Q (where QWERTY has A)', key: 'q', code: 'KeyA', selects: false },
      { layout: 'Russian, Ф (where QWERTY has A)', key: 'ф', code: 'KeyA', selects: true },
      { layout: 'Russian, Й (where QWERTY has Q)', key: 'й', code: 'KeyQ', selects: false },
    ];
    const seen = await page.evaluate((all) => all.map(({ layout, key, code }) => {
      const panel = document.querySelector('.logs');
      panel.focus();
      getSelection().removeAllRanges();
      const handled = !panel.dispatchEvent(new KeyboardEvent('keydown',
        { key, code, ctrlKey: true, bubbles: true, cancelable: true }));
      return { layout, selects: handled && getSelection().toString() === panel.textContent };
    }), cases);
    assert.deepEqual(seen, cases.map(({ layout, selects }) => ({ layout, selects })));
    await context.close();
  });
});
