// What the window shows of the form in WebKit, measured from the pixels of a snapshot: the
// number fields' spin buttons are dark like the page, and an unticked box's edge stands 3:1
// against its card. Also the page's icon in its head, and no request for one (the browser's
// requests go through a recording proxy); and where the song title is marked invalid: only
// after the refusal that is about it. The program runs without a converter script, so a run is
// refused for the script whatever the title.

import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  By, ORIGIN, contrastRatio, load, programAndWebKit, recordingProxy, rectOf, screenshot, waitFor,
} from './support.mjs';

// Every request of the browser goes through a proxy that records it.
const proxy = await recordingProxy();
const started = programAndWebKit({ converter: null }, { proxy: proxy.url });
after(() => proxy.close());

function pixel(image, x, y) {
  const at = (y * image.width + x) * 3;
  return [image.data[at], image.data[at + 1], image.data[at + 2]];
}

async function openSettings(browser) {
  await load(browser, '/');
  await browser.session.findElement(By.css('.settings summary')).click();
  await waitFor(browser, () => document.querySelector('.settings').open, 'the settings open');
  await sleep(300);
}

// Measures `box` on snapshots until two in a row agree: a machine busy with other work may give
// a snapshot from before the pop-up was drawn whole.
async function measured(browser, measure) {
  let last = null;
  for (let tries = 0; tries < 10; tries++) {
    if (tries > 0) await sleep(300);
    const now = measure(await screenshot(browser, 'webkit-window-look'));
    if (last !== null && JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}

describe('the form as WebKit draws it', () => {
  test('the number fields\' spin buttons are dark like the page', async () => {
    const { browser } = started;
    await openSettings(browser);
    for (const name of ['lines_per_slide', 'max_line_length']) {
      const field = await rectOf(browser, `input[name="${name}"]`);
      // The buttons stand at the field's right end, inside its padding.
      const area = { x: field.x + field.width - 40, y: field.y + 4, width: 36, height: field.height - 8 };
      const share = await measured(browser, (image) => {
        let light = 0;
        for (let y = area.y; y < area.y + area.height; y++) {
          for (let x = area.x; x < area.x + area.width; x++) {
            if (pixel(image, x, y).every((c) => c > 190)) light++;
          }
        }
        return Math.round((light / (area.width * area.height)) * 1000) / 1000;
      });
      assert.ok(share < 0.1, `${name}: ${(share * 100).toFixed(1)}% of the spin buttons' area is light`);
    }
  });

  test('an unticked box\'s edge stands 3:1 against its card', async () => {
    const { browser } = started;
    await openSettings(browser);
    const checked = await browser.session.executeScript(
      "return document.querySelector('input[name=\"emit_placeholder_prop\"]').checked");
    assert.equal(checked, false);
    const box = await rectOf(browser, 'input[name="emit_placeholder_prop"]');
    const margin = 3;
    const { edge, card } = await measured(browser, (image) => {
      const around = pixel(image, box.x - margin, box.y - margin);
      let best = 1;
      for (let y = box.y; y < box.y + box.height; y++) {
        for (let x = box.x; x < box.x + box.width; x++) {
          best = Math.max(best, contrastRatio(around, pixel(image, x, y)));
        }
      }
      return { edge: Math.round(best * 100) / 100, card: around };
    });
    assert.ok(edge >= 3, `the unticked box's edge is ${edge}:1 against its card ${card}`);
  });
});

describe('the page in WebKit', () => {
  test('a refusal that is not about the title leaves the field unmarked', async () => {
    const { browser } = started;
    await load(browser, '/');
    await browser.session.executeScript('document.documentElement.vfLeft = true');
    await browser.session.findElement(By.css('input[name="query"]')).sendKeys('Благодать', '\uE007');
    await waitFor(browser, () => !document.documentElement.vfLeft && document.readyState === 'complete', 'the answer', 20000);
    const state = await browser.session.executeScript(`
      const query = document.querySelector('input[name="query"]');
      const flash = document.querySelector('.flash');
      return { refusal: flash.textContent.startsWith('Не найден скрипт: '),
               invalid: query.getAttribute('aria-invalid'), refusalFocused: document.activeElement === flash };`);
    assert.deepEqual(state, { refusal: true, invalid: null, refusalFocused: true });
  });

  test('the head carries the page\'s icon as a data: address that WebKit can draw', async () => {
    const { browser } = started;
    await load(browser, '/');
    const icon = await browser.session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const links = Array.from(document.querySelectorAll('link[rel~="icon"]')).map((l) => l.getAttribute('href'));
      if (links.length !== 1) return done({ links });
      const image = new Image();
      image.onload = () => done({ links, width: image.width });
      image.onerror = () => done({ links, width: 0 });
      image.src = links[0];`);
    assert.equal(icon.links.length, 1, JSON.stringify(icon));
    assert.match(icon.links[0], /^data:image\/svg\+xml,/);
    assert.ok(icon.width > 0, 'the icon does not draw');
  });

  test('a load asks for the page alone, and no /favicon.ico', async () => {
    const { browser } = started;
    const from = proxy.requests.length;
    await load(browser, '/');
    // The next page's load, through the same proxy, is the barrier after which the first
    // page's request for its icon would have been seen.
    await load(browser, '/');
    const asked = proxy.requests.slice(from);
    assert.ok(asked.includes(`GET ${ORIGIN}/`), `the loads did not pass the proxy: ${asked.join(', ')}`);
    assert.deepEqual(asked, [`GET ${ORIGIN}/`, `GET ${ORIGIN}/`]);
  });
});
