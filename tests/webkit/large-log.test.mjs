// The page after a run whose log is megabytes long, in WebKit: its time grows with the log as
// the log grows, not faster (the 20 MB page against the 5 MB page, a ratio, not a time), and a
// log selected in its panel with Ctrl+A copies as its text, byte for byte.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { By, Key, load, programAndWebKit, shownTime, waitFor } from './support.mjs';

const started = programAndWebKit({ converter: 'sized_log.py' });

// Runs a log of `megabytes` from the page's form and waits for its answer.
async function runLog(megabytes) {
  const { browser } = started;
  await load(browser, '/');
  await browser.session.executeScript('document.documentElement.vfLeft = true');
  const field = await browser.session.findElement(By.css('input[name="query"]'));
  await field.sendKeys(String(megabytes), '\uE007');
  await waitFor(browser, () => !document.documentElement.vfLeft && document.readyState === 'complete' &&
    /\[exit code: /.test(document.querySelector('.logs')?.lastChild?.textContent ?? ''), 'the answer', 120000);
}

// The answer to a run of `megabytes` of log shown (shownTime); the fastest of `tries`.
async function shownIn(megabytes, tries = 2) {
  let fastest = Infinity;
  for (let i = 0; i < tries; i++) {
    await runLog(megabytes);
    const ms = await started.browser.session.executeScript(`return (${shownTime})();`);
    fastest = Math.min(fastest, ms);
  }
  return fastest;
}

describe('a log of megabytes in WebKit', () => {
  test('the 20 MB page takes less than five times the 5 MB page', async () => {
    const five = await shownIn(5);
    const twenty = await shownIn(20);
    assert.ok(twenty < 5 * five, `20 MB: ${twenty.toFixed(0)} ms, 5 MB: ${five.toFixed(0)} ms`);
  });

  test('Ctrl+A in the log and a copy give the log\'s text, byte for byte', async () => {
    const { session } = started.browser;
    await runLog(1);
    assert.ok(await session.executeScript('return document.querySelectorAll(".logs > p").length') > 10);
    await session.executeScript(`
      document.addEventListener('copy', (event) => {
        window.vfCopied = event.clipboardData.getData('text/plain');
      });
      document.querySelector('.logs').focus();`);
    await session.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await session.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
    await waitFor(started.browser, () => typeof window.vfCopied === 'string', 'the copy');
    const [copied, text] = await session.executeScript(
      'return [window.vfCopied, document.querySelector(".logs").textContent]');
    assert.ok(copied === text, `the copy differs: ${copied.length} characters, the log ${text.length}`);
    assert.match(text, /Готово\n\n\[exit code: 0\]$/);
  });
});
