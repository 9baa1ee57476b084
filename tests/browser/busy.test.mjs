// While a run is under way, with a converter that takes a few seconds: the form shows that it
// is busy, the log panel counts the seconds, and a second press posts nothing. The post itself
// is the same as without the busy state.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import fs from 'node:fs/promises';
import path from 'node:path';

import {
  RUN_GOES_ON, expectRunServed, openPage, programAndBrowser, screenshotDir, watchState,
} from './support.mjs';

// The back-forward cache stays on, so that Back brings the page back as it was left.
const started = programAndBrowser({ converter: 'sleeping_converter.py' },
  { ignoreDefaultArgs: ['--disable-back-forward-cache'] });

const BUSY_TEXT = /^Конвертер работает… (\d+) с$/;

function posts(requests) {
  return requests.filter((line) => line.startsWith('POST '));
}

// The seconds that the log panel counts, or null when it does not count.
function seconds(state) {
  const match = state.log?.match(BUSY_TEXT);
  return match ? Number(match[1]) : null;
}

function busyState(page) {
  return page.evaluate(() => ({
    disabled: document.querySelector('button[type="submit"]').disabled,
    busy: document.querySelector('form').getAttribute('aria-busy'),
  }));
}

// A screenshot through the DevTools protocol (`cdp`), which is taken at once, also while the
// form is posted.
async function screenshotNow(cdp, name) {
  const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' });
  await fs.mkdir(screenshotDir, { recursive: true });
  await fs.writeFile(path.join(screenshotDir, `${name}.png`), Buffer.from(data, 'base64'));
}

// Submits with the button and checks the posted body; the answer, not waited for.
async function startRun(page) {
  const button = await page.locator('button[type="submit"]').boundingBox();
  const bodyBefore = await page.evaluate(() =>
    new URLSearchParams(new FormData(document.querySelector('form'))).toString());
  const answer = page.waitForNavigation({ timeout: 30000 });
  const posted = page.waitForRequest((r) => r.method() === 'POST');
  // A click of the mouse, which does not wait for the navigation that it starts.
  await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
  const request = await posted;
  assert.equal(request.postData(), bodyBefore, 'the post is what the form holds');
  return { answer };
}

