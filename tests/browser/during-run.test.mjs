// What the user does while a run is under way, with a converter that takes three seconds and
// then writes its file: Escape stops waiting and says that the run goes on, showing no earlier
// log as this run's, and the file is listed later; an Escape that closes a pop-up only closes
// it, and the run's page comes; and messages of the answer before are hidden from the
// submission on.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { existsSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  RUN_GOES_ON, answered, markPage, openPage, programAndBrowser, submitForm, watchState,
} from './support.mjs';

const started = programAndBrowser({ converter: 'sleeping_writer.py' });

// The flash messages that the user can see, and where the form stands.
const SHOWN_FLASHES = "({ flashes: Array.from(document.querySelectorAll('.flash'))" +
  ".filter((f) => f.getClientRects().length > 0 && getComputedStyle(f).visibility !== 'hidden')" +
  '.map((f) => f.textContent), formTop: document.querySelector(\'form\').getBoundingClientRect().top })';

// Clicks the submit button with the mouse (which does not wait for the navigation that it
// starts) and waits until the post has left, so that a run has started; the answer, not waited
// for.
async function startRun(page) {
  const button = await page.locator('button[type="submit"]').boundingBox();
  await markPage(page);
  const answer = answered(page);
  answer.catch(() => {});  // a post that Escape stops ends without an answer
  const posted = page.waitForRequest((r) => r.method() === 'POST');
  await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
  await posted;
  return { answer };
}

async function waitForFile(file) {
  for (let i = 0; i < 300 && !existsSync(file); i++) await sleep(100);
  assert.ok(existsSync(file), `${file} was not written`);
}

// Starts a run of the title in the field, presses Escape once the busy state shows, and waits
// for the form back; gives the state then. `watch` is the page's watchState.
async function leaveRun(page, watch) {
  await startRun(page);
  await watch.next((state) => state.disabled, 'with the button disabled');
  await page.keyboard.press('Escape');
  return watch.next((state) => !state.disabled, 'with the button enabled again');
}

