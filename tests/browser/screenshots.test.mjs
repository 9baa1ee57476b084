// Screenshots of the page at the window's width and at two narrower ones, with the settings
// panel closed and open, for a person to look at.

import fs from 'node:fs/promises';
import path from 'node:path';
import { before, test } from 'node:test';

import { openPage, programAndBrowser, repoRoot } from './support.mjs';

const screenshotDir = process.env.VF_SCREENSHOT_DIR || path.join(repoRoot, 'build', 'screenshots');

const started = programAndBrowser({
  outputFiles: {
    'Благодать.pro': 'presentation',
    'Великий Бог.pro': 'presentation',
    [`${'очень_длинное_название_'.repeat(4)}без_пробелов.pro`]: 'presentation',
  },
});

before(async () => {
  await fs.mkdir(screenshotDir, { recursive: true });
});

for (const width of [1180, 900, 600]) {
  test(`screenshots at ${width}px`, async () => {
    const { page, context } = await openPage(started.browser, { width, height: 860 });
    await page.goto('/');
    await page.screenshot({ path: path.join(screenshotDir, `page-${width}-closed.png`), fullPage: true });
    await page.click('.settings summary');
    await page.screenshot({ path: path.join(screenshotDir, `page-${width}-settings.png`), fullPage: true });
    await context.close();
  });
}