describe('a run under way', () => {
  for (const width of [1180, 380]) {
    test(`${width}px: busy, counting, and a second press posts nothing`, async () => {
      const { page, context, requests } = await openPage(started.browser, { width });
      await page.goto('/');
      await page.fill('input[name="query"]', 'Благодать');
      // Boxes are read before the post: the browser answers no evaluation until its answer.
      const button = await page.locator('button[type="submit"]').boundingBox();
      const field = await page.locator('input[name="query"]').boundingBox();
      const cdp = await context.newCDPSession(page);
      const watch = await watchState(page);
      assert.deepEqual(watch.latest(), { disabled: false, busy: null, log: 'Готово к работе.' });
      const { answer } = await startRun(page);

      const busy = await watch.next((state) => state.disabled, 'with the button disabled');
      assert.equal(busy.busy, 'true');
      assert.match(busy.log, BUSY_TEXT);
      const counted = await watch.next((state) => seconds(state) >= 2, 'counting to 2 seconds');
      assert.deepEqual({ ...counted, log: undefined }, { disabled: true, busy: 'true', log: undefined });
      await screenshotNow(cdp, `busy-${width}`);

      // A second click on the button and Enter in the song field, while the first run goes on.
      await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
      await page.mouse.click(field.x + field.width / 2, field.y + field.height / 2);
      await page.keyboard.press('Enter');
      const later = await watch.next((state) => seconds(state) >= 3, 'counting to 3 seconds');
      assert.equal(later.disabled, true);

      const response = await answer;
      await expectRunServed(response, context);
      await page.waitForLoadState();
      assert.match(await page.textContent('.logs'), /Готово после ожидания/);
      assert.equal(posts(requests).length, 1, posts(requests).join('\n'));
      assert.deepEqual(await busyState(page), { disabled: false, busy: null });
      await context.close();
    });
  }

  test('with the log hidden the form is busy all the same', async () => {
    const { page, context, requests } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Благодать');
    await page.click('.settings summary');
    await page.setChecked('#show-log-toggle', false);
    await page.click('h1');
    const watch = await watchState(page);
    const { answer } = await startRun(page);
    const busy = await watch.next((state) => state.disabled, 'with the button disabled');
    assert.equal(busy.busy, 'true');
    await answer;
    assert.equal(posts(requests).length, 1);
    await context.close();
  });

  test('Escape gives the form back within a second, says the run goes on, and nothing replaces the page', async () => {
    const { page, context, requests } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Благодать');
    const watch = await watchState(page);
    const { answer: stoppedAnswer } = await startRun(page);
    // The post that Escape stops ends without an answer.
    stoppedAnswer.catch(() => {});
    await watch.next((state) => state.disabled, 'with the button disabled');
    await page.keyboard.press('Escape');
    const stopped = Date.now();
    const back = await watch.next((state) => !state.disabled, 'with the button enabled again');
    assert.ok(Date.now() - stopped < 1000, `the form came back after ${Date.now() - stopped} ms`);
    assert.deepEqual(back, { disabled: false, busy: null, log: RUN_GOES_ON });
    // The run's answer, due after four seconds, does not replace the page.
    await page.waitForTimeout(5000);
    assert.equal(await page.textContent('.logs'), RUN_GOES_ON);
    // Enter posts again.
    const answer = page.waitForNavigation({ timeout: 30000 });
    await page.press('input[name="query"]', 'Enter');
    await answer;
    assert.match(await page.textContent('.logs'), /Готово после ожидания/);
    assert.equal(posts(requests).length, 2, posts(requests).join('\n'));
    await context.close();
  });

  test("the browser's Stop gives the form back within a second and says the run goes on", async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Благодать');
    const cdp = await context.newCDPSession(page);
    const watch = await watchState(page);
    const { answer } = await startRun(page);
    answer.catch(() => {});
    await watch.next((state) => state.disabled, 'with the button disabled');
    // What the browser's Stop button does.
    await cdp.send('Page.stopLoading');
    const stopped = Date.now();
    const back = await watch.next((state) => !state.disabled, 'with the button enabled again');
    assert.ok(Date.now() - stopped < 1000, `the form came back after ${Date.now() - stopped} ms`);
    assert.deepEqual(back, { disabled: false, busy: null, log: RUN_GOES_ON });
    await context.close();
  });

  test('where frames are not drawn the post leaves all the same', async () => {
    const { page, context } = await openPage(started.browser);
    // A page whose frames are not drawn (a hidden window) never calls back.
    await context.addInitScript(() => { window.requestAnimationFrame = () => 0; });
    await page.goto('/');
    await page.fill('input[name="query"]', 'Благодать');
    const posted = page.waitForRequest((r) => r.method() === 'POST', { timeout: 1000 });
    await page.press('input[name="query"]', 'Enter');
    await posted;
    await page.waitForNavigation({ timeout: 30000 }).catch(() => {});
    await context.close();
  });

  test('a page brought back by Back is no longer busy', async () => {
    const { page, context } = await openPage(started.browser);
    // Whether the last pageshow brought the page back from the back-forward cache.
    await context.addInitScript(() => {
      window.addEventListener('pageshow', (event) => { window.shownFromCache = event.persisted; });
    });
    await page.goto('/');
    await page.fill('input[name="query"]', 'Благодать');
    const watch = await watchState(page);
    const { answer } = await startRun(page);
    await watch.next((state) => seconds(state) >= 1, 'counting to 1 second');
    const response = await answer;
    await expectRunServed(response, context);
    await page.waitForLoadState();
    await page.goBack({ waitUntil: 'commit' });
    await page.waitForFunction(() => window.shownFromCache !== undefined);
    assert.equal(await page.evaluate(() => window.shownFromCache), true, 'restored from the cache');
    assert.deepEqual(await busyState(page), { disabled: false, busy: null });
    assert.equal(await page.textContent('.logs'), 'Готово к работе.');
    await context.close();
  });
});