describe('while a run is under way', () => {
  test('Escape after a finished run shows no earlier log as this one\'s; its file is listed later', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Первая');
    await submitForm(page);
    assert.match(await page.textContent('.logs'), /Сохранено: Первая\.pro/);

    await page.fill('input[name="query"]', 'Вторая');
    const back = await leaveRun(page, await watchState(page));
    assert.equal(back.log, RUN_GOES_ON);
    assert.doesNotMatch(back.log, /Первая/);

    // The converter goes on to its end, and the fresh page lists its file.
    await waitForFile(path.join(started.program.outputDir, 'Вторая.pro'));
    await Promise.all([page.waitForNavigation(), page.click('.actions a.btn')]);
    assert.match(await page.textContent('.file-list'), /Вторая\.pro/);
    await context.close();
  });

  test('after Escape left a run to go on, a later run that writes nothing is not given its file', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Оставленная');
    await leaveRun(page, await watchState(page));
    // The left run writes its file; the page's list, drawn before, does not have it.
    await waitForFile(path.join(started.program.outputDir, 'Оставленная.pro'));
    await page.fill('input[name="query"]', 'exit 2');
    await submitForm(page);
    assert.equal(await page.textContent('.run-outcome-text'), 'Конвертер завершил работу, код выхода: 2');
    assert.match(await page.textContent('.file-list'), /Оставленная\.pro/);
    assert.equal(await page.evaluate(() => document.querySelector('.run-outcome-file')?.textContent ?? null), null);
    await context.close();
  });

  test('after Escape left a run to go on, the same song run again from the same page is named as written', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Переписанная');
    await leaveRun(page, await watchState(page));
    await waitForFile(path.join(started.program.outputDir, 'Переписанная.pro'));
    // The same file written again, with the same size and most likely in the same minute.
    await submitForm(page);
    await page.waitForFunction(() => document.querySelector('.run-outcome-file') !== null, null, { timeout: 10000 });
    assert.equal(await page.textContent('.run-outcome-file-name'), 'Файл: Переписанная.pro');
    await context.close();
  });

  test('a run left with the log hidden, then one left with the log shown: one notice has the notice\'s id', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    const watch = await watchState(page);
    for (const [title, showLog] of [['Сначала', false], ['Потом', true]]) {
      await page.click('.settings summary');
      await page.setChecked('#show-log-toggle', showLog);
      await page.click('.settings summary');
      await page.fill('input[name="query"]', title);
      await leaveRun(page, watch);
    }
    const notices = await page.evaluate(() => ({
      ids: document.querySelectorAll('[id="run-goes-on"]').length,
      focused: document.activeElement.id === 'run-goes-on' && document.activeElement.checkVisibility(),
    }));
    assert.deepEqual(notices, { ids: 1, focused: true });
    await context.close();
  });

  test('an Escape that closes the settings pop-up only closes it, and the run\'s page comes', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Настройки');
    // Boxes are read before the post: the browser answers no evaluation until its answer.
    const gear = await page.locator('.settings summary').boundingBox();
    const watch = await watchState(page, "({ settings: document.querySelector('.settings').open })");
    const run = startRun(page);
    await watch.next((state) => state.disabled, 'with the button disabled');
    await page.mouse.click(gear.x + gear.width / 2, gear.y + gear.height / 2);
    await watch.next((state) => state.settings, 'with the settings open');
    await page.keyboard.press('Escape');
    const closed = await watch.next((state) => !state.settings, 'with the settings closed');
    assert.equal(closed.disabled, true, 'the run is still awaited');
    assert.equal(closed.busy, 'true');
    await (await run).answer;
    assert.match(await page.textContent('.logs'), /Сохранено: Настройки\.pro/);
    await context.close();
  });

  test('from the submission on, the refusal shown before is hidden', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await submitForm(page);
    assert.deepEqual(await page.$$eval('.flash', (all) => all.map((f) => f.textContent)),
      ['Укажи название песни']);

    await page.fill('input[name="query"]', 'После отказа');
    const watch = await watchState(page, SHOWN_FLASHES);
    const shown = watch.latest();
    assert.deepEqual(shown.flashes, ['Укажи название песни']);
    const run = startRun(page);
    const busy = await watch.next((state) => state.disabled, 'with the button disabled');
    assert.deepEqual(busy.flashes, []);
    // The refusal keeps its place, so the form does not move up under the pointer.
    assert.equal(busy.formTop, shown.formTop);
    await (await run).answer;
    assert.equal(await page.locator('.flash').count(), 0);
    await context.close();
  });

  test('with the log hidden, Escape says above the form that the run goes on', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Без лога');
    await page.click('.settings summary');
    await page.setChecked('#show-log-toggle', false);
    await page.click('h1');
    await submitForm(page);
    assert.equal(await page.locator('.logs').count(), 0);

    const watch = await watchState(page, SHOWN_FLASHES);
    await startRun(page);
    await watch.next((state) => state.disabled, 'with the button disabled');
    await page.keyboard.press('Escape');
    const back = await watch.next((state) => !state.disabled, 'with the button enabled again');
    assert.deepEqual(back.flashes, [RUN_GOES_ON]);
    // The next run hides the notice, and its Escape shows it once again.
    await startRun(page);
    const again = await watch.next((state) => state.disabled, 'busy again');
    assert.deepEqual(again.flashes, []);
    await page.keyboard.press('Escape');
    const backAgain = await watch.next((state) => !state.disabled, 'with the button enabled once more');
    assert.deepEqual(backAgain.flashes, [RUN_GOES_ON]);
    await context.close();
  });

  // The box unticked on a page that has the log card: the card is there, hidden. The notice
  // stands above the form, and the status that said the start is emptied, so that the next
  // start is said again.
  test('with the log card hidden by the box, Escape says above the form that the run goes on', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Скрытый лог');
    await page.click('.settings summary');
    await page.setChecked('#show-log-toggle', false);
    await page.click('h1');
    assert.equal(await page.locator('#log-card').count(), 1);
    const watch = await watchState(page, SHOWN_FLASHES.replace('({', "({ status: document.querySelector('.run-status').textContent,"));
    await startRun(page);
    const busy = await watch.next((state) => state.disabled, 'with the button disabled');
    assert.equal(busy.status, 'Конвертер работает…');
    await page.keyboard.press('Escape');
    const back = await watch.next((state) => !state.disabled, 'with the button enabled again');
    assert.deepEqual({ flashes: back.flashes, status: back.status }, { flashes: [RUN_GOES_ON], status: '' });
    await startRun(page);
    const again = await watch.next((state) => state.disabled, 'busy again');
    assert.deepEqual({ flashes: again.flashes, status: again.status }, { flashes: [], status: 'Конвертер работает…' });
    await page.keyboard.press('Escape');
    await watch.next((state) => !state.disabled, 'with the button enabled once more');
    await context.close();
  });
});
