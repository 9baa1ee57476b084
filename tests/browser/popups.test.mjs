// The two pop-ups under the user's clicks: a click outside an open pop-up closes it, a click
// inside it leaves it open, and at most one of them is ever open. Submitting with the settings
// pop-up open closes it and posts its fields.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { expectRunServed, openPage, programAndBrowser, submitForm } from './support.mjs';

const started = programAndBrowser();

async function freshPage(width = 1180) {
  const opened = await openPage(started.browser, { width });
  await opened.page.goto('/');
  return opened;
}

// Which pop-ups are open, by their class.
function openPopups(page) {
  return page.$$eval('details.settings, details.info', (all) =>
    all.filter((d) => d.open).map((d) => d.className));
}

describe('pop-ups', () => {
  // Clicks inside the open settings panel, at a floating and at an in-flow panel width.
  const insideTargets = [
    ['a text field', 'input[name="presentation_title"]'],
    ['a number field', 'input[name="lines_per_slide"]'],
    ['the select', 'select[name="selection_mode"]'],
    ['a checkbox', 'input[name="emit_placeholder_prop"]'],
    ['a checkbox caption', 'label.check:has(input[name="open_output"])'],
    ['the panel title', '.settings-title strong'],
  ];
  for (const width of [1180, 600]) {
    test(`clicks inside the open settings panel leave it open (${width}px)`, async () => {
      const { page, context } = await freshPage(width);
      await page.click('.settings summary');
      for (const [what, selector] of insideTargets) {
        await page.click(selector);
        assert.deepEqual(await openPopups(page), ['settings'], `after a click on ${what}`);
      }
      await context.close();
    });
  }

  test('a click inside the open info panel leaves it open', async () => {
    const { page, context } = await freshPage();
    await page.click('.info summary');
    await page.click('.info-panel');
    assert.deepEqual(await openPopups(page), ['info']);
    await context.close();
  });

  test('one trigger closes the other pop-up and opens its own', async () => {
    const { page, context } = await freshPage();
    await page.click('.info summary');
    assert.deepEqual(await openPopups(page), ['info']);
    await page.click('.settings summary');
    assert.deepEqual(await openPopups(page), ['settings']);
    await page.click('.info summary');
    assert.deepEqual(await openPopups(page), ['info']);
    await context.close();
  });

  // A real click at the gear's place, which reaches whatever lies on top there.
  for (const width of [1180, 981, 980, 920, 900, 721, 720, 380]) {
    test(`${width}px: with the info panel open, a click on the gear opens the settings`, async () => {
      const { page, context } = await freshPage(width);
      await page.click('.info summary');
      // No edge of the gear lies under the info panel.
      const hidden = await page.$eval('.settings summary', (summary) => {
        const r = summary.getBoundingClientRect();
        return [[r.width / 2, 2], [2, r.height / 2], [r.width - 2, r.height / 2], [r.width / 2, r.height - 2]]
          .filter(([dx, dy]) => !summary.contains(document.elementFromPoint(r.left + dx, r.top + dy)));
      });
      assert.deepEqual(hidden, [], 'edges of the gear under the info panel');
      const gear = await page.locator('.settings summary').boundingBox();
      await page.mouse.click(gear.x + gear.width / 2, gear.y + gear.height / 2);
      assert.deepEqual(await openPopups(page), ['settings']);
      await context.close();
    });
  }

  test('a click on the open pop-up\'s own trigger closes it', async () => {
    const { page, context } = await freshPage();
    for (const trigger of ['.settings summary', '.info summary']) {
      await page.click(trigger);
      await page.click(trigger);
      assert.deepEqual(await openPopups(page), [], trigger);
    }
    await context.close();
  });

  test('a click anywhere outside closes the open pop-up', async () => {
    // Places that neither open panel covers at this width.
    const outside = [
      ['the heading', 'h1'],
      ['the form card heading', '.card h2'],
      ['the eyebrow', '.eyebrow'],
      ['the log panel', '.logs'],
      ['the support text', '.support-text'],
    ];
    const { page, context } = await freshPage();
    for (const trigger of ['.settings summary', '.info summary']) {
      for (const [what, selector] of outside) {
        await page.click(trigger);
        await page.click(selector);
        assert.deepEqual(await openPopups(page), [], `${trigger}, then a click on ${what}`);
      }
    }
    await context.close();
  });

  test('after every click of a long series at most one pop-up is open', async () => {
    const clicks = ['.info summary', '.settings summary', 'input[name="output_dir"]', '.info summary',
      '.info-panel', '.settings summary', '.settings summary', '.info summary', 'h1',
      '.settings summary', 'label.check:has(input[name="open_in_propresenter"])', '.info summary'];
    const { page, context } = await freshPage();
    for (const [index, selector] of clicks.entries()) {
      await page.click(selector);
      const open = await openPopups(page);
      assert.ok(open.length <= 1, `after click ${index + 1} (${selector}): ${open.join(', ')} open`);
    }
    await context.close();
  });
});

