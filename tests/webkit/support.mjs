// Shared set-up of the page's tests in WebKit: the real program (started as the browser tests
// start it), an X server of its own (Xvfb) with openbox, and WebKitGTK's MiniBrowser driven by Debian's
// WebKitWebDriver through selenium-webdriver. What the user sees is read from the X server's
// pixels: a snapshot of the page through the driver shows what the page holds, not what the
// window has drawn.

import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import { readdirSync } from 'node:fs';
import fs from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import { after, before } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { ORIGIN, isExecutable, screenshotDir, startProgram } from '../browser/support.mjs';

export { ORIGIN, RUN_GOES_ON, contrastRatio, exitCodeLine, shownTime, twentyFiles } from '../browser/support.mjs';

async function loadSelenium() {
  try {
    return await import('selenium-webdriver');
  } catch (error) {
    if (error.code === 'ERR_MODULE_NOT_FOUND') {
      throw new Error('selenium-webdriver is not installed: run `npm ci` in the source folder');
    }
    throw error;
  }
}

export const { Builder, By, Key } = await loadSelenium();

// VF_MINIBROWSER when set, else the MiniBrowser that libwebkit2gtk-4.1 ships.
export function findMiniBrowser() {
  if (process.env.VF_MINIBROWSER) return process.env.VF_MINIBROWSER;
  for (const lib of ['/usr/lib', '/usr/libexec']) {
    let entries = [];
    try {
      entries = readdirSync(lib);
    } catch {
      continue;
    }
    for (const dir of ['', ...entries]) {
      const candidate = path.join(lib, dir, 'webkit2gtk-4.1', 'MiniBrowser');
      if (isExecutable(candidate)) return candidate;
    }
  }
  throw new Error('MiniBrowser was not found: install libwebkit2gtk-4.1-0, or set VF_MINIBROWSER');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts Xvfb on a display it picks itself (-displayfd); its number, as ":N", and the process.
// Two servers started at once can pick the same number, and the one that loses the display's
// lock ends with 1 before it names one: that one is started again.
async function startXvfb() {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startXvfbOnce();
    } catch (error) {
      if (attempt === 5 || !/^Xvfb ended with/.test(error.message)) throw error;
    }
  }
}

async function startXvfbOnce() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp',
    '-noreset'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let said = '';
  xvfb.stderr.on('data', (chunk) => { said = (said + chunk).slice(-400); });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', (code) => {
      const last = said.trim().split('\n').filter((line) => line.trim()).slice(-2).join(' / ');
      reject(new Error(`Xvfb ended with ${code}${last ? `: ${last}` : ''}`));
    });
    xvfb.once('error', reject);
  });
  return { display: `:${number}`, process: xvfb };
}

