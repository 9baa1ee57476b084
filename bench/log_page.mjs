// The page of a run with a large log, in Chromium and in WebKitGTK, against a bare page that
// holds the same text: a <pre> of <div>s of 64 KiB each. Each page is the program's own answer
// to a run whose converter writes the given number of megabytes (and one that writes past the
// bound), saved once and then loaded from a static server, so that only the engine's work is
// timed. The time of a load is the page's own: from the start of its navigation until its load
// event has run, a layout has been forced and the next frame has come (the same small script
// ends both pages). Bare page and run page are loaded in turn, a fresh page each time; the
// figures are medians.
//
//   node bench/log_page.mjs PROGRAM [--rounds N] [--sizes 1,5,20,bound] [--results FILE]
//
// PROGRAM is the built versefold-web. Run it where 127.0.0.1:5050 is free (bench/run.sh runs
// it in a network namespace of its own). With --results, its section ("## A large log in the
// engines") replaces the one in FILE (bench/results.md), or is added at its end; it is printed
// either way. LOG_PAGE_CSS, when set, is put into the run's page as a style sheet of its own,
// to try a change of the log's style against the same bare page.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { launchBrowser } from '../tests/browser/support.mjs';
import { closeWebKit, openWebKit } from '../tests/webkit/support.mjs';
import { median, writeSection } from './results_section.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const program = args[0];
const rounds = Number(option('--rounds', process.env.BENCH_ROUNDS || 5));
const sizes = option('--sizes', '1,5,20,bound').split(',');
const resultsFile = option('--results', null);
const MB = 1000 * 1000;

// ------------------------------------------------------------------ the pages

// A converter that writes `bytes` bytes of numbered Russian lines to standard output (at least
// 40 MB past the bound for "bound"), then exits with 0.
function converterScript(bytes) {
  return `#!/usr/bin/env python3
import os
line_of = lambda i: ("Строка %07d: слайд готов, строк на слайде 2, длина строки 30\\n" % i).encode()
total, i, block = ${bytes}, 0, []
written = 0
while written < total:
    b = line_of(i); i += 1
    block.append(b); written += len(b)
    if len(block) == 4096:
        os.write(1, b"".join(block)); block = []
if block: os.write(1, b"".join(block))
`;
}

async function waitForPort(port, child) {
  for (let i = 0; i < 400; i++) {
    if (child.exitCode !== null) throw new Error('the program ended before it listened');
    const ok = await new Promise((resolve) => {
      const req = http.get({ host: '127.0.0.1', port, path: '/' }, (res) => { res.resume(); resolve(true); });
      req.once('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(25);
  }
  throw new Error('the program did not listen on 5050');
}

function post(port, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port, path: '/run', method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) },
    }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve(Buffer.concat(parts)));
    });
    req.once('error', reject);
    req.end(body);
  });
}

