// The page by keyboard alone: Tab leaves and keeps the pop-ups as a person expects, Escape closes
// a pop-up and gives focus back to its trigger. Also the contrast of the fields' placeholders and
// borders. Tab's order and every focus mark, at three widths: keyboard-marks-*.test.mjs.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { SETTINGS_CONTROLS, coveredPoints, focused, openPopups, tab } from './keyboard.mjs';
import { contrastRatio, focusFromPageStart, openPage, programAndBrowser } from './support.mjs';

const started = programAndBrowser({
  outputFiles: { 'Благодать.pro': 'presentation', 'Великий Бог.pro': 'presentation' },
});

describe('keyboard only', () => {
  test('Tab out of the settings panel closes it; Shift+Tab back to its trigger keeps it open', async () => {
    const { page, context } = await openPage(started.browser, { width: 900 });
    await page.goto('/');
    await focusFromPageStart(page);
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
    await focusFromPageStart(page);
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
          await focusFromPageStart(page);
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
