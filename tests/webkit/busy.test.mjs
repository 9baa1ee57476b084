// A run under way in WebKit, with a converter that waits until the test lets it end: the display
// shows the counter going from state to state, never back, until it is let end and the answer
// comes; Escape gives the form back at once; and the post is what the form holds.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { existsSync } from 'node:fs';

import {
  By, ORIGIN, RUN_GOES_ON, crop, grabBox, grabDisplay, load, programAndWebKit, rectOf, screenshot, screenshotDisplay,
  viewportOnScreen, waitFor,
} from './support.mjs';

const started = programAndWebKit({ converter: 'waits_for_go.py' });

// The file whose presence lets the waiting converter end (beside it, in the program's folder).
const go = () => path.join(started.program.dir, 'go');
// The answer of a run of that converter, once it has ended.
const ANSWERED = () => /\[exit code: 0\]/.test(document.querySelector('.logs')?.textContent ?? '');

// Waits until the converter of the run has started: the post has reached the program.
async function converterStarted() {
  const pid = path.join(started.program.dir, 'converter.pid');
  for (let i = 0; i < 600 && !existsSync(pid); i++) await sleep(50);
  assert.ok(existsSync(pid), 'the converter did not start');
}

async function startRun(browser) {
  const { session } = browser;
  await load(browser, '/');
  await session.findElement(By.css('input[name="query"]')).sendKeys('Благодать');
  await session.findElement(By.css('button[type="submit"]')).click();
}

describe('a run under way in WebKit', () => {
  test('the counter shows one state after another, never an earlier one, until the answer', async () => {
    const { browser } = started;
    await fs.rm(go(), { force: true });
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

    // What the display shows of that line, as long as the run goes on: each picture that stays
    // for two grabs in a row is a state of the counter. The run is let end once four states
    // have shown (0 to 3 s); however slowly a busy machine draws, a live counter gets there,
    // and a frozen one never does, whatever the wait.
    await browser.session.findElement(By.css('button[type="submit"]')).click();
    const idle = crop(shown, line);
    const states = [];
    let back = null;
    let last = null;
    for (const waitUntil = Date.now() + 60000; states.length < 4 && Date.now() < waitUntil;) {
      const now = grabBox(browser, line);
      if (last && now.equals(last) && !now.equals(idle)) {
        const at = states.findIndex((s) => s.equals(now));
        if (at < 0) states.push(now);
        else if (at !== states.length - 1) back ??= `state ${states.length} went back to state ${at + 1}`;
      }
      if (states.length === 3) await screenshotDisplay(browser, 'webkit-busy');
      last = now;
      await sleep(50);
    }
    await fs.writeFile(go(), '');
    await waitFor(browser, ANSWERED, 'the answer', 30000);
    assert.equal(states.length, 4, `the display showed ${states.length} states of the counter`);
    assert.equal(back, null);
  });

  test('Escape gives the form back while the run goes on, says so, and the next Enter posts', async () => {
    const { browser } = started;
    const { session } = browser;
    await fs.rm(go(), { force: true });
    await fs.rm(path.join(started.program.dir, 'converter.pid'), { force: true });
    await startRun(browser);
    await waitFor(browser, () => document.querySelector('form').getAttribute('aria-busy') === 'true', 'busy');
    await converterStarted();
    await session.findElement(By.css('input[name="query"]')).sendKeys('\uE00C');
    // The converter cannot end before it is let: the form comes back while the run goes on.
    await waitFor(browser, () => !document.querySelector('button[type="submit"]').disabled &&
      document.querySelector('form').getAttribute('aria-busy') === null, 'the form given back');
    assert.equal(await session.executeScript("return document.querySelector('.logs').textContent"), RUN_GOES_ON);
    // The run left behind is let end; once its file is written and the program has served a
    // page since, the page is still the one the run was started from.
    await fs.writeFile(go(), '');
    const file = path.join(started.program.outputDir, 'Благодать.txt');
    for (let i = 0; i < 600 && !existsSync(file); i++) await sleep(50);
    assert.ok(existsSync(file), 'the converter did not write its file');
    await (await fetch(`${ORIGIN}/`)).text();
    assert.equal(await session.executeScript("return document.querySelector('.logs').textContent"), RUN_GOES_ON);
    await session.findElement(By.css('input[name="query"]')).sendKeys('\uE007');
    await waitFor(browser, ANSWERED, 'the answer of the second run', 20000);
  });
});
