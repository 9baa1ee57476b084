// The answer to a submission in WebKit, with a converter that writes a long log: the log panel
// shows its end, the focus is on it; a refusal focuses and marks the song title; the page opened
// afresh has the focus on the song title; Back brings the form back usable.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, load, programAndWebKit, screenshot, screenshotDisplay, waitFor } from './support.mjs';

const started = programAndWebKit({ converter: 'long_log_converter.py' });

async function run(browser, title) {
  await load(browser, '/');
  await browser.session.executeScript('document.documentElement.vfLeft = true');
  if (title) await browser.session.findElement(By.css('input[name="query"]')).sendKeys(title);
  await browser.session.findElement(By.css('input[name="query"]')).sendKeys('\uE007');
  // An empty title is refused by the page itself, which stays.
  await waitFor(browser, () => (!document.documentElement.vfLeft && document.readyState === 'complete') ||
    document.getElementById('flash-refusal') !== null, 'the answer', 20000);
  await sleep(300);
}

describe('the answer in WebKit', () => {
  test('a long log shows its end, and the focus is on it', async () => {
    const { browser } = started;
    await run(browser, 'Благодать');
    const state = await browser.session.executeScript(`
      const panel = document.querySelector('.logs');
      return { overflows: panel.scrollHeight > panel.clientHeight + 10,
               atEnd: panel.scrollTop + panel.clientHeight >= panel.scrollHeight - 2,
               focused: document.activeElement === panel, name: panel.getAttribute('aria-label') };`);
    await screenshot(browser, 'webkit-long-log');
    assert.deepEqual(state, { overflows: true, atEnd: true, focused: true, name: 'Лог' });
  });

  test('a refusal focuses the song title, marked invalid and described by the refusal', async () => {
    const { browser } = started;
    await run(browser, '');
    const state = await browser.session.executeScript(`
      const query = document.querySelector('input[name="query"]');
      const described = document.getElementById(query.getAttribute('aria-describedby'));
      return { focused: document.activeElement === query, invalid: query.getAttribute('aria-invalid'),
               described: described && described.textContent, role: described && described.getAttribute('role'),
               inAlert: Boolean(described && described.parentElement.closest('[role="alert"]')) };`);
    await screenshotDisplay(browser, 'webkit-refusal');
    // A plain element inside the alert: WebKit gives an alert, as the target, no description.
    assert.deepEqual(state, { focused: true, invalid: 'true', described: 'Укажи название песни', role: null,
      inAlert: true });
    // Typing a title clears the mark.
    await browser.session.findElement(By.css('input[name="query"]')).sendKeys('Б');
    assert.equal(await browser.session.executeScript(
      "return document.querySelector('input[name=\"query\"]').getAttribute('aria-invalid')"), null);
  });

  test('the page opened afresh has the focus on the song title, and typing fills it', async () => {
    const { browser } = started;
    await load(browser, '/');
    assert.equal(await browser.session.executeScript('return document.activeElement && document.activeElement.name'),
      'query');
    // Keys sent to the page, not to an element: they go where the focus is.
    await browser.session.actions({ async: true }).sendKeys('Благодать').perform();
    await waitFor(browser, () => document.querySelector('input[name="query"]').value === 'Благодать', 'the typed title');
  });

  test('Back gives the form back usable', async () => {
    const { browser } = started;
    await run(browser, 'Благодать');
    await browser.session.executeScript('document.documentElement.vfLeft = true');
    // Back as the browser's own (a script's history.back() is the same navigation), started
    // once the script has returned, so that the driver's call is not caught by the page going
    // into the back-forward cache.
    await browser.session.executeScript('setTimeout(() => history.back(), 0)');
    await waitFor(browser, () => !document.documentElement.vfLeft || document.querySelector('.logs').textContent === 'Готово к работе.',
      'the page before the run', 15000);
    await waitFor(browser, () => document.readyState === 'complete' &&
      !document.querySelector('button[type="submit"]').disabled &&
      document.querySelector('form').getAttribute('aria-busy') === null &&
      document.querySelector('.logs').textContent === 'Готово к работе.', 'a usable form after Back');

  });
});
