// The form's controls as Chromium draws them on the dark page, measured from the pixels of a
// screenshot: an unticked box's edge stands out from its card, and the number fields' spin
// buttons are dark. Also what the page carries in its head (its icon) and where the song title
// is marked invalid: only after the refusal that is about it. The program runs without a
// converter script, so a run is refused for the script whatever the title.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  ORIGIN, contrastRatio, decodePng, openPage, programAndBrowser, submitForm,
} from './support.mjs';

const started = programAndBrowser({ converter: null });

// The [r, g, b] of pixel (x, y) of RGBA pixels `width` wide.
function pixel(pixels, width, x, y) {
  const at = (y * width + x) * 4;
  return pixels.slice(at, at + 3);
}

async function openSettings(page) {
  await page.goto('/');
  await page.click('.settings summary');
}

describe('controls on the dark page', () => {
  test('an unticked box\'s edge stands 3:1 against its card', async (t) => {
    const { page, context } = await openPage(started.browser);
    await openSettings(page);
    const box = await page.locator('input[name="emit_placeholder_prop"]').boundingBox();
    assert.equal(await page.isChecked('input[name="emit_placeholder_prop"]'), false);
    const margin = 3;
    const clip = { x: Math.floor(box.x) - margin, y: Math.floor(box.y) - margin,
      width: Math.ceil(box.width) + 2 * margin, height: Math.ceil(box.height) + 2 * margin };
    const pixels = await decodePng(page, await page.screenshot({ clip }));
    const card = pixel(pixels, clip.width, 0, 0);
    let edge = 1;
    for (let y = margin; y < clip.height - margin; y++) {
      for (let x = margin; x < clip.width - margin; x++) {
        edge = Math.max(edge, contrastRatio(card, pixel(pixels, clip.width, x, y)));
      }
    }
    t.diagnostic(`edge ${edge.toFixed(2)}:1 against ${card}`);
    assert.ok(edge >= 3, `the unticked box's edge is ${edge.toFixed(2)}:1 against its card ${card}`);
    await context.close();
  });

  test('the number fields\' spin buttons are drawn dark', async (t) => {
    const { page, context } = await openPage(started.browser);
    await openSettings(page);
    for (const name of ['lines_per_slide', 'max_line_length']) {
      const field = await page.locator(`input[name="${name}"]`).boundingBox();
      // Chromium draws the buttons while the pointer is over the field.
      await page.mouse.move(field.x + field.width - 20, field.y + field.height / 2);
      const clip = { x: Math.round(field.x + field.width - 40), y: Math.round(field.y + 4),
        width: 36, height: Math.round(field.height - 8) };
      const pixels = await decodePng(page, await page.screenshot({ clip }));
      let light = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i] > 190 && pixels[i + 1] > 190 && pixels[i + 2] > 190) light++;
      }
      const share = light / (clip.width * clip.height);
      t.diagnostic(`${name}: ${(share * 100).toFixed(1)}% light pixels`);
      assert.ok(share < 0.1, `${name}: ${(share * 100).toFixed(1)}% of the spin buttons' area is light`);
    }
    await context.close();
  });
});

describe('the select\'s options', () => {
  // The open list of a select is drawn by the system; the page gives its options their own dark
  // face, or they would stand light text on a light menu.
  test('the options have a dark face of their own, their text 4.5:1 against it', async () => {
    const { page, context } = await openPage(started.browser);
    await openSettings(page);
    const looks = await page.$$eval('select[name="selection_mode"] option', (options) => options.map((o) => {
      const style = getComputedStyle(o);
      return { background: style.backgroundColor, colour: style.color };
    }));
    assert.equal(looks.length, 2);
    for (const { background, colour } of looks) {
      const [r, g, b, a = 1] = background.match(/[\d.]+/g).map(Number);
      assert.equal(a, 1, `the option's face ${background} is not opaque`);
      assert.ok(r + g + b < 200, `the option's face ${background} is not dark`);
      const text = colour.match(/\d+/g).slice(0, 3).map(Number);
      assert.ok(contrastRatio([r, g, b], text) >= 4.5, `${colour} on ${background}`);
    }
    await context.close();
  });
});

describe('the song title marked invalid', () => {
  test('a refusal that is not about the title leaves the field unmarked and focuses the refusal', async () => {
    const { page, context } = await openPage(started.browser);
    await page.goto('/');
    await page.fill('input[name="query"]', 'Благодать');
    await submitForm(page);
    const state = await page.evaluate(() => {
      const query = document.querySelector('input[name="query"]');
      const flash = document.querySelector('.flash');
      return { refusal: flash.textContent.startsWith('Не найден скрипт: '),
        invalid: query.getAttribute('aria-invalid'), refusalFocused: document.activeElement === flash };
    });
    assert.deepEqual(state, { refusal: true, invalid: null, refusalFocused: true });
    await context.close();
  });
});

describe('the page\'s icon', () => {
  test('the head carries the icon as a data: address, and no icon is asked for', async () => {
    const { page, context, requests } = await openPage(started.browser);
    await page.goto('/');
    const icons = await page.$$eval('link[rel~="icon"]', (all) => all.map((l) => l.getAttribute('href')));
    assert.equal(icons.length, 1, JSON.stringify(icons));
    assert.match(icons[0], /^data:image\/svg\+xml,/);
    // The icon is an image the browser can draw.
    const drawn = await page.evaluate(async (href) => {
      const image = new Image();
      image.src = href;
      await image.decode();
      return image.width > 0;
    }, icons[0]);
    assert.equal(drawn, true);
    // A further request answered is the barrier after which a request for the icon would show.
    await page.goto('/');
    assert.deepEqual(requests.filter((line) => line.includes('favicon')), []);
    assert.ok(requests.every((line) => line.includes(ORIGIN)), requests.join('\n'));
    await context.close();
  });
});
