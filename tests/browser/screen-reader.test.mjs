// What a screen reader reads from Chromium's accessibility tree (the DevTools protocol's
// Accessibility domain): a run's start said once in a polite status, its outcome as the focused
// log's description, the pop-up triggers as buttons whose expanded state follows their pop-up,
// the message that "Открыть" leaves focused, and a refusal describing the song title by a plain
// element.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { launchBrowser, openPage, startProgram, submitForm } from './support.mjs';

// The page's accessibility tree as Chromium gives it to a screen reader, with the lookups the
// tests need.
async function axTree(cdp) {
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const prop = (node, name) => node.properties?.find((p) => p.name === name)?.value.value;
  const text = (node) => (node.role?.value === 'StaticText' ? node.name?.value ?? ''
    : (node.childIds ?? []).map((id) => text(byId.get(id) ?? {})).join(''));
  const parent = (node) => nodes.find((n) => n.childIds?.includes(node.nodeId));
  const live = [];
  for (const node of nodes) if (!node.ignored && prop(node, 'live')) live.push(node);
  return {
    nodes: nodes.filter((node) => !node.ignored),
    prop,
    text,
    parent,
    live,
    focused: nodes.find((node) => prop(node, 'focused') === true && node.role?.value !== 'RootWebArea'),
    named: (role, name) => nodes.filter((n) => !n.ignored && n.role?.value === role && n.name?.value === name),
    // A plain summary of a node: what a reader says of it.
    said: (node) => node && { role: node.role?.value, name: node.name?.value, description: node.description?.value },
  };
}

async function cdpOf(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Accessibility.enable');
  return cdp;
}

// One program per converter: each of them ends its run differently.
async function withProgram(options, body) {
  const program = await startProgram(options);
  const browser = await launchBrowser();
  try {
    await body(browser, program);
  } finally {
    await browser.close();
    await program.stop();
  }
}

// Holds the page's post back until `release` is called: Chromium answers no request for the
// accessibility tree while a post is under way, so the start is read before the post leaves,
// with the page already busy and counting.
async function holdPost(page) {
  await page.evaluate(() => {
    const submit = HTMLFormElement.prototype.submit;
    HTMLFormElement.prototype.submit = function held() {
      window.releasePost = () => submit.call(this);
    };
  });
  return {
    release: async () => {
      await page.waitForFunction(() => typeof window.releasePost === 'function');
      const answer = page.waitForNavigation({ timeout: 60000 });
      await page.evaluate(() => window.releasePost());
      return answer;
    },
  };
}

function ancestors(tree, node) {
  const found = [];
  for (let at = tree.parent(node); at; at = tree.parent(at)) found.push(at);
  return found;
}

describe('a run, as a screen reader hears it', () => {
  test('the start is said once, politely, outside the busy form; the outcome describes the focused log', async () => {
    await withProgram({ converter: 'sleeping_converter.py' }, async (browser) => {
      const { page, context } = await openPage(browser);
      await page.goto('/');
      const cdp = await cdpOf(context, page);
      const [status] = (await axTree(cdp)).nodes.filter((n) => n.role?.value === 'status');
      assert.ok(status, 'no status region on the page');
      const idle = await axTree(cdp);
      assert.equal(idle.text(idle.nodes.find((n) => n.nodeId === status.nodeId)), '', 'the status is empty before a run');

      const post = await holdPost(page);
      await page.fill('input[name="query"]', 'Благодать');
      await page.press('input[name="query"]', 'Enter');
      // Read while the panel counts: once at the start, once two seconds on.
      const readings = [];
      for (let i = 0; i < 100; i++) {
        const tree = await axTree(cdp);
        const [log] = tree.named('region', 'Лог');
        const count = /^Конвертер работает… (\d+) с$/.exec(tree.text(log));
        if (count) {
          const [live] = tree.live;
          readings.push({ seconds: Number(count[1]), tree, log, live });
          if (Number(count[1]) >= 2) break;
        }
        await sleep(100);
      }
      assert.ok(readings.length >= 2 && readings.at(-1).seconds >= 2,
        `the panel did not count to 2 seconds: ${readings.map((r) => r.seconds)}`);
      for (const { tree, log, live } of [readings[0], readings.at(-1)]) {
        // One live region on the page: the status, polite, saying the start and nothing else.
        assert.deepEqual(tree.live.map((n) => [n.role.value, tree.prop(n, 'live'), tree.text(n)]),
          [['status', 'polite', 'Конвертер работает…']]);
        // Neither the counting panel nor what holds it is live, and the status is in no busy
        // element, where a reader may hold its news back.
        assert.equal([log, ...ancestors(tree, log)].some((n) => tree.prop(n, 'live')), false);
        assert.equal([live, ...ancestors(tree, live)].some((n) => tree.prop(n, 'busy')), false);
      }

      await post.release();
      const done = await axTree(cdp);
      assert.deepEqual(done.said(done.focused),
        { role: 'region', name: 'Лог', description: 'Конвертер завершил работу, код выхода: 0' });
      assert.deepEqual(done.live.map((n) => done.text(n)), [''], 'the answer\'s status says nothing');
      await context.close();
    });
  });

  // Each outcome of a run that ended, and the failure form, in the focused log's description.
  const outcomes = [
    { name: 'a non-zero exit', options: { converter: 'exit_2.py' },
      description: 'Конвертер завершил работу, код выхода: 2' },
    { name: 'a converter that cannot be started', options: { systemPath: '/nonexistent' },
      description: 'Не удалось запустить скрипт: No such file or directory' },
  ];
  for (const { name, options, description } of outcomes) {
    test(`${name}: the focused log is described by it`, async () => {
      await withProgram(options, async (browser) => {
        const { page, context } = await openPage(browser);
        await page.goto('/');
        await page.fill('input[name="query"]', 'Благодать');
        await submitForm(page);
        const tree = await axTree(await cdpOf(context, page));
        assert.deepEqual(tree.said(tree.focused), { role: 'region', name: 'Лог', description });
        await context.close();
      });
    });
  }
});

