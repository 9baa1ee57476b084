// The pop-ups in WebKit, by pointer and by keyboard: one open at a time, a click inside keeps the
// panel open, Escape closes it and gives focus to its trigger.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, load, programAndWebKit, waitFor } from './support.mjs';

const started = programAndWebKit();

function openState(browser) {
  return browser.session.executeScript(
    "return { info: document.querySelector('.info').open, settings: document.querySelector('.settings').open }");
}

describe('pop-ups in WebKit', () => {
  test('one open at a time; a click inside keeps it open', async () => {
    const { browser } = started;
    const { session } = browser;
    await load(browser, '/');
    await session.findElement(By.css('.info summary')).click();
    await waitFor(browser, () => document.querySelector('.info').open, 'the info panel open');
    await session.findElement(By.css('.settings summary')).click();
    await waitFor(browser, () => document.querySelector('.settings').open, 'the settings open');
    assert.deepEqual(await openState(browser), { info: false, settings: true });
    await session.findElement(By.css('select[name="selection_mode"]')).click();
    await session.findElement(By.css('input[name="output_dir"]')).click();
    await sleep(200);
    assert.deepEqual(await openState(browser), { info: false, settings: true });
    await session.findElement(By.css('h1')).click();
    await waitFor(browser, () => !document.querySelector('.settings').open, 'the settings closed by a click outside');
  });

  test('Escape closes the open pop-up and focuses its trigger', async () => {
    const { browser } = started;
    const { session } = browser;
    await load(browser, '/');
    await session.findElement(By.css('.settings summary')).click();
    await waitFor(browser, () => document.querySelector('.settings').open, 'the settings open');
    await session.findElement(By.css('input[name="presentation_title"]')).sendKeys('\uE00C');
    await waitFor(browser, () => !document.querySelector('.settings').open &&
      document.activeElement === document.querySelector('.settings summary'), 'closed, its trigger focused');
  });
});
