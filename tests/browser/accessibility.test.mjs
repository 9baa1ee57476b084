// axe-core over the page in each state a person meets: the default page, each pop-up open, and
// the answer to a run with a long log and twenty listed files. No violation of any impact.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  axeViolations, expectRunServed, openPage, programAndBrowser, screenshot, submitForm, twentyFiles,
} from './support.mjs';

const started = programAndBrowser({ converter: 'long_log_converter.py', outputFiles: twentyFiles() });

const states = [
  { name: 'the default page', prepare: async () => {} },
  { name: 'the settings pop-up open', prepare: async (page) => { await page.click('.settings summary'); } },
  { name: 'the info pop-up open', prepare: async (page) => { await page.click('.info summary'); } },
  {
    name: 'the answer to a run with a long log',
    prepare: async (page, context) => {
      await page.fill('input[name="query"]', 'Благодать');
      await expectRunServed(await submitForm(page), context);
    },
  },
];

describe('axe-core', () => {
  for (const width of [1180, 900, 380]) {
    for (const state of states) {
      test(`${width}px, ${state.name}: no violations`, async () => {
        const { page, context } = await openPage(started.browser, { width });
        await page.goto('/');
        await state.prepare(page, context);
        assert.deepEqual(await axeViolations(page), []);
        if (state.name.includes('info')) await screenshot(page, `info-${width}`);
        await context.close();
      });
    }
  }

  // Every control is named by its caption, and each file link by its action and the file.
  test('the names a screen reader reads', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.click('.settings summary');
    const controls = [
      ['Название презентации', 'textbox', 'presentation_title'],
      ['Имя приложения ProPresenter', 'textbox', 'propresenter_app'],
      ['Папка результата', 'textbox', 'output_dir'],
      ['Режим выбора', 'combobox', 'selection_mode'],
      ['Строк на слайд', 'spinbutton', 'lines_per_slide'],
      ['Макс. длина строки', 'spinbutton', 'max_line_length'],
      ['Показывать лог', 'checkbox', 'show_log'],
      ['Название песни', 'textbox', 'query'],
      ['Исполнитель', 'textbox', 'artist'],
    ];
    const named = async (locator, attribute) =>
      ((await locator.count()) === 1 ? locator.getAttribute(attribute) : `${await locator.count()} found`);
    for (const [name, role, field] of controls) {
      assert.equal(await named(page.getByRole(role, { name, exact: true }), 'name'), field, name);
    }
    const file = 'Песня 3.pro';
    const item = page.locator('.file-item', { hasText: file });
    for (const action of ['Скачать', 'Открыть']) {
      const link = item.getByRole('link', { name: `${action}: ${file}`, exact: true });
      assert.equal(await named(link, 'class'), 'btn', action);
      assert.equal(await link.textContent(), action);
    }
    assert.equal(await named(page.getByRole('main'), 'class'), 'wrap');
    await context.close();
  });
});