async function startDriver(display) {
  const port = await freePort();
  // A process group of its own, so that its MiniBrowser ends with it.
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`],
    { stdio: 'ignore', env: { ...process.env, DISPLAY: display }, detached: true });
  for (let i = 0; i < 200; i++) {
    const open = await new Promise((resolve) => {
      const socket = net.connect({ host: '127.0.0.1', port });
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return { port, process: driverProcess };
    if (driverProcess.exitCode !== null) break;
    await sleep(50);
  }
  endGroup(driverProcess, 'SIGKILL');
  throw new Error('WebKitWebDriver did not listen: install webkit2gtk-driver');
}

// What this process started, ended with it also when it is stopped from outside (a time limit).
const children = new Set();
function endGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    child.kill(signal);
  }
}
function endChildren() {
  for (const child of children) endGroup(child, 'SIGKILL');
}
process.once('exit', endChildren);
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.once(signal, () => {
    endChildren();
    process.exit(1);
  });
}

// A MiniBrowser session on its own display, its viewport 1180 wide (or `width`). Page loads do
// not wait for their answer (the tests wait for what they need), so the driver stays free while
// a post is under way. With `proxy` (an http:// address) every request goes through it.
export async function openWebKit({ width = 1180, height = 860, proxy = null } = {}) {
  const x = await startXvfb();
  let driverProcess;
  try {
    children.add(x.process);
    // A window manager, as on a desktop: without one WebKit may take its window for hidden and
    // stop drawing it between snapshots.
    const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: { ...process.env, DISPLAY: x.display } });
    children.add(wm);
    x.wm = wm;
    await sleep(500);
    const driver = await startDriver(x.display);
    driverProcess = driver.process;
    children.add(driverProcess);
    const session = await new Builder()
      .usingServer(`http://127.0.0.1:${driver.port}`)
      .withCapabilities({
        browserName: 'MiniBrowser',
        pageLoadStrategy: 'none',
        'webkitgtk:browserOptions': {
          binary: findMiniBrowser(),
          args: ['--automation', ...(proxy ? [`--proxy=${proxy}`] : [])],
        },
      })
      .build();
    await session.manage().setTimeouts({ script: 30000 });
    const browser = { session, display: x.display, xvfb: x.process, wm: x.wm, driverProcess };
    await setViewport(browser, width, height);
    return browser;
  } catch (error) {
    if (driverProcess) endGroup(driverProcess, 'SIGKILL');
    x.wm?.kill('SIGKILL');
    x.process.kill('SIGKILL');
    throw error;
  }
}

export async function closeWebKit(browser) {
  if (!browser) return;
  try {
    await browser.session.quit();
  } catch {
    // The session may have ended with its browser.
  }
  endGroup(browser.driverProcess, 'SIGTERM');
  browser.wm.kill('SIGTERM');
  browser.xvfb.kill('SIGTERM');
  children.delete(browser.wm);
  children.delete(browser.driverProcess);
  children.delete(browser.xvfb);
}

// Sizes the window so that the page's viewport is `width` by `height`.
export async function setViewport(browser, width, height) {
  const { session } = browser;
  for (let i = 0; i < 3; i++) {
    const [iw, ih, ow, oh] = await session.executeScript(
      'return [innerWidth, innerHeight, outerWidth, outerHeight]');
    if (iw === width && ih === height) return;
    await session.manage().window().setRect({ x: 0, y: 0, width: width + ow - iw, height: height + oh - ih });
    await sleep(300);
  }
}

// The program and a WebKit session for one test file: both start before its tests and end after
// them.
export function programAndWebKit(options = {}, browserOptions = {}) {
  const started = { program: undefined, browser: undefined };
  before(async () => {
    started.program = await startProgram(options);
    started.browser = await openWebKit(browserOptions);
  });
  after(async () => {
    await closeWebKit(started.browser);
    await started.program?.stop();
  });
  return started;
}

// Loads `address` (a path on the program's origin) and waits until the page has run its script.
export async function load(browser, address) {
  // The page shown before is marked, so that its end can be told from the new one's load.
  await browser.session.executeScript('document.documentElement.vfLeft = true').catch(() => {});
  await browser.session.get(new URL(address, ORIGIN).href);
  await waitFor(browser, () => !document.documentElement.vfLeft && document.readyState === 'complete' && !!document.querySelector('form'),
    `${address} loaded`);
}

// How long a call of waitFor's may go unanswered before it is left for the next one.
const UNANSWERED_AFTER = 3000;

