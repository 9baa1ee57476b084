// What a screen reader reads from Chromium's accessibility tree (the DevTools protocol's
// Accessibility domain): a run's start said once, by the focused log's description or without
// the log by a polite status, its outcome as the focused log's description, the pop-up triggers as buttons whose expanded state follows their pop-up,
// the message that "Открыть" leaves focused, and a refusal describing the song title by a plain
// element.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  RUN_GOES_ON, answered, launchBrowser, markPage, openPage, startProgram, submitForm, withProgram,
} from './support.mjs';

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

// The page at "/" in a context of its own, with its accessibility tree's session.
async function freshPage(browser) {
  const { page, context } = await openPage(browser);
  await page.goto('/');
  return { page, context, cdp: await cdpOf(context, page) };
}


// Holds the page's post back until `release` is called, so that the tree is read while the page
// is busy and counting for as long as the test needs.
async function holdPost(page) {
  await page.evaluate(() => {
    const send = window.fetch;
    window.fetch = function held(...args) {
      window.fetch = send;
      return new Promise((resolve, reject) => {
        window.releasePost = () => send.apply(this, args).then(resolve, reject);
      });
    };
  });
  return {
    release: async () => {
      await page.waitForFunction(() => typeof window.releasePost === 'function');
      await markPage(page);
      await page.evaluate(() => window.releasePost());
      return answered(page);
    },
  };
}

// The log region of `tree`.
function logRegion(tree) {
  return tree.named('region', 'Лог')[0];
}

function ancestors(tree, node) {
  const found = [];
  for (let at = tree.parent(node); at; at = tree.parent(at)) found.push(at);
  return found;
}

