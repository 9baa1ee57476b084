// Screenshots of the page at the window's width and at two narrower ones, with the settings
// panel closed and open, for a person to look at.

import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage, repoRoot, startProgram } from './support.mjs';

const screenshotDir = process.env.VF_SCREENSHOT_DIR || path.join(repoRoot, 'build', 'screenshots');

let program;
let browser;

before(async () => {
  program = await startProgram({
    outputFiles: {
      'Благодать.pro': 'presentation',
      'Великий Бог.pro': 'presentation',
      [`${'очень_длинное_название_'.repeat(4)}без_пробелов.pro`]: 'presentation',
    },
  });
  browser = await launchBrowser();
  await fs.mkdir(screenshotDir, { recursive: true });
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

for (const width of [1180, 900, 600]) {
  test(`screenshots at ${width}px`, async () => {
    const { page, context } = await openPage(browser, { width, height: 860 });
    await page.goto('/');
    await page.screenshot({ path: path.join(screenshotDir, `page-${width}-closed.png`), fullPage: true });
    await page.click('.settings summary');
    await page.screenshot({ path: path.join(screenshotDir, `page-${width}-settings.png`), fullPage: true });
    await context.close();
  });
}
