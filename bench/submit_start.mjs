// How long Enter in the song field takes to reach the converter, with the page's own submission
// (the busy state, then its post) against the same page with its submit handling removed (the
// browser's plain form submission), in chromium and in WebKitGTK (MiniBrowser under Xvfb), with
// a converter that writes the moment it starts and ends at once. Rounds alternate between the
// two; medians are printed. A figure to read, not a test: nothing is asserted.
// Usage: VF_PROGRAM=build/ci/versefold-web tests/support/isolated.sh node bench/submit_start.mjs [ROUNDS]

import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { answered, launchBrowser, markPage, openPage, startProgram } from '../tests/browser/support.mjs';
import { By, closeWebKit, load, openWebKit, waitFor } from '../tests/webkit/support.mjs';

const rounds = Number(process.argv[2] || 15);

// Run in the page: the moment of Enter, kept across a navigation, and for the plain case a
// listener that keeps the page's submit handler from running (the browser's own submission
// goes on).
const PREPARE = `
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') sessionStorage.setItem('enterAt', String(Date.now()));
  }, true);
  if (arguments[0]) window.addEventListener('submit', (event) => event.stopImmediatePropagation(), true);`;

// One listed file, so that the page's question for the newest file's tag goes with each post.
const program = await startProgram({ converter: '../../bench/converters/stamps_start.py',
  outputFiles: { 'Благодать.pro': 'presentation' } });
const stamp = path.join(program.dir, 'started');

// The converter's start less the moment of Enter, in ms; the stamp is taken away for the next.
async function reached(enterAt) {
  for (let i = 0; i < 2000 && !existsSync(stamp); i++) await sleep(5);
  const at = Number(readFileSync(stamp, 'utf8'));
  rmSync(stamp);
  return at - Number(enterAt);
}

async function chromiumOnce(browser, plain) {
  const { page, context } = await openPage(browser);
  await page.goto('/');
  await page.evaluate(new Function(PREPARE), plain);
  await page.fill('input[name="query"]', 'Благодать');
  await markPage(page);
  const answer = plain ? page.waitForNavigation({ waitUntil: 'load' }) : answered(page);
  await page.press('input[name="query"]', 'Enter');
  await answer;
  const ms = await reached(await page.evaluate(() => sessionStorage.getItem('enterAt')));
  await context.close();
  return ms;
}

async function webkitOnce(webkit, plain) {
  const { session } = webkit;
  await load(webkit, '/');
  await session.executeScript(PREPARE, plain);
  const field = await session.findElement(By.css('input[name="query"]'));
  await field.sendKeys('Благодать');
  await session.executeScript('document.documentElement.vfLeft = true');
  await field.sendKeys('\uE007');
  await waitFor(webkit, () => !document.documentElement.vfLeft && document.readyState === 'complete' &&
    document.getElementById('run-outcome') !== null, 'the answer', 30000);
  return reached(await session.executeScript("return sessionStorage.getItem('enterAt')"));
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function measure(name, once) {
  await once(false);
  await once(true);
  const ours = [];
  const plain = [];
  for (let round = 0; round < rounds; round++) {
    if (round % 2 === 0) {
      ours.push(await once(false));
      plain.push(await once(true));
    } else {
      plain.push(await once(true));
      ours.push(await once(false));
    }
  }
  const a = median(ours);
  const b = median(plain);
  console.log(`Enter to the converter's start, ${name}, median of ${rounds} alternating rounds:`);
  console.log(`  the page's submission ${a.toFixed(1)} ms, a plain form submission ${b.toFixed(1)} ms, ` +
    `difference ${(a - b).toFixed(1)} ms`);
  console.log(`  ours:  ${ours.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`  plain: ${plain.map((v) => v.toFixed(0)).join(' ')}`);
}

try {
  const browser = await launchBrowser();
  try {
    await measure('chromium', (plain) => chromiumOnce(browser, plain));
  } finally {
    await browser.close();
  }
  const webkit = await openWebKit({ width: 1180, height: 860 });
  try {
    await measure('WebKitGTK', (plain) => webkitOnce(webkit, plain));
  } finally {
    await closeWebKit(webkit);
  }
} finally {
  await program.stop();
}