describe('submitting with the settings panel open', () => {
  const typedInPanel = {
    presentation_title: 'Воскресное служение',
    propresenter_app: 'ProPresenter 7',
    output_dir: '/tmp/versefold выход',
    lines_per_slide: '4',
    max_line_length: '42',
  };
  const typedInMainRow = {
    query: 'Благодать "удивительная" & <новая>',
    artist: 'Хор',
  };
  const typed = { ...typedInPanel, ...typedInMainRow };

  // Widths at which the open panel leaves the submit button free to click: beside a floating
  // panel, and above one that opens in the flow.
  for (const width of [900, 600]) {
    test(`closes the panel, posts its fields and the answer shows them (${width}px)`, async () => {
      const { page, context } = await freshPage(width);
      // The main row first: focus that moves out of the open panel closes it.
      for (const [name, value] of Object.entries(typedInMainRow)) {
        await page.fill(`input[name="${name}"]`, value);
      }
      await page.click('.settings summary');
      for (const [name, value] of Object.entries(typedInPanel)) {
        await page.fill(`input[name="${name}"]`, value);
      }
      await page.selectOption('select[name="selection_mode"]', 'manual');
      await page.uncheck('input[name="open_output"]');
      await page.check('input[name="emit_placeholder_prop"]');
      assert.deepEqual(await openPopups(page), ['settings']);

      // Whether the panel is open as the form goes out, kept across the navigation.
      await page.evaluate(() => {
        document.querySelector('form').addEventListener('submit', () => {
          const open = document.querySelector('details.settings').open;
          sessionStorage.setItem('settingsOpen', String(open));
        });
      });
      const posted = page.waitForRequest((r) => r.method() === 'POST');
      const response = await submitForm(page);
      const request = await posted;
      await expectRunServed(response, context);
      assert.equal(await page.evaluate(() => sessionStorage.getItem('settingsOpen')), 'false');

      const body = new URLSearchParams(request.postData());
      for (const [name, value] of Object.entries(typed)) assert.equal(body.get(name), value, name);
      assert.equal(body.get('selection_mode'), 'manual');
      assert.equal(body.get('show_log'), 'on');
      assert.equal(body.get('open_output'), null);
      assert.equal(body.get('open_in_propresenter'), 'on');
      assert.equal(body.get('emit_placeholder_prop'), 'on');

      // The answering page carries the same values, with both pop-ups closed.
      assert.deepEqual(await openPopups(page), []);
      for (const [name, value] of Object.entries(typed)) {
        assert.equal(await page.inputValue(`input[name="${name}"]`), value, name);
      }
      assert.equal(await page.inputValue('select[name="selection_mode"]'), 'manual');
      assert.equal(await page.isChecked('input[name="show_log"]'), true);
      assert.equal(await page.isChecked('input[name="open_output"]'), false);
      assert.equal(await page.isChecked('input[name="open_in_propresenter"]'), true);
      assert.equal(await page.isChecked('input[name="emit_placeholder_prop"]'), true);
      await context.close();
    });
  }
});