// The program's page after a run of `bytes` bytes of output.
async function runPage(bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'log-page-'));
  const exe = path.join(dir, 'versefold-web');
  fs.copyFileSync(program, exe);
  fs.chmodSync(exe, 0o755);
  fs.writeFileSync(path.join(dir, 'versefold_propresenter_mvp.py'), converterScript(bytes));
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(exe, [], { cwd: dir, env, stdio: 'ignore' });
  try {
    await waitForPort(5050, child);
    return await post(5050, 'query=Song&output_dir=&show_log=on');
  } finally {
    child.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The script that ends both pages: the time at which the loaded page has been laid out and its
// next frame has come, in the page's own clock.
const SHOWN = '<script>addEventListener("load",function(){document.body.offsetHeight;' +
  'requestAnimationFrame(function(){setTimeout(function(){window.vfShown=performance.now();},0);});});</script>';

function withTiming(html) {
  const at = html.lastIndexOf('</body>');
  return at < 0 ? html + SHOWN : html.slice(0, at) + SHOWN + html.slice(at);
}

// The log's markup as the page holds it, without its blocks (still escaped).
function logMarkup(page) {
  const open = '<div class="logs">';
  const from = page.indexOf(open) + open.length;
  const to = page.indexOf('</div>', from);
  return page.slice(from, to).replaceAll('<p>', '').replaceAll('</p>', '');
}

// A bare page of the same text: a <pre> of <div>s of 64 KiB, each ending after a line feed.
function barePage(markup) {
  const blocks = [];
  for (let at = 0; at < markup.length;) {
    let end = markup.indexOf('\n', at + 64 * 1024);
    end = end < 0 ? markup.length : end + 1;
    blocks.push(markup.slice(at, end));
    at = end;
  }
  return '<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>log</title></head><body>' +
    `<pre>${blocks.map((b) => `<div>${b}</div>`).join('')}</pre></body></html>`;
}

// ------------------------------------------------------------------ the loads

function serve(pages) {
  const server = http.createServer((req, res) => {
    const body = pages.get(req.url.split('?')[0]);
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': body.length, 'Cache-Control': 'no-store' });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function chromiumLoad(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 860 } });
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load', timeout: 300000 });
  const shown = await page.waitForFunction(() => window.vfShown, null, { timeout: 300000, polling: 20 });
  const ms = await shown.jsonValue();
  await context.close();
  return ms;
}

async function webkitLoad(browser, url) {
  const { session } = browser;
  await session.get('about:blank');
  await session.get(url);
  const deadline = Date.now() + 300000;
  while (Date.now() < deadline) {
    const ms = await session.executeScript('return window.vfShown || null').catch(() => null);
    if (ms) return ms;
    await sleep(20);
  }
  throw new Error(`${url} was not shown within 300 s in WebKit`);
}

async function main() {
  if (!program) throw new Error('usage: node bench/log_page.mjs PROGRAM [--rounds N] [--sizes 1,5,20,bound]');
  const pages = new Map();
  const rows = [];
  for (const size of sizes) {
    const bytes = size === 'bound' ? 64 * MB : Number(size) * MB;
    const page = (await runPage(bytes)).toString('utf8');
    const markup = logMarkup(page);
    const extra = process.env.LOG_PAGE_CSS ? `<style>${process.env.LOG_PAGE_CSS}</style>` : '';
    pages.set(`/run-${size}`, Buffer.from(withTiming(page.replace('</head>', `${extra}</head>`))));
    pages.set(`/bare-${size}`, Buffer.from(withTiming(barePage(markup))));
    rows.push({ size, logBytes: Buffer.byteLength(markup), pageBytes: Buffer.byteLength(page) });
  }
  const server = await serve(pages);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const engines = [
    { name: 'Chromium', open: () => launchBrowser(), load: chromiumLoad, close: (b) => b.close() },
    { name: 'WebKitGTK', open: () => openWebKit(), load: webkitLoad, close: closeWebKit },
  ];
  for (const engine of engines) {
    const browser = await engine.open();
    try {
      await engine.load(browser, `${origin}/bare-${sizes[0]}`);  // a first load, not counted
      for (const row of rows) {
        const run = [], bare = [];
        for (let r = 0; r < rounds; r++) {
          // In turn, the first of each pair alternating.
          const order = r % 2 ? ['run', 'bare'] : ['bare', 'run'];
          for (const kind of order) {
            const ms = await engine.load(browser, `${origin}/${kind}-${row.size}`);
            (kind === 'run' ? run : bare).push(ms);
          }
        }
        row[engine.name] = { run: median(run), bare: median(bare), runs: run, bares: bare };
        process.stderr.write(`${engine.name} ${row.size}: run ${median(run).toFixed(0)} ms, bare ${median(bare).toFixed(0)} ms\n`);
      }
    } finally {
      await engine.close(browser);
    }
  }
  server.close();
  const section = report(rows);
  console.log(section);
  if (resultsFile) writeSection(resultsFile, section);
}

function report(rows) {
  const mb = (n) => `${(n / MB).toFixed(1)} MB`;
  const lines = [
    '## A large log in the engines',
    '',
    `Written by bench/log_page.mjs (bench/run.sh runs it after the table above), ${new Date().toISOString().slice(0, 10)}.`,
    '',
    `The run's page (the program's answer, saved) against a bare page of the same text (a \`<pre>\` of \`<div>\`s of 64 KiB), ` +
    `loaded in turn from a static server, ${rounds} rounds each, medians; time from navigation to the first frame after ` +
    'load with a forced layout. "bound": a converter writing 64 MB, of which the page keeps what the bound allows.',
    '',
    '| output | log in the page | Chromium: page / bare | ratio | WebKitGTK: page / bare | ratio |',
    '|---|---|---|---|---|---|',
  ];
  for (const r of rows) {
    const c = r.Chromium, w = r.WebKitGTK;
    lines.push(`| ${r.size === 'bound' ? '64 MB (bound)' : `${r.size} MB`} | ${mb(r.logBytes)} | ` +
      `${c.run.toFixed(0)} ms / ${c.bare.toFixed(0)} ms | ${(c.run / c.bare).toFixed(2)} | ` +
      `${w.run.toFixed(0)} ms / ${w.bare.toFixed(0)} ms | ${(w.run / w.bare).toFixed(2)} |`);
  }
  const by = (size) => rows.find((r) => r.size === size);
  if (by('5') && by('20')) {
    lines.push('', `20 MB against 5 MB (the run's page): Chromium ${(by('20').Chromium.run / by('5').Chromium.run).toFixed(2)}×, ` +
      `WebKitGTK ${(by('20').WebKitGTK.run / by('5').WebKitGTK.run).toFixed(2)}× (goal: within 5×; the goal for the page ` +
      'against the bare page is within 1.2×).');
  }
  return lines.join('\n') + '\n';
}

await main();
