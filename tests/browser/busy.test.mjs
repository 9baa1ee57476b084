// While a run is under way, with a converter that waits until the test lets it end: the form
// shows that it is busy, the log panel counts the seconds, and a second press posts nothing; the
// post itself is the same as without the busy state. Escape gives the form back while the run
// still goes on. Back and a reload after a run bring the page afresh and run nothing again.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import fs from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  RUN_GOES_ON, answered, expectRunServed, markPage, openPage, programAndBrowser, screenshotDir,
  watchState,
} from './support.mjs';

const started = programAndBrowser({ converter: 'waits_for_go.py' });

// The file whose presence lets the waiting converter end (beside it, in the program's folder).
const go = () => path.join(started.program.dir, 'go');
const hold = () => fs.rm(go(), { force: true });
const letEnd = () => fs.writeFile(go(), '');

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

async function screenshotNow(page, name) {
  await fs.mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

// Submits with the button and checks the posted body; the answer, not waited for.
async function startRun(page) {
  const button = await page.locator('button[type="submit"]').boundingBox();
  const bodyBefore = await page.evaluate(() =>
    new URLSearchParams(new FormData(document.querySelector('form'))).toString());
  await markPage(page);
  const answer = page.waitForResponse((r) => r.request().method() === 'POST', { timeout: 60000 });
  answer.catch(() => {});
  const posted = page.waitForRequest((r) => r.method() === 'POST');
  await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
  const request = await posted;
  assert.equal(request.postData(), bodyBefore, 'the post is what the form holds');
  assert.equal(request.headers()['content-type'], 'application/x-www-form-urlencoded;charset=UTF-8');
  return { answer };
}

// Waits until the converter of the run (title `title`) has written its file.
async function waitForFile(title) {
  const file = path.join(started.program.outputDir, `${title}.txt`);
  for (let i = 0; i < 600 && !existsSync(file); i++) await sleep(50);
  assert.ok(existsSync(file), `${file} was not written`);
}

describe('a run under way', () => {
  for (const width of [1180, 380]) {
    test(`${width}px: busy, counting, and a second press posts nothing`, async () => {
      await hold();
      const { page, context, requests } = await openPage(started.browser, { width });
      await page.goto('/');
      await page.fill('input[name="query"]', 'Благодать');
      const button = await page.locator('button[type="submit"]').boundingBox();
      const field = await page.locator('input[name="query"]').boundingBox();
      const watch = await watchState(page);
      assert.deepEqual(watch.latest(), { disabled: false, busy: null, log: 'Готово к работе.' });
      const { answer } = await startRun(page);

      const busy = await watch.next((state) => state.disabled, 'with the button disabled');
      assert.equal(busy.busy, 'true');
      assert.match(busy.log, BUSY_TEXT);
      const counted = await watch.next((state) => seconds(state) >= 2, 'counting to 2 seconds');
      assert.deepEqual({ ...counted, log: undefined }, { disabled: true, busy: 'true', log: undefined });
      await screenshotNow(page, `busy-${width}`);

      // A second click on the button and Enter in the song field, while the first run goes on.
      await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
      await page.mouse.click(field.x + field.width / 2, field.y + field.height / 2);
      await page.keyboard.press('Enter');
      const later = await watch.next((state) => seconds(state) >= 3, 'counting to 3 seconds');
      assert.equal(later.disabled, true);

      await letEnd();
      await expectRunServed(await answer, context);
      await answered(page);
      assert.match(await page.textContent('.logs'), /строка 39/);
      assert.equal(posts(requests).length, 1, posts(requests).join('\n'));
      assert.deepEqual(await busyState(page), { disabled: false, busy: null });
      await context.close();
    });
  }

  test('the busy button keeps its width, so "Сбросить" stays where it was', async () => {
    await hold();
    const { page, context } = await openPage(started.browser, { width: 1180 });
    await page.goto('/');
    await page.fill('input[name="query"]', 'Ширина');
    const before = { button: await page.locator('button[type="submit"]').boundingBox(),
      reset: await page.locator('.actions a.btn').boundingBox() };
    await startRun(page);
    await page.waitForFunction(() => document.querySelector('button[type="submit"]').disabled);
    const during = { button: await page.locator('button[type="submit"]').boundingBox(),
      reset: await page.locator('.actions a.btn').boundingBox() };
    assert.deepEqual(during, before);
    await letEnd();
    await answered(page);
    await context.close();
  });

  test('with the log hidden the form is busy all the same', async () => {
    await hold();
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
    await letEnd();
    await answer;
    await answered(page);
    assert.equal(posts(requests).length, 1);
    await context.close();
  });

  test('Escape gives the form back while the run goes on, says so, and nothing replaces the page', async () => {
    await hold();
    const { page, context, requests } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Оставленный');
    const watch = await watchState(page);
    await startRun(page);
    await watch.next((state) => state.disabled, 'with the button disabled');
    await page.keyboard.press('Escape');
    // The converter cannot end before it is let: the form came back while the run went on.
    const back = await watch.next((state) => !state.disabled, 'with the button enabled again');
    assert.deepEqual(back, { disabled: false, busy: null, log: RUN_GOES_ON });
    assert.equal(existsSync(path.join(started.program.outputDir, 'Оставленный.txt')), false);
    // The run ends and its page is sent; once the program has served a page since, the page
    // is still the one the run was left on.
    await letEnd();
    await waitForFile('Оставленный');
    await (await fetch(`${new URL(page.url()).origin}/`)).text();
    assert.equal(await page.textContent('.logs'), RUN_GOES_ON);
    assert.equal(await page.evaluate(() => document.documentElement.vfLeft), true);
    // Enter posts again.
    await markPage(page);
    await page.fill('input[name="query"]', 'Следующий');
    await page.press('input[name="query"]', 'Enter');
    await answered(page);
    assert.match(await page.textContent('.logs'), /строка 39/);
    assert.equal(posts(requests).length, 2, posts(requests).join('\n'));
    await context.close();
  });

  test('where frames are not drawn the answer comes all the same', async () => {
    await letEnd();
    const { page, context } = await openPage(started.browser);
    // A page whose frames are not drawn (a hidden window) never calls back.
    await context.addInitScript(() => { window.requestAnimationFrame = () => 0; });
    await page.goto('/');
    await page.fill('input[name="query"]', 'Скрытое окно');
    await markPage(page);
    await page.press('input[name="query"]', 'Enter');
    await answered(page);
    assert.match(await page.textContent('.logs'), /\[exit code: 0\]$/);
    await context.close();
  });

  test('Back after a run brings the page before it afresh, and a reload runs nothing again', async () => {
    await letEnd();
    const { page, context, requests } = await openPage(started.browser);
    const fresh = () => page.waitForFunction(() => document.readyState === 'complete' &&
      document.querySelector('.logs')?.textContent === 'Готово к работе.');
    await page.goto('/');
    await page.fill('input[name="query"]', 'Назад');
    await markPage(page);
    await page.press('input[name="query"]', 'Enter');
    await answered(page);
    assert.match(await page.textContent('.logs'), /\[exit code: 0\]$/);

    await page.goBack();
    await fresh();
    assert.deepEqual(await busyState(page), { disabled: false, busy: null });
    assert.match(await page.textContent('.file-list'), /Назад\.txt/);
    await page.goForward();
    await fresh();

    // A reload shows the page afresh: the run's file is listed, nothing is posted, and the
    // focus is on the song title as on any page opened afresh.
    await markPage(page);
    await page.fill('input[name="query"]', 'Перезагрузка');
    await page.press('input[name="query"]', 'Enter');
    await answered(page);
    await page.reload();
    await fresh();
    assert.match(await page.textContent('.file-list'), /Перезагрузка\.txt/);
    assert.equal(await page.evaluate(() => document.activeElement?.name), 'query');
    assert.equal(posts(requests).length, 2, posts(requests).join('\n'));
    await context.close();
  });
});
