// Shared set-up of the browser tests: the real program started in a fresh folder with a
// stand-in converter, and Debian's chromium driven by playwright-core.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants as fsConstants, openSync, closeSync, readFileSync } from 'node:fs';
import fs from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PORT = 5050;
export const ORIGIN = `http://127.0.0.1:${PORT}`;
// Where screenshots for a person to look at go.
export const screenshotDir = process.env.VF_SCREENSHOT_DIR || path.join(repoRoot, 'build', 'screenshots');

async function loadPlaywright() {
  try {
    return await import('playwright-core');
  } catch (error) {
    if (error.code === 'ERR_MODULE_NOT_FOUND') {
      throw new Error(`playwright-core is not installed: run \`npm ci\` in ${repoRoot}`);
    }
    throw error;
  }
}

const { chromium } = await loadPlaywright();

// Whether `file` is there and may be run.
export function isExecutable(file) {
  try {
    accessSync(file, fsConstants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// VF_CHROMIUM when set, else the first chromium found on PATH.
export function findChromium() {
  const chosen = process.env.VF_CHROMIUM;
  if (chosen) {
    if (!isExecutable(chosen)) throw new Error(`VF_CHROMIUM=${chosen} is not an executable file`);
    return chosen;
  }
  const names = ['chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome'];
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      if (dir && isExecutable(candidate)) return candidate;
    }
  }
  throw new Error('chromium was not found on PATH: install it (apt-get install chromium) ' +
    'or set VF_CHROMIUM to its path');
}

// `options` are passed on to playwright's launch.
export function launchBrowser(options = {}) {
  return chromium.launch({
    ...options,
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A page of its own context at the given viewport. Every request the page makes is recorded;
// one for any other address than the program's is recorded as foreign and aborted.
export async function openPage(browser, { width = 1180, height = 860 } = {}) {
  const context = await browser.newContext({ baseURL: ORIGIN, viewport: { width, height } });
  const requests = [];
  const foreign = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (new URL(url).origin === ORIGIN) return route.continue();
    foreign.push(url);
    return route.abort();
  });
  // A missing element fails a step soon instead of after the default half a minute.
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  page.on('request', (request) => requests.push(`${request.method()} ${request.url()}`));
  return { page, context, requests, foreign };
}

function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

const STAND_IN_OPENER = '#!/bin/sh\n# Stands in for the desktop opener, so that no real browser opens.\nexit 0\n';

export const PORT_IN_USE =
  `port ${PORT} is in use (is versefold-web open?): close it and run the tests again`;

// Copies the built program (VF_PROGRAM) into a fresh folder with a stand-in converter beside it
// (`converter`, a file of tests/fixtures; null for none) and the given files in its output folder, starts it
// there and waits until it serves its own page (the output folder is in it). The port is fixed:
// ctest runs each file with a loopback of its own (tests/support/isolated.sh); where the system
// allows none, a program already on the port (the user's own, open) is refused at once and sent
// nothing.
// `systemPath` is what follows that folder on the program's PATH: the converter's interpreter is
// looked up there.
export async function startProgram({
  outputFiles = {}, converter = 'browser_converter.py', systemPath = process.env.PATH,
} = {}) {
  const program = process.env.VF_PROGRAM;
  if (!program) throw new Error('VF_PROGRAM must name the built versefold-web (ctest sets it)');
  if (!isExecutable(program)) throw new Error(`VF_PROGRAM=${program} is not an executable file`);
  if (await portAccepts(PORT)) throw new Error(PORT_IN_USE);

  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'vf-browser-'));
  const exe = path.join(dir, 'versefold-web');
  await fs.copyFile(program, exe);
  await fs.chmod(exe, 0o755);
  if (converter !== null) {
    const converterPath = path.join(dir, 'versefold_propresenter_mvp.py');
    await fs.copyFile(path.join(repoRoot, 'tests', 'fixtures', converter), converterPath);
    await fs.chmod(converterPath, 0o755);
  }
  await fs.mkdir(path.join(dir, 'bin'));
  for (const opener of ['xdg-open', 'open']) {
    await fs.writeFile(path.join(dir, 'bin', opener), STAND_IN_OPENER, { mode: 0o755 });
  }
  const outputDir = path.join(dir, 'output');
  await fs.mkdir(outputDir);
  for (const [name, content] of Object.entries(outputFiles)) {
    await fs.writeFile(path.join(outputDir, name), content);
  }

  // No display: the program points the (stand-in) browser at its page instead of a window.
  const env = { ...process.env, PATH: `${path.join(dir, 'bin')}${path.delimiter}${systemPath}` };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;

  const errPath = path.join(dir, 'stderr.txt');
  const errFd = openSync(errPath, 'w');
  const child = spawn(exe, [], { cwd: dir, env, stdio: ['ignore', 'ignore', errFd] });
  closeSync(errFd);
  let exited = false;
  child.once('exit', () => { exited = true; });

  const listenBy = Date.now() + 15000;
  while (!exited && Date.now() < listenBy && !(await portAccepts(PORT))) await sleep(20);
  const failure = exited || !(await portAccepts(PORT))
    ? `the program did not serve on port ${PORT}: ${readFileSync(errPath, 'utf8')}`
    : !(await servesFolder(outputDir))
      ? `the page on port ${PORT} is not that of the program started in ${dir}`
      : null;
  if (failure) {
    await stopProgram(child, dir);
    throw new Error(failure);
  }
  return { dir, outputDir, stop: () => stopProgram(child, dir) };
}

