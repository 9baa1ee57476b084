// The "Показывать лог" box shows and hides the log card at once, in the page, with no request:
// the grid goes to one column without the card and back to two with it.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { expectRunServed, openPage, programAndBrowser, submitForm } from './support.mjs';

const started = programAndBrowser();

// What a person sees of the grid: how many columns the form card and the log card take.
function gridState(page) {
  return page.evaluate(() => {
    const grid = document.getElementById('main-grid');
    const form = grid.querySelector('.card').getBoundingClientRect();
    const card = document.getElementById('log-card');
    const cardBox = card ? card.getBoundingClientRect() : null;
    return {
      single: grid.classList.contains('single'),
      columns: getComputedStyle(grid).gridTemplateColumns.split(' ').length,
      formFillsGrid: Math.abs(form.width - grid.getBoundingClientRect().width) < 1,
      logCard: card === null ? 'absent' : (cardBox.width > 0 && cardBox.height > 0 ? 'shown' : 'hidden'),
      logBesideForm: cardBox !== null && cardBox.width > 0 && cardBox.left >= form.right &&
        Math.abs(cardBox.top - form.top) < 1,
    };
  });
}

const twoColumnsWithLog = {
  single: false, columns: 2, formFillsGrid: false, logCard: 'shown', logBesideForm: true,
};
const oneColumnLogHidden = {
  single: true, columns: 1, formFillsGrid: true, logCard: 'hidden', logBesideForm: false,
};

async function setShowLog(page, ticked) {
  await page.click('.settings summary');
  await page.setChecked('#show-log-toggle', ticked);
  await page.click('h1');
}

describe('the log checkbox', () => {
  test('unticking hides the log card and ticking brings it back, with no request', async () => {
    const { page, context, requests } = await openPage(started.browser);
    await page.goto('/');
    assert.deepEqual(await gridState(page), twoColumnsWithLog);
    requests.length = 0;

    await setShowLog(page, false);
    assert.deepEqual(await gridState(page), oneColumnLogHidden);
    await setShowLog(page, true);
    assert.deepEqual(await gridState(page), twoColumnsWithLog);
    // The style sheet's display applies again, not one the script put there.
    assert.equal(await page.$eval('#log-card', (card) => card.style.display), '');
    assert.deepEqual(requests, []);
    await context.close();
  });

  test('on a page rendered with the log off, ticking gives two columns with the right one empty',
    async () => {
      const { page, context, requests } = await openPage(started.browser);
      await page.goto('/');
      await page.fill('input[name="query"]', 'Благодать');
      await setShowLog(page, false);
      const response = await submitForm(page);
      await expectRunServed(response, context);
      assert.deepEqual(await gridState(page), { ...oneColumnLogHidden, logCard: 'absent' });

      requests.length = 0;
      await setShowLog(page, true);
      assert.deepEqual(await gridState(page), {
        single: false, columns: 2, formFillsGrid: false, logCard: 'absent', logBesideForm: false,
      });
      await setShowLog(page, false);
      assert.deepEqual(await gridState(page), { ...oneColumnLogHidden, logCard: 'absent' });
      assert.deepEqual(requests, []);
      await context.close();
    });

  // A browser that restores form state may show the box otherwise than the server rendered
  // it; here the page comes with the box unticked over the log card, as such a browser shows it.
  test('a box unticked at load hides the log card at once', async () => {
    const { page, context } = await openPage(started.browser);
    let unticked = false;
    await page.route('**/', async (route) => {
      const answer = await route.fetch();
      const served = await answer.text();
      const html = served.replace(' id="show-log-toggle" checked', ' id="show-log-toggle"');
      unticked = html !== served;
      await route.fulfill({ response: answer, body: html });
    });
    await page.goto('/');
    assert.ok(unticked, 'the served page has the box ticked');
    assert.deepEqual(await gridState(page), oneColumnLogHidden);
    await context.close();
  });

  // Leaving the page and coming back with Back: the browser restores the box as it was left,
  // after the script has run and without a change event.
  test('after Back the log card follows the restored box', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await setShowLog(page, false);
    // Another address of the same page, so that Back has an entry to go to.
    await page.goto('/?next');
    assert.deepEqual(await gridState(page), twoColumnsWithLog);
    await page.goBack();
    const ticked = await page.isChecked('#show-log-toggle');
    assert.deepEqual(await gridState(page), ticked ? twoColumnsWithLog : oneColumnLogHidden,
      `the box is ${ticked ? 'ticked' : 'unticked'}`);
    assert.equal(ticked, false, 'the browser restored the box unticked');
    await page.goForward();
    assert.deepEqual(await gridState(page), twoColumnsWithLog);
    await context.close();
  });
});
