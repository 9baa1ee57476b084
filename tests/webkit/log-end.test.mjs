// After a run whose log is long, in WebKit: the end of the log (its exit-code line) is in view
// without scrolling, from the window's minimum size (920 by 700) up.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  By, exitCodeLine, load, programAndWebKit, screenshotDisplay, setViewport, twentyFiles, waitFor,
} from './support.mjs';

const started = programAndWebKit({ converter: 'long_log_converter.py', outputFiles: twentyFiles() });

describe('the end of the log after a run in WebKit', () => {
  for (const [width, height] of [[920, 700], [1180, 700], [1180, 860]]) {
    test(`${width}x${height}: the exit code line is in view without scrolling`, async () => {
      const { browser } = started;
      await setViewport(browser, width, height);
      await load(browser, '/');
      await browser.session.executeScript('document.documentElement.vfLeft = true');
      const field = await browser.session.findElement(By.css('input[name="query"]'));
      await field.sendKeys('Благодать', '\uE007');
      await waitFor(browser, () => !document.documentElement.vfLeft && document.readyState === 'complete' &&
        /\[exit code: /.test(document.querySelector('.logs')?.textContent ?? ''), 'the answer', 20000);
      await sleep(1000);
      const where = await browser.session.executeScript(`return (${exitCodeLine})();`);
      await screenshotDisplay(browser, `webkit-log-end-${width}x${height}`);
      const seen = JSON.stringify(where);
      assert.equal(where.height, height, seen);
      assert.ok(where.line.top >= where.panel.top && where.line.bottom <= where.panel.bottom + 1,
        `the line is not shown in the panel: ${seen}`);
      assert.ok(where.line.top >= 0 && where.line.bottom <= where.height, `the line is out of view: ${seen}`);
    });
  }
});