// The program (started as startProgram does, with `options`) and a browser (launched with
// `browserOptions`), for one test file: both start before its tests and stop after them. Their
// `browser` and `program` are set once the tests run.
export function programAndBrowser(options = {}, browserOptions = {}) {
  const started = { program: undefined, browser: undefined };
  before(async () => {
    started.program = await startProgram(options);
    started.browser = await launchBrowser(browserOptions);
  });
  after(async () => {
    await started.browser?.close();
    await started.program?.stop();
  });
  return started;
}

// Runs `body` with a program of its own (started with `options`) and a browser, for a test whose
// converter ends its run in a way of its own; both are stopped after it.
export async function withProgram(options, body) {
  const program = await startProgram(options);
  const browser = await launchBrowser();
  try {
    await body(browser, program);
  } finally {
    await browser.close();
    await program.stop();
  }
}

async function servesFolder(outputDir) {
  try {
    const answer = await fetch(`${ORIGIN}/`);
    return (await answer.text()).includes(`value="${outputDir}"`);
  } catch {
    return false;
  }
}

async function stopProgram(child, dir) {
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const stopped = await Promise.race([ended.then(() => true), sleep(3000).then(() => false)]);
    if (!stopped) {
      child.kill('SIGKILL');
      await ended;
    }
  }
  if (dir) {
    for (let i = 0; i < 200 && (await portAccepts(PORT)); i++) await sleep(10);
    await fs.rm(dir, { recursive: true, force: true });
  }
}

// Marks the page shown now, so that `answered` can tell it from the page that takes its place:
// the page writes its answer into the same document, so the window and the document stay.
export function markPage(page) {
  return page.evaluate(() => { document.documentElement.vfLeft = true; });
}

// Waits until the page marked by `markPage` has been replaced by the answer and its script has
// run. The wait is long: on a machine of two cores busy with the other tests, a run with its
// converter, the program and the browser took more than Playwright's ten seconds.
export function answered(page, timeout = 60000) {
  return page.waitForFunction(() => !document.documentElement.vfLeft && document.readyState === 'complete',
    null, { timeout, polling: 50 });
}

// Clicks the submit button and waits for the answering page, or for the page's own refusal of
// an empty song title; the answer of the post, for its status (null when nothing was posted).
export async function submitForm(page) {
  await markPage(page);
  let response = null;
  const onResponse = (r) => { if (r.request().method() === 'POST') response = r; };
  page.on('response', onResponse);
  try {
    await page.click('button[type="submit"]');
    await page.waitForFunction(() => (!document.documentElement.vfLeft && document.readyState === 'complete') ||
      document.getElementById('flash-refusal') !== null, null, { timeout: 60000, polling: 50 });
  } finally {
    page.off('response', onResponse);
  }
  return response;
}

// Moves the start of Tab's order to the top of the page, as when nothing had the focus: the
// page gives the song title the focus when it opens, and a test of the whole Tab order starts
// before the first control. A blur alone leaves Chromium's next Tab after the title.
export function focusFromPageStart(page) {
  return page.evaluate(() => {
    document.body.tabIndex = -1;
    document.body.focus();
    document.body.removeAttribute('tabindex');
  });
}

// True when the run route answers; a tree without it yet has no page to come back.
export function runServed(response) {
  return response !== null && response.status() !== 404 && response.status() !== 405;
}

// Fails the test, having closed `context`, unless POST /run answered with the page: a build
// without the route is a fault to be seen, never a reason to skip.
export async function expectRunServed(response, context) {
  if (runServed(response)) return;
  await context.close();
  assert.fail(`POST /run answered ${response === null ? 'nothing' : response.status()}, not the page`);
}

