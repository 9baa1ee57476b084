// Screenshots of the page in WebKit at the window's width and at two narrower ones, with the
// settings panel closed and open, named as the browser suite's with "webkit-" before them, for a
// person to look at beside chromium's; each checks what it shows: an image as wide as the
// window, the listed files on the page, and the settings panel shut, then open within the window.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, load, programAndWebKit, screenshot, setViewport, waitFor } from './support.mjs';

const files = ['Благодать.pro', 'Великий Бог.pro', `${'очень_длинное_название_'.repeat(4)}без_пробелов.pro`];
const started = programAndWebKit({ outputFiles: Object.fromEntries(files.map((f) => [f, 'presentation'])) });

// What the page shows as the screenshot was taken.
function shown(browser, image) {
  return browser.session.executeScript((names) => {
    const visible = (el) => {
      const r = el?.getBoundingClientRect();
      return !!r && r.width > 0 && r.height > 0;
    };
    const items = [...document.querySelectorAll('.file-name')];
    const panel = document.querySelector('.settings-panel');
    const r = panel.getBoundingClientRect();
    return {
      files: names.map((n) => visible(items.find((el) => el.textContent === n))),
      settingsOpen: document.querySelector('.settings').open,
      // Shown where it lies: what is drawn at its middle is the panel itself.
      panel: panel.contains(document.elementFromPoint(r.left + r.width / 2,
        Math.min(r.top + r.height / 2, innerHeight - 1))) ? { inside: r.left >= 0 && r.right <= innerWidth } : null,
      scrollsSideways: document.documentElement.scrollWidth > innerWidth,
    };
  }, files).then((seen) => ({ ...seen, imageWidth: image.width }));
}

for (const width of [1180, 900, 600]) {
  test(`screenshots at ${width}px`, async () => {
    const { browser } = started;
    await setViewport(browser, width, 860);
    await load(browser, '/');
    await sleep(300);
    const closed = await screenshot(browser, `webkit-page-${width}-closed`);
    assert.deepEqual(await shown(browser, closed), {
      files: [true, true, true], settingsOpen: false, panel: null, scrollsSideways: false,
      imageWidth: width,
    });
    await browser.session.findElement(By.css('.settings summary')).click();
    await waitFor(browser, () => document.querySelector('.settings').open, 'the settings open');
    await sleep(300);
    const open = await screenshot(browser, `webkit-page-${width}-settings`);
    assert.deepEqual(await shown(browser, open), {
      files: [true, true, true], settingsOpen: true, panel: { inside: true }, scrollsSideways: false,
      imageWidth: width,
    });
  });
}
