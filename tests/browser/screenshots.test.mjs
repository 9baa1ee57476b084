// Screenshots of the page at the window's width and at two narrower ones, with the settings
// panel closed and open, for a person to look at; each checks what it shows: the page as wide
// as the window, the listed files on the page, and the settings panel shut, then open within the
// window.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { before, test } from 'node:test';

import { openPage, programAndBrowser, repoRoot } from './support.mjs';

const screenshotDir = process.env.VF_SCREENSHOT_DIR || path.join(repoRoot, 'build', 'screenshots');

const files = ['Благодать.pro', 'Великий Бог.pro', `${'очень_длинное_название_'.repeat(4)}без_пробелов.pro`];
const started = programAndBrowser({ outputFiles: Object.fromEntries(files.map((f) => [f, 'presentation'])) });

before(async () => {
  await fs.mkdir(screenshotDir, { recursive: true });
});

// What the screenshot shows, read from the page it was taken of.
async function shown(page, png) {
  return {
    width: png.readUInt32BE(16), // the PNG's own width, from its header
    files: await Promise.all(files.map((f) => page.locator('.file-name', { hasText: f }).isVisible())),
    settingsOpen: await page.$eval('.settings', (d) => d.open),
    // Shown where it lies: what is drawn at its middle is the panel itself.
    panel: await page.$eval('.settings-panel', (p) => {
      const r = p.getBoundingClientRect();
      const atMiddle = document.elementFromPoint(r.left + r.width / 2, Math.min(r.top + r.height / 2, innerHeight - 1));
      return p.contains(atMiddle) ? { inside: r.left >= 0 && r.right <= innerWidth } : null;
    }),
  };
}

for (const width of [1180, 900, 600]) {
  test(`screenshots at ${width}px`, async () => {
    const { page, context } = await openPage(started.browser, { width, height: 860 });
    await page.goto('/');
    const closed = await page.screenshot({ path: path.join(screenshotDir, `page-${width}-closed.png`), fullPage: true });
    assert.deepEqual(await shown(page, closed),
      { width, files: [true, true, true], settingsOpen: false, panel: null });
    await page.click('.settings summary');
    const open = await page.screenshot({ path: path.join(screenshotDir, `page-${width}-settings.png`), fullPage: true });
    assert.deepEqual(await shown(page, open),
      { width, files: [true, true, true], settingsOpen: true, panel: { inside: true } });
    await context.close();
  });
}
