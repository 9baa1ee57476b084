// What the user does while a run is under way in WebKit, with a converter that waits until the
// test lets it end and then writes its file: Escape stops waiting and says that the run goes on,
// showing no earlier log as this run's, and the file is listed later; an Escape that closes a
// pop-up only closes it, and the run's page comes; and messages of the answer before are
// hidden from the submission on.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import fs from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, RUN_GOES_ON, load, programAndWebKit, screenshotDisplay, waitFor } from './support.mjs';

const started = programAndWebKit({ converter: 'waits_for_go.py' });

// The file whose presence lets the waiting converter end, and the one it writes as it starts.
const go = () => path.join(started.program.dir, 'go');
const pidFile = () => path.join(started.program.dir, 'converter.pid');

async function waitForFile(file, what) {
  for (let i = 0; i < 600 && !existsSync(file); i++) await sleep(50);
  assert.ok(existsSync(file), what);
}

const ESCAPE = '\uE00C';
const ENTER = '\uE007';

function pageState(browser) {
  return browser.session.executeScript(`return {
    busy: document.querySelector('form').getAttribute('aria-busy'),
    disabled: document.querySelector('button[type="submit"]').disabled,
    log: document.querySelector('.logs')?.textContent ?? null,
    settings: document.querySelector('.settings').open,
    flashes: Array.from(document.querySelectorAll('.flash'))
      .filter((f) => f.getClientRects().length > 0 && getComputedStyle(f).visibility !== 'hidden')
      .map((f) => f.textContent),
    formTop: document.querySelector('form').getBoundingClientRect().top,
  };`);
}

// Types `title` into the song field (when given) and presses Enter there; waits until the form
// is busy, or for an empty title until the page has refused it.
async function startRun(browser, title) {
  const field = await browser.session.findElement(By.css('input[name="query"]'));
  if (title !== undefined) {
    await field.clear();
    if (title !== '') await field.sendKeys(title);
  }
  await browser.session.executeScript('document.documentElement.vfLeft = true');
  await field.sendKeys(ENTER);
  if (title === '') {
    await waitFor(browser, () => document.getElementById('flash-refusal') !== null, 'the refusal');
    return;
  }
  await waitFor(browser, () => document.querySelector('form').getAttribute('aria-busy') === 'true', 'busy');
}

// Waits for the page that answers the run just started.
function answered(browser) {
  return waitFor(browser, () => !document.documentElement.vfLeft && document.readyState === 'complete', 'the answer', 20000);
}

describe('while a run is under way in WebKit', () => {
  test('Escape after a finished run shows no earlier log as this one\'s; its file is listed later', async () => {
    const { browser } = started;
    await fs.writeFile(go(), '');
    await load(browser, '/');
    await startRun(browser, 'Первая');
    await answered(browser);
    assert.match((await pageState(browser)).log, /строка 39/);

    await fs.rm(go(), { force: true });
    await fs.rm(pidFile(), { force: true });
    await startRun(browser, 'Вторая');
    // The post has reached the program once its converter has started.
    await waitForFile(pidFile(), 'the converter did not start');
    await browser.session.switchTo().activeElement().sendKeys(ESCAPE);
    await waitFor(browser, () => !document.querySelector('button[type="submit"]').disabled, 'the form given back');
    const state = await pageState(browser);
    // For a person to look at, once the display has caught up.
    await sleep(300);
    await screenshotDisplay(browser, 'webkit-run-goes-on');
    assert.equal(state.log, RUN_GOES_ON);

    await fs.writeFile(go(), '');
    await waitForFile(path.join(started.program.outputDir, 'Вторая.txt'), 'the converter did not write its file');
    await load(browser, '/');
    assert.match(await browser.session.executeScript(
      "return document.querySelector('.file-list').textContent"), /Вторая\.txt/);
  });

  test('an Escape that closes the settings pop-up only closes it, and the run\'s page comes', async () => {
    const { browser } = started;
    await load(browser, '/');
    await fs.rm(go(), { force: true });
    await startRun(browser, 'Настройки');
    await browser.session.findElement(By.css('.settings summary')).click();
    await waitFor(browser, () => document.querySelector('.settings').open, 'the settings open');
    await browser.session.switchTo().activeElement().sendKeys(ESCAPE);
    await waitFor(browser, () => !document.querySelector('.settings').open, 'the settings closed');
    const state = await pageState(browser);
    assert.deepEqual({ busy: state.busy, disabled: state.disabled }, { busy: 'true', disabled: true });
    await fs.writeFile(go(), '');
    await answered(browser);
    assert.match((await pageState(browser)).log, /строка 39/);
  });

  test('from the submission on, the refusal shown before is hidden', async () => {
    const { browser } = started;
    await fs.rm(go(), { force: true });
    await load(browser, '/');
    await startRun(browser, '');
    const refused = await pageState(browser);
    assert.deepEqual(refused.flashes, ['Укажи название песни']);
    await startRun(browser, 'После отказа');
    const busy = await pageState(browser);
    assert.deepEqual(busy.flashes, []);
    // The refusal keeps its place, so the form does not move up.
    assert.equal(busy.formTop, refused.formTop);
    await fs.writeFile(go(), '');
    await answered(browser);
    assert.deepEqual((await pageState(browser)).flashes, []);
  });
});
