// Screenshots of the page in WebKit at the window's width and at two narrower ones, with the
// settings panel closed and open, named as the browser suite's with "webkit-" before them, for a
// person to look at beside chromium's.

import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, load, programAndWebKit, screenshot, setViewport, waitFor } from './support.mjs';

const started = programAndWebKit({
  outputFiles: {
    'Благодать.pro': 'presentation',
    'Великий Бог.pro': 'presentation',
    [`${'очень_длинное_название_'.repeat(4)}без_пробелов.pro`]: 'presentation',
  },
});

for (const width of [1180, 900, 600]) {
  test(`screenshots at ${width}px`, async () => {
    const { browser } = started;
    await setViewport(browser, width, 860);
    await load(browser, '/');
    await sleep(300);
    await screenshot(browser, `webkit-page-${width}-closed`);
    await browser.session.findElement(By.css('.settings summary')).click();
    await waitFor(browser, () => document.querySelector('.settings').open, 'the settings open');
    await sleep(300);
    await screenshot(browser, `webkit-page-${width}-settings`);
  });
}
