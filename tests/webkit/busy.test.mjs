// A run under way in WebKit, with a converter that takes four seconds: what the display shows of
// the log panel changes at least once a second until the answer comes; Escape gives the form back
// at once; and the post is what the form holds.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  By, RUN_GOES_ON, crop, grabBox, grabDisplay, load, programAndWebKit, rectOf, screenshot, screenshotDisplay,
  viewportOnScreen, waitFor,
} from './support.mjs';

const started = programAndWebKit({ converter: 'sleeping_converter.py' });

async function startRun(browser) {
  const { session } = browser;
  await load(browser, '/');
  await session.findElement(By.css('input[name="query"]')).sendKeys('Благодать');
  await session.findElement(By.css('button[type="submit"]')).click();
}

describe('a run under way in WebKit', () => {
  test('the counter visibly advances every second until the answer', async () => {
    const { browser } = started;
    await load(browser, '/');
    await browser.session.findElement(By.css('input[name="query"]')).sendKeys('Благодать');
    const panel = await rectOf(browser, '.logs');
    await sleep(500);
    // The first line of the panel, where the counter stands, in the page's pixels; found on the
    // display near where the window says its viewport is (a window manager's frame moves it).
    // A machine busy with other work may not have put the page's last frame on the display
    // yet, so the search is made again on later grabs before the panel counts as missing.
    const inPage = { x: panel.x + 10, y: panel.y + 10, width: 300, height: 24 };
    const wanted = crop(await screenshot(browser), inPage);
    const view = await viewportOnScreen(browser);
    let line = null;
    let shown = null;
    for (let tries = 0; tries < 20 && !line; tries++) {
      if (tries > 0) await sleep(250);
      shown = grabDisplay(browser);
      for (let dy = -60; dy <= 60 && !line; dy++) {
        for (let dx = -30; dx <= 30 && !line; dx++) {
          const box = { ...inPage, x: inPage.x + view.x + dx, y: inPage.y + view.y + dy };
          if (box.x >= 0 && box.y >= 0 && crop(shown, box).equals(wanted)) line = box;
        }
      }
    }
    assert.ok(line, 'the log panel of the page snapshot is not on the display');

    await browser.session.findElement(By.css('button[type="submit"]')).click();
    const begun = Date.now();
    const changes = [];
    let previous = crop(shown, line);
    let answered = null;
    for (let round = 0; Date.now() - begun < 12000; round++) {
      const now = grabBox(browser, line);
      if (!now.equals(previous)) changes.push(Date.now() - begun);
      previous = now;
      if (changes.length === 3 && round % 10 === 0) await screenshotDisplay(browser, 'webkit-busy');
      if (round % 5 === 4 && await browser.session.executeScript(
        "return /Готово после ожидания/.test(document.querySelector('.logs')?.textContent ?? '')")) {
        answered = Date.now() - begun;
        break;
      }
      await sleep(50);
    }
    assert.ok(answered !== null, 'the answer did not come');
    // A change at the start (the busy state), then one a second. A frozen counter changes only
    // at the start and with the answer. A machine busy with other work holds frames back (seen
    // under the sanitizer builds: one gap of 2.3 s in a run that took 6.4 s), so the counter
    // must advance at least twice, about once a second on average, and never stand still for
    // three seconds, which reads as stuck.
    const gaps = changes.slice(1).map((t, i) => t - changes[i]);
    const seen = `changes at ${changes.join(', ')} ms, the answer at ${answered} ms`;
    assert.ok(changes.length >= 3, `too few changes: ${seen}`);
    const mean = (changes[changes.length - 1] - changes[0]) / (changes.length - 1);
    assert.ok(mean <= 1500, `a change every ${Math.round(mean)} ms on average: ${seen}`);
    assert.ok(Math.max(...gaps) < 3000, `a gap of ${Math.max(...gaps)} ms: ${seen}`);
  });

  test('Escape gives the form back within a second, says the run goes on, and the next Enter posts', async () => {
    const { browser } = started;
    const { session } = browser;
    await startRun(browser);
    await waitFor(browser, () => document.querySelector('form').getAttribute('aria-busy') === 'true', 'busy');
    await sleep(700);
    await session.findElement(By.css('input[name="query"]')).sendKeys('\uE00C');
    const stopped = Date.now();
    await waitFor(browser, () => !document.querySelector('button[type="submit"]').disabled &&
      document.querySelector('form').getAttribute('aria-busy') === null, 'the form given back', 1000);
    assert.ok(Date.now() - stopped < 1000);
    assert.equal(await session.executeScript("return document.querySelector('.logs').textContent"), RUN_GOES_ON);
    // The page stays the one the run was started from; a new Enter starts a run that answers.
    await sleep(5000);
    assert.equal(await session.executeScript("return document.querySelector('.logs').textContent"), RUN_GOES_ON);
    await session.findElement(By.css('input[name="query"]')).sendKeys('\uE007');
    await waitFor(browser, () => /Готово после ожидания/.test(document.querySelector('.logs')?.textContent ?? ''),
      'the answer of the second run', 20000);
  });
});