// A screenshot of the whole page, named `name`.png, into screenshotDir.
export async function screenshot(page, name) {
  await fs.mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`), fullPage: true });
}

// The box of an element, or null when it is not rendered.
export async function box(page, selector) {
  return page.locator(selector).first().boundingBox();
}

// Twenty files for the recent-files card, most with long names, the newest first in the card.
export function twentyFiles() {
  const files = {};
  for (let number = 1; number <= 20; number++) {
    const stem = [
      `Песня ${number}`,
      `${'Благодать удивительная, хор и оркестр '.repeat(3)}${number}`,
      `${'Благодать_удивительная_'.repeat(4)}${number}`,
    ][number % 3];
    files[`${stem}.pro`] = 'presentation'.repeat(number);
  }
  return files;
}

// Runs axe-core (the copy under node_modules) in the page; its violations, each with its
// impact and the elements it names.
export async function axeViolations(page) {
  await page.addScriptTag({ path: path.join(repoRoot, 'node_modules', 'axe-core', 'axe.min.js') });
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return results.violations.map((v) => ({
    id: v.id, impact: v.impact, nodes: v.nodes.map((node) => node.target.join(' ')),
  }));
}

// The WCAG contrast ratio of two colours given as [r, g, b] in 0..255.
export function contrastRatio(a, b) {
  const luminance = ([r, g, b]) => {
    const channel = (c) => {
      const s = c / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The page reports its state on the console, five times a second, and the test reads the
// reports: what the page went through is seen without asking it at the right moment. A report holds whether the submit button is disabled, the form's
// aria-busy and the log panel's text, and with `extra` (the source of an expression evaluated in
// the page, giving an object) its fields too.
export async function watchState(page, extra = null) {
  const reports = [];
  page.on('console', (message) => {
    if (message.text().startsWith('state ')) reports.push(JSON.parse(message.text().slice(6)));
  });
  await page.evaluate((extraSource) => {
    const more = extraSource ? new Function(`return (${extraSource});`) : () => ({});
    const report = () => console.log(`state ${JSON.stringify({
      disabled: document.querySelector('button[type="submit"]').disabled,
      busy: document.querySelector('form').getAttribute('aria-busy'),
      log: document.querySelector('.logs')?.textContent ?? null,
      ...more(),
    })}`);
    report();
    setInterval(report, 200);
  }, extra);
  return {
    latest: () => reports[reports.length - 1],
    // The first report after now that `predicate` holds for.
    async next(predicate, what) {
      const from = reports.length;
      for (let i = 0; i < 100; i++) {
        const found = reports.slice(from).find(predicate);
        if (found) return found;
        await sleep(100);
      }
      throw new Error(`no report ${what}; last: ${JSON.stringify(reports[reports.length - 1])}`);
    },
  };
}

// What the page says when it stops waiting for a run's answer.
export const RUN_GOES_ON = 'Страница больше не ждёт ответа, но конвертер продолжает работу: когда он ' +
  'закончит, его файл будет в списке «Последние файлы» (нажмите «Сбросить», чтобы обновить ' +
  'страницу). Лог этого запуска здесь не появится.';

// Pixels of an image (a PNG buffer) as RGBA, decoded by the browser in `decoder`, a page.
export async function decodePng(decoder, png) {
  return decoder.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [image.width, image.height];
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return Array.from(context.getImageData(0, 0, image.width, image.height).data);
  }, png.toString('base64'));
}

// Run in the page after a run: where the exit-code line of the log stands, its box, the log
// panel's box and the window's height, in the viewport's pixels.
export function exitCodeLine() {
  const panel = document.querySelector('.logs');
  // The last text of the log, in its last paragraph.
  const texts = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
  let text = null;
  while (texts.nextNode()) text = texts.currentNode;
  const at = text.data.lastIndexOf('[exit code: ');
  const range = document.createRange();
  range.setStart(text, at);
  range.setEnd(text, text.data.length);
  const line = range.getBoundingClientRect();
  const box = panel.getBoundingClientRect();
  return { line: { top: line.top, bottom: line.bottom }, panel: { top: box.top, bottom: box.bottom },
    height: window.innerHeight };
}

// Run in the page after a load: the time from its first byte to the frame after its load, with
// the layout of its log that the load leaves, in the page's own clock (a promise of it).
export function shownTime() {
  return new Promise((resolve) => {
    const nav = performance.getEntriesByType('navigation')[0];
    const from = performance.now();
    document.querySelector('.logs').scrollHeight;
    requestAnimationFrame(() => setTimeout(() => {
      resolve(nav.loadEventEnd - nav.responseStart + performance.now() - from);
    }, 0));
  });
}
