// How long Enter in the song field takes to reach the converter, with the page's own submission
// (the busy state, then its post) against the same page with its submit handling removed (the
// browser's plain form submission), in chromium and in WebKitGTK (MiniBrowser under Xvfb), with
// a converter that writes the moment it starts and ends at once. Rounds alternate between the
// two; medians are printed. A figure to read, not a test: nothing is asserted.
//
//   VF_PROGRAM=build/release/versefold-web tests/support/isolated.sh node bench/submit_start.mjs [--rounds N] [--results FILE]
//
// With --results, its section ("## Enter to the converter's start") replaces the one in FILE
// (bench/results.md), or is added at its end; bench/run.sh runs it so.

import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { answered, launchBrowser, markPage, openPage, startProgram } from '../tests/browser/support.mjs';
import { By, closeWebKit, load, openWebKit, waitFor } from '../tests/webkit/support.mjs';
import { median, writeSection } from './results_section.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const rounds = Number(option('--rounds', 15));
const resultsFile = option('--results', null);
// The goal: the page's submission within this many ms of a plain one, median, in each engine.
const GOAL_MS = 10;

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
  return { name, ours, plain };
}

const spread = (xs) => `${median(xs).toFixed(1)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;

function report(rows) {
  const lines = [
    "## Enter to the converter's start",
    '',
    `From the keydown of Enter in the song field to the converter's first act (it stamps the time ` +
    `and ends), with the page's own submission (the busy state drawn, then its post with fetch) ` +
    `against the same page with its submit handling removed, so that the browser submits the ` +
    `form itself. Medians of ${rounds} rounds, the two alternating, each a fresh page, after one ` +
    `of each not counted; one file is listed, so the page's question for its tag goes with each ` +
    `post. That the busy state is drawn before the answer in WebKit is checked by the tests ` +
    `(tests/webkit/busy.test.mjs).`,
    '',
    '| engine | the page\'s submission | a plain form submission | difference | goal | met |',
    '|---|---|---|---|---|---|',
  ];
  for (const { name, ours, plain } of rows) {
    const d = median(ours) - median(plain);
    lines.push(`| ${name} | ${spread(ours)} | ${spread(plain)} | ${d >= 0 ? '+' : ''}${d.toFixed(1)} ms | ` +
      `≤ +${GOAL_MS} ms | ${d <= GOAL_MS ? 'yes' : 'no'} |`);
  }
  return `${lines.join('\n')}\n`;
}

const rows = [];
try {
  const browser = await launchBrowser();
  try {
    rows.push(await measure('Chromium', (plain) => chromiumOnce(browser, plain)));
  } finally {
    await browser.close();
  }
  const webkit = await openWebKit({ width: 1180, height: 860 });
  try {
    rows.push(await measure('WebKitGTK', (plain) => webkitOnce(webkit, plain)));
  } finally {
    await closeWebKit(webkit);
  }
} finally {
  await program.stop();
}
const section = report(rows);
console.log(section);
if (resultsFile) writeSection(resultsFile, section);