// Waits until `predicate` (a function run in the page) is true; its value.
export async function waitFor(browser, predicate, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    // A call that reaches a page as it goes into the back-forward cache (just after Back, or a
    // navigation a script started) is never answered by WebKitWebDriver, while the next call
    // reaches the page shown then: a call unanswered for a few seconds is left and the wait goes
    // on. Calls that are never answered at all (a page frozen under them) fail the wait by its
    // deadline instead of holding the test until the suite's time limit.
    const left = Math.min(Math.max(deadline - Date.now(), 1000), UNANSWERED_AFTER);
    let unanswered;
    const call = browser.session.executeScript(`return (${predicate})()`);
    const silence = new Promise((resolve) => { unanswered = setTimeout(resolve, left, 'unanswered'); });
    try {
      last = await Promise.race([call, silence]);
      if (last === 'unanswered') {
        call.catch(() => {});
        last = `WebKitWebDriver did not answer within ${left} ms`;
        continue;
      }
      if (last) return last;
    } catch (error) {
      last = error.message;
    } finally {
      clearTimeout(unanswered);
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}; last: ${last}`);
}

// The element's box in the viewport, in CSS pixels (the display's scale is 1).
export function rectOf(browser, selector) {
  return browser.session.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };`,
    selector);
}

// The viewport's place on the display: the window's place and the height of its tool bar.
export async function viewportOnScreen(browser) {
  const [sx, sy, ow, oh, iw, ih] = await browser.session.executeScript(
    'return [screenX, screenY, outerWidth, outerHeight, innerWidth, innerHeight]');
  return { x: sx + (ow - iw), y: sy + (oh - ih), width: iw, height: ih };
}

// What the display shows now, as { width, height, data } with three bytes a pixel.
export function grabDisplay(browser) {
  const png = execFileSync('import', ['-window', 'root', 'png:-'],
    { env: { ...process.env, DISPLAY: browser.display }, maxBuffer: 64 << 20 });
  return decodePng(png);
}

// What the display shows now in `box`, three bytes a pixel, row after row.
export function grabBox(browser, { x, y, width, height }) {
  return execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '-depth', '8', 'rgb:-'],
    { env: { ...process.env, DISPLAY: browser.display }, maxBuffer: 64 << 20 });
}

// A PNG as { width, height, data } with three bytes a pixel (through ImageMagick).
export function decodePng(png) {
  const size = execFileSync('convert', ['png:-', '-format', '%w %h', 'info:'], { input: png })
    .toString().trim().split(' ').map(Number);
  const data = execFileSync('convert', ['png:-', '-depth', '8', 'rgb:-'], { input: png, maxBuffer: 64 << 20 });
  return { width: size[0], height: size[1], data };
}

// The bytes of a box of an image, row after row.
export function crop(image, { x, y, width, height }) {
  const rows = [];
  for (let row = y; row < y + height; row++) {
    const start = (row * image.width + x) * 3;
    rows.push(image.data.subarray(start, start + width * 3));
  }
  return Buffer.concat(rows);
}

// The page as the driver sees it, as an image; also written to screenshotDir as `name`.png.
export async function screenshot(browser, name) {
  const png = Buffer.from(await browser.session.takeScreenshot(), 'base64');
  if (name) {
    await fs.mkdir(screenshotDir, { recursive: true });
    await fs.writeFile(path.join(screenshotDir, `${name}.png`), png);
  }
  return decodePng(png);
}

// The display as the user sees it, written to screenshotDir as `name`.png.
export async function screenshotDisplay(browser, name) {
  await fs.mkdir(screenshotDir, { recursive: true });
  execFileSync('import', ['-window', 'root', path.join(screenshotDir, `${name}.png`)],
    { env: { ...process.env, DISPLAY: browser.display } });
}

// Presses keys on the display as a keyboard would (the focused element of the browser gets them).
export function pressKeys(browser, ...keys) {
  return browser.session.actions({ async: true }).sendKeys(...keys).perform();
}

// A proxy on a free loopback port that passes every request on to the program and records it,
// as "METHOD address", in `requests`: what the browser asks for, the requests that no page
// script sees (its icon) among them. `url` is its address, for openWebKit's `proxy`.
export async function recordingProxy() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    const target = new URL(request.url, ORIGIN);
    const onward = http.request({
      host: '127.0.0.1', port: Number(new URL(ORIGIN).port), method: request.method,
      path: target.pathname + target.search, headers: request.headers,
    }, (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    onward.once('error', () => response.destroy());
    request.pipe(onward);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
