// The page loads nothing from elsewhere: through a whole visit, every request the browser makes
// goes to the program's own address.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ORIGIN, openPage, programAndBrowser, submitForm } from './support.mjs';

const started = programAndBrowser({ outputFiles: { 'Благодать.pro': 'presentation' } });

test('a visit requests nothing but the program\'s own address', async () => {
  const { page, context, requests, foreign } = await openPage(started.browser);
  const loaded = [];
  const keepResources = async () => {
    loaded.push(...await page.evaluate(() =>
      performance.getEntriesByType('resource').map((entry) => entry.name)));
  };

  await page.goto('/');
  await page.click('.info summary');
  await page.click('.settings summary');
  await page.setChecked('#show-log-toggle', false);
  await page.setChecked('#show-log-toggle', true);
  await page.click('h1');
  await page.fill('input[name="query"]', 'Благодать');
  await keepResources();
  await submitForm(page);
  await page.click('.info summary');
  await page.click('h1');
  await keepResources();
  await Promise.all([page.waitForNavigation(), page.click('.actions a.btn')]);
  await keepResources();

  assert.deepEqual(foreign, []);
  for (const line of requests) {
    const url = line.slice(line.indexOf(' ') + 1);
    assert.equal(new URL(url).origin, ORIGIN, line);
  }
  assert.ok(requests.includes(`GET ${ORIGIN}/`), requests.join('\n'));
  for (const url of loaded) assert.equal(new URL(url).origin, ORIGIN, url);
  await context.close();
});