describe('the page\'s pop-ups, its messages and its refusal, as a screen reader hears them', () => {
  let program;
  let browser;
  before(async () => {
    program = await startProgram({ outputFiles: { 'Песня.pro': 'presentation' } });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('the triggers are buttons whose expanded state follows their pop-up', async () => {
    const { page, context } = await openPage(browser);
    await page.goto('/');
    const cdp = await cdpOf(context, page);
    async function triggers() {
      const tree = await axTree(cdp);
      return ['Открыть настройки', 'Показать инструкцию'].map((name) => {
        const found = tree.named('button', name);
        return found.length === 1 ? tree.prop(found[0], 'expanded') : `${found.length} buttons`;
      });
    }
    // The expanded state follows the pop-up's toggle, which comes a moment after the click.
    async function expect(states, what) {
      for (let i = 0; i < 50 && JSON.stringify(await triggers()) !== JSON.stringify(states); i++) await sleep(50);
      assert.deepEqual(await triggers(), states, what);
    }
    await expect([false, false], 'at load');
    await page.click('.settings summary');
    await expect([true, false], 'the settings opened by a click');
    await page.click('.info summary');
    await expect([false, true], 'the info opened, which closes the settings');
    await page.keyboard.press('Escape');
    await expect([false, false], 'Escape closes the info');
    await page.focus('.settings summary');
    await page.keyboard.press('Enter');
    await expect([true, false], 'the settings opened by Enter');
    await page.click('h1');
    await expect([false, false], 'a click outside closes the settings');
    await context.close();
  });

  test('the message that "Открыть" leaves is focused, and Tab goes on from it', async () => {
    const { page, context } = await openPage(browser);
    await page.goto('/');
    await Promise.all([page.waitForNavigation(), page.click('a[aria-label="Открыть: Песня.pro"]')]);
    const cdp = await cdpOf(context, page);
    let tree = await axTree(cdp);
    assert.equal(tree.focused?.role?.value, 'alert');
    assert.equal(tree.text(tree.focused), 'Открываю: Песня.pro');
    await page.keyboard.press('Tab');
    tree = await axTree(cdp);
    assert.deepEqual(tree.said(tree.focused)?.name, 'Открыть настройки', 'Tab from the message');
    await context.close();
  });

  test('a refusal describes the song title by a plain element inside the alert', async () => {
    const { page, context } = await openPage(browser);
    await page.goto('/');
    await submitForm(page);
    const tree = await axTree(await cdpOf(context, page));
    assert.deepEqual(tree.said(tree.focused),
      { role: 'textbox', name: 'Название песни', description: 'Укажи название песни' });
    const [target] = tree.focused.properties.find((p) => p.name === 'describedby').value.relatedNodes;
    const node = tree.nodes.find((n) => n.backendDOMNodeId === target.backendDOMNodeId);
    assert.notEqual(node?.role?.value, 'alert', 'the description\'s target is the alert itself');
    assert.equal(ancestors(tree, node).some((n) => n.role?.value === 'alert'), true,
      'the description\'s target is not inside the alert');
    await context.close();
  });
});
