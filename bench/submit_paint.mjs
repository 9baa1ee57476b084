// How long a run takes the user to see, from Enter in the song field to the first paint of the
// answer, with the page's own submission (busy state first, then the post) against a plain form
// submission of the same page (the page's submit handler kept from running), in chromium, with a
// converter that ends at once. Rounds alternate between the two; medians are printed. A figure
// to read, not a test: nothing is asserted.
// Usage: VF_PROGRAM=build/release/versefold-web node bench/submit_paint.mjs [ROUNDS]

import { launchBrowser, openPage, startProgram } from '../tests/browser/support.mjs';

const rounds = Number(process.argv[2] || 15);

// Run in the page before its own script: the moment of each Enter, kept across the navigation,
// and, for the plain case, a listener that stops the page's submit handler (the browser's own
// submission goes on).
function prepare({ plain }) {
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') sessionStorage.setItem('enterAt', String(performance.timeOrigin + performance.now()));
  }, true);
  if (plain) window.addEventListener('submit', (event) => event.stopImmediatePropagation(), true);
}

async function once(browser, plain) {
  const { page, context } = await openPage(browser);
  await context.addInitScript(prepare, { plain });
  await page.goto('/');
  await page.fill('input[name="query"]', 'Благодать');
  const answer = page.waitForNavigation({ waitUntil: 'load' });
  await page.press('input[name="query"]', 'Enter');
  await answer;
  const ms = await page.evaluate(async () => {
    for (let i = 0; i < 100; i++) {
      const paint = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
      if (paint) return performance.timeOrigin + paint.startTime - Number(sessionStorage.getItem('enterAt'));
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return NaN;
  });
  await context.close();
  return ms;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const program = await startProgram({ converter: 'browser_converter.py' });
const browser = await launchBrowser();
try {
  await once(browser, false);
  await once(browser, true);
  const ours = [];
  const plain = [];
  for (let round = 0; round < rounds; round++) {
    if (round % 2 === 0) {
      ours.push(await once(browser, false));
      plain.push(await once(browser, true));
    } else {
      plain.push(await once(browser, true));
      ours.push(await once(browser, false));
    }
  }
  const a = median(ours);
  const b = median(plain);
  console.log(`Enter to the answer's first paint, chromium, median of ${rounds} alternating rounds:`);
  console.log(`  the page's submission ${a.toFixed(1)} ms, a plain form submission ${b.toFixed(1)} ms, ` +
    `difference ${(a - b).toFixed(1)} ms, ratio ${(a / b).toFixed(3)}`);
  console.log(`  ours:  ${ours.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`  plain: ${plain.map((v) => v.toFixed(0)).join(' ')}`);
} finally {
  await browser.close();
  await program.stop();
}