describe('a run, as a screen reader hears it', () => {
  // Reads the tree while the panel counts, once at the start and once two seconds on; each
  // reading with the count, the tree and the log region (absent when the log is not shown).
  async function readWhileCounting(page, cdp) {
    const readings = [];
    for (let i = 0; i < 100; i++) {
      const tree = await axTree(cdp);
      const seconds = Number(/^Конвертер работает… (\d+) с$/.exec(
        await page.evaluate(() => document.querySelector('.logs')?.textContent ?? ''))?.[1] ?? NaN);
      if (!Number.isNaN(seconds)) {
        readings.push({ seconds, tree, log: tree.named('region', 'Лог')[0] });
        if (seconds >= 2) return [readings[0], readings.at(-1)];
      }
      await sleep(100);
    }
    throw new Error(`the panel did not count to 2 seconds: ${readings.map((r) => r.seconds)}`);
  }

  // Submits with Enter in the song field, the post held back; gives the post.
  async function startHeld(page) {
    const post = await holdPost(page);
    await page.fill('input[name="query"]', 'Благодать');
    await page.press('input[name="query"]', 'Enter');
    return post;
  }

  test('the start: the log takes the focus, described by it, and says it once; the outcome then describes the focused log', async () => {
    await withProgram({ converter: 'sleeping_converter.py' }, async (browser) => {
      const { page, context, cdp } = await freshPage(browser);
      const idle = await axTree(cdp);
      assert.deepEqual(idle.live.map((n) => [n.role.value, idle.prop(n, 'live'), idle.text(n)]),
        [['status', 'polite', '']], 'before a run: one empty polite status');

      const post = await startHeld(page);
      for (const { seconds, tree, log } of await readWhileCounting(page, cdp)) {
        assert.deepEqual(tree.said(tree.focused),
          { role: 'region', name: 'Лог', description: 'Конвертер работает…' }, `at ${seconds} s`);
        // Said once: the count is in no live region, and the status, said by the focus
        // already, stays empty.
        assert.equal([log, ...ancestors(tree, log)].some((n) => tree.prop(n, 'live')), false);
        assert.deepEqual(tree.live.map((n) => tree.text(n)), [''], `at ${seconds} s`);
      }

      await post.release();
      const done = await axTree(cdp);
      assert.deepEqual(done.said(done.focused),
        { role: 'region', name: 'Лог', description: 'Конвертер завершил работу, код выхода: 0' });
      await context.close();
    });
  });

  test('the start without the log: the polite status outside the busy form says it, once', async () => {
    await withProgram({ converter: 'sleeping_converter.py' }, async (browser) => {
      const { page, context, cdp } = await freshPage(browser);
      await page.click('.settings summary');
      await page.uncheck('#show-log-toggle');
      await page.click('h1');
      const post = await startHeld(page);
      for (const { seconds, tree, log } of await readWhileCounting(page, cdp)) {
        assert.equal(log, undefined, 'the hidden log is in the tree');
        assert.deepEqual(tree.live.map((n) => [n.role.value, tree.prop(n, 'live'), tree.text(n)]),
          [['status', 'polite', 'Конвертер работает…']], `at ${seconds} s`);
        const [status] = tree.live;
        // A busy element's news may be held back by a reader.
        assert.equal([status, ...ancestors(tree, status)].some((n) => tree.prop(n, 'busy')), false);
        assert.equal(tree.said(tree.focused)?.name, 'Название песни', 'the focus moved');
      }
      await post.release();
      await context.close();
    });
  });

  // A focus back on the song title, where the caret was before the run, is not read again by
  // every reader (Orca over WebKitGTK), so the notice itself takes the focus, as a flash does.
  test('Escape after the start focuses the notice that the run goes on, named by its text, and the log no earlier outcome', async () => {
    await withProgram({ converter: 'sleeping_converter.py' }, async (browser) => {
      const { page, context, cdp } = await freshPage(browser);
      // After a run the log is described by its outcome; the run left by Escape has none.
      await page.fill('input[name="query"]', 'Первая');
      await submitForm(page);
      assert.equal((await axTree(cdp)).said(logRegion(await axTree(cdp))).description,
        'Конвертер завершил работу, код выхода: 0');
      await startHeld(page);
      await page.waitForFunction(() => document.activeElement === document.querySelector('.logs'));
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.querySelector('form').getAttribute('aria-busy') === null);
      const tree = await axTree(cdp);
      assert.deepEqual(tree.said(tree.focused), { role: 'alert', name: RUN_GOES_ON, description: undefined });
      assert.deepEqual(tree.said(tree.named('region', 'Лог')[0]), { role: 'region', name: 'Лог', description: undefined });
      assert.deepEqual(tree.live.map((n) => tree.text(n)), ['', RUN_GOES_ON]);
      await context.close();
    });
  });

  // Each outcome of a run that ended, and the failure form, in the focused log's description.
  const outcomes = [
    { name: 'a non-zero exit', options: { converter: 'exit_2.py' },
      description: 'Конвертер завершил работу, код выхода: 2' },
    { name: 'a converter ended by a signal', options: { converter: 'kill_self.py' }, title: 'TERM',
      description: 'Конвертер остановлен сигналом 15 (SIGTERM)' },
    { name: 'a converter that cannot be started', options: { systemPath: '/nonexistent' },
      description: /^Не удалось запустить скрипт: Не найден Python 3 \(«python3»\), которым запускается скрипт конвертера: он не установлен на этом компьютере или установлен туда, где программа его не ищет\. Установите Python 3 с сайта python\.org или через менеджер программ вашей системы и снова нажмите «Создать презентацию»\.$/ },
  ];
  for (const { name, options, title = 'Благодать', description } of outcomes) {
    test(`${name}: the focused log is described by it`, async () => {
      await withProgram(options, async (browser) => {
        const { page, context, cdp } = await freshPage(browser);
        await page.fill('input[name="query"]', title);
        await submitForm(page);
        const tree = await axTree(cdp);
        const said = tree.said(tree.focused);
        if (description instanceof RegExp) {
          assert.match(said.description, description);
          said.description = description;
        }
        assert.deepEqual(said, { role: 'region', name: 'Лог', description });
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
    const { page, context, cdp } = await freshPage(browser);
    // Each trigger's state as Chromium's tree gives it and as its attribute says: Chromium
    // works the state out from the details element itself, WebKitGTK only from the attribute.
    async function triggers() {
      const tree = await axTree(cdp);
      const attributes = await page.evaluate(() => ['.settings summary', '.info summary']
        .map((selector) => document.querySelector(selector).getAttribute('aria-expanded')));
      return ['Открыть настройки', 'Показать инструкцию'].map((name, i) => {
        const found = tree.named('button', name);
        if (found.length !== 1) return `${found.length} buttons`;
        const state = tree.prop(found[0], 'expanded');
        return String(state) === attributes[i] ? state : `tree ${state}, attribute ${attributes[i]}`;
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
    const { page, context, cdp } = await freshPage(browser);
    await Promise.all([page.waitForNavigation(), page.click('a[aria-label="Открыть: Песня.pro"]')]);
    let tree = await axTree(cdp);
    assert.deepEqual(tree.said(tree.focused), { role: 'alert', name: 'Открываю: Песня.pro', description: undefined });
    await page.keyboard.press('Tab');
    tree = await axTree(cdp);
    assert.deepEqual(tree.said(tree.focused)?.name, 'Открыть настройки', 'Tab from the message');
    await context.close();
  });

  test('a refusal describes the song title by a plain element inside the alert', async () => {
    const { page, context, cdp } = await freshPage(browser);
    await submitForm(page);
    const tree = await axTree(cdp);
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
