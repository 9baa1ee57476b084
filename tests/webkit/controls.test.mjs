// The form's controls as WebKit draws them, measured from the pixels of a snapshot: the closed
// select shows its value readably, and a checkbox is drawn the same size ticked or not. Also
// the focus marks, which WebKit draws by its own rules for links and summaries.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { setTimeout as sleep } from 'node:timers/promises';

import {
  By, contrastRatio, crop, load, programAndWebKit, rectOf, screenshot, waitFor,
} from './support.mjs';

const started = programAndWebKit();

async function openSettings(browser) {
  await browser.session.findElement(By.css('.settings summary')).click();
  await waitFor(browser, () => document.querySelector('.settings').open, 'the settings open');
  await sleep(300);
}

function pixel(image, x, y) {
  const at = (y * image.width + x) * 3;
  return [image.data[at], image.data[at + 1], image.data[at + 2]];
}

// The most common colour of a box (its background) and the colour in it that stands out most
// against that (its text); their contrast ratio.
function textContrast(image, box) {
  const counts = new Map();
  for (let y = box.y; y < box.y + box.height; y++) {
    for (let x = box.x; x < box.x + box.width; x++) {
      const key = pixel(image, x, y).join(',');
      counts.set(key, (counts.get(key) || 0) + 1);
    }
  }
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  let best = 1;
  for (const key of counts.keys()) best = Math.max(best, contrastRatio(background, key.split(',').map(Number)));
  return { background, ratio: best };
}

// The box around the pixels that differ from the colour at the box's corner.
function drawnBox(image, box) {
  const corner = pixel(image, box.x, box.y).join(',');
  let left = Infinity;
  let right = -Infinity;
  let top = Infinity;
  let bottom = -Infinity;
  for (let y = box.y; y < box.y + box.height; y++) {
    for (let x = box.x; x < box.x + box.width; x++) {
      const p = pixel(image, x, y);
      const c = corner.split(',').map(Number);
      if (Math.abs(p[0] - c[0]) + Math.abs(p[1] - c[1]) + Math.abs(p[2] - c[2]) > 40) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
    }
  }
  return { width: right - left + 1, height: bottom - top + 1 };
}

describe('controls in WebKit', () => {
  test('the closed select shows its value readably against its face and the card', async () => {
    const { browser } = started;
    await load(browser, '/');
    await openSettings(browser);
    const select = await rectOf(browser, 'select[name="selection_mode"]');
    // The value's text, left of the arrow, inside the padding. A machine busy with other work
    // may give a snapshot from before the pop-up was drawn, so a few are taken before the value
    // counts as unreadable.
    const text = { x: select.x + 12, y: select.y + 8, width: Math.min(120, select.width - 50), height: select.height - 16 };
    let background = null;
    let ratio = 1;
    for (let tries = 0; tries < 10 && ratio < 4.5; tries++) {
      if (tries > 0) await sleep(300);
      ({ background, ratio } = textContrast(await screenshot(browser, 'webkit-settings'), text));
    }
    assert.ok(ratio >= 4.5, `the select's value has contrast ${ratio.toFixed(2)}:1 on ${background}`);
    // The select's face is one of the page's dark fields, not a light native face.
    assert.ok(background.every((c) => c < 80), `the select's face is ${background}`);
  });

  test('checkboxes are drawn the same size ticked and unticked', async () => {
    const { browser } = started;
    await load(browser, '/');
    await openSettings(browser);
    const boxes = await browser.session.executeScript(`
      return Array.from(document.querySelectorAll('.check input')).map((input) => {
        const r = input.getBoundingClientRect();
        return { checked: input.checked, x: Math.round(r.x) - 4, y: Math.round(r.y) - 4,
                 width: Math.round(r.width) + 8, height: Math.round(r.height) + 8 };
      });`);
    // A machine busy with other work may give a snapshot from before the pop-up was drawn
    // whole: the boxes are measured until two snapshots agree.
    let drawn = null;
    for (let tries = 0; tries < 10; tries++) {
      if (tries > 0) await sleep(300);
      const image = await screenshot(browser);
      const now = boxes.map((b) => ({ checked: b.checked, ...drawnBox(image, b) }));
      const same = drawn !== null && JSON.stringify(now) === JSON.stringify(drawn);
      drawn = now;
      if (same) break;
    }
    const ticked = drawn.filter((b) => b.checked);
    const unticked = drawn.filter((b) => !b.checked);
    assert.ok(ticked.length > 0 && unticked.length > 0, JSON.stringify(drawn));
    for (const u of unticked) {
      for (const t of ticked) {
        assert.ok(Math.abs(u.width - t.width) <= 1 && Math.abs(u.height - t.height) <= 1,
          `ticked ${t.width}x${t.height}, unticked ${u.width}x${u.height}`);
      }
    }
  });

  test('a link focused from the keyboard shows the accent ring', async () => {
    const { browser } = started;
    await load(browser, '/');
    const before = await rectOf(browser, '.actions a.btn');
    const unfocused = await screenshot(browser);
    await browser.session.executeScript("document.querySelector('button[type=\"submit\"]').focus()");
    await browser.session.switchTo().activeElement().sendKeys('\uE004');
    const focused = await browser.session.executeScript(
      "return document.activeElement === document.querySelector('.actions a.btn')");
    assert.ok(focused, 'Tab did not reach the reset link');
    // The ring stands 2px outside the link, in the accent colour #78c4ff. A machine busy with
    // other work may give a snapshot from before the focus moved, so a few are taken before the
    // ring counts as missing.
    const ring = { x: before.x - 4, y: before.y + Math.floor(before.height / 2), width: 3, height: 1 };
    const accent = [0x78, 0xc4, 0xff];
    const near = (p) => Math.abs(p[0] - accent[0]) + Math.abs(p[1] - accent[1]) + Math.abs(p[2] - accent[2]) < 60;
    const px = (img) => [0, 1, 2].map((i) => pixel(img, ring.x + i, ring.y));
    let image = null;
    for (let tries = 0; tries < 10 && !(image && px(image).some(near)); tries++) {
      await sleep(300);
      image = await screenshot(browser, 'webkit-link-focus');
    }
    assert.ok(px(image).some(near), `no accent ring left of the link: ${JSON.stringify(px(image))}`);
    assert.ok(!px(unfocused).some(near), 'the accent is there without focus');
    assert.ok(crop(image, ring).length > 0);
  });
});
