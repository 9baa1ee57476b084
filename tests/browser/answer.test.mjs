// The answer to a submission, with a converter that writes a long log: the log panel shows its
// end, as a terminal does, and has the focus; a refusal focuses the song title, marked invalid and
// described by the refusal; the page opened afresh has the focus on the song title. Also the
// accent ring of a link focused from the keyboard.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { openPage, programAndBrowser, screenshot, submitForm } from './support.mjs';

const started = programAndBrowser({ converter: 'long_log_converter.py' });

describe('the answer to a submission', () => {
  test('a long log shows its end and has the focus', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Благодать');
    await submitForm(page);
    const state = await page.evaluate(() => {
      const panel = document.querySelector('.logs');
      return { overflows: panel.scrollHeight > panel.clientHeight + 10,
        atEnd: panel.scrollTop + panel.clientHeight >= panel.scrollHeight - 2,
        focused: document.activeElement === panel, name: panel.getAttribute('aria-label') };
    });
    await screenshot(page, 'long-log-end');
    assert.deepEqual(state, { overflows: true, atEnd: true, focused: true, name: 'Лог' });
    await context.close();
  });

  test('a refusal focuses the song title, marked and described by the refusal', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await submitForm(page);
    const state = await page.evaluate(() => {
      const query = document.querySelector('input[name="query"]');
      const described = document.getElementById(query.getAttribute('aria-describedby'));
      return { focused: document.activeElement === query, invalid: query.getAttribute('aria-invalid'),
        described: described && described.textContent, role: described && described.getAttribute('role'),
        inAlert: Boolean(described && described.parentElement.closest('[role="alert"]')) };
    });
    // A plain element inside the alert: some readers give an alert, as the target, no text.
    assert.deepEqual(state, { focused: true, invalid: 'true', described: 'Укажи название песни', role: null,
      inAlert: true });
    await page.keyboard.type('Благодать');
    assert.equal(await page.getAttribute('input[name="query"]', 'aria-invalid'), null);
    await context.close();
  });

  test('the page as served at "/" has the focus on the song title, so typing at once fills it', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    assert.equal(await page.evaluate(() => document.activeElement?.name), 'query');
    await page.keyboard.type('Благодать');
    assert.equal(await page.inputValue('input[name="query"]'), 'Благодать');
    // The page stays at its top.
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    await context.close();
  });

  test('a form past the limit is answered in words where the log stands, not as a lost connection', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    // A pasted title of about 3.6 MB once encoded: past the program's mebibyte.
    await page.evaluate(() => { document.querySelector('input[name="query"]').value = 'я'.repeat(600000); });
    await page.press('input[name="query"]', 'Enter');
    await page.waitForFunction(() => !document.querySelector('button[type="submit"]').disabled &&
      document.querySelector('.logs')?.textContent !== 'Готово к работе.', null, { timeout: 30000 });
    assert.equal((await page.textContent('.logs')).trim(),
      'Запрос слишком велик: программа принимает не больше 1 МиБ.\n413 Content Too Large');
    await context.close();
  });

  test('a link focused from the keyboard shows the accent ring', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.focus('button[type="submit"]');
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const el = document.activeElement;
      const style = getComputedStyle(el);
      return { link: el.matches('.actions a.btn'), style: style.outlineStyle, width: style.outlineWidth,
        colour: style.outlineColor };
    });
    assert.deepEqual(ring, { link: true, style: 'solid', width: '2px', colour: 'rgb(120, 196, 255)' });
    await context.close();
  });
});
