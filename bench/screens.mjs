// Measures the program's start and its cashier and products screens on a seeded data folder: in
// the real window (a test build's talvorin-pos; memory is the proportional set size of the host
// and WebKit's processes) and in Chromium against pos-serve (memory is the page's JS heap).
// Usage: node bench/screens.mjs <data folder> [build folder]. Needs a display for the window.
// BENCH_SCREENS=start,sales,products,chromium picks what to measure (all by default).
// Prints one line per figure; never fails on a slow figure, only when a screen does not work.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dataHome = path.resolve(process.argv[2] ?? '');
const buildDir = path.resolve(process.argv[3] ?? process.env.POS_BUILD_DIR ?? path.join(root, 'build-test'));
if (!process.argv[2]) {
  console.error('usage: node bench/screens.mjs <data folder> [build folder]');
  process.exit(2);
}

// ------------------------------------------------------------------ in the page

// Runs inside the page (window probe or Chromium): signs in with 1111, opens one screen, types
// three keys that each change the first item, then scrolls the list to its last product.
// `screen` is "sales" or "products"; with "start" it only waits for the sign-in screen.
const pageScript = (screen) => `
const until = async (fn, what, timeout = 120000) => {
  const t0 = performance.now();
  for (;;) {
    const v = fn();
    if (v) return v;
    if (performance.now() - t0 > timeout) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 1));
  }
};
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
const out = {};
await until(() => document.querySelector('.pin-login'), 'the sign-in screen');
out.firstScreenAt = performance.timeOrigin + performance.now();
const screen = ${JSON.stringify(screen)};
if (screen === 'start') return out;
for (const key of '1111') {
  window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  await frame();
}
await until(() => document.querySelector('.app-shell'), 'the main shell');
const sel = screen === 'sales'
  ? { nav: 'sales', item: '[data-testid="product-card"]', id: 'data-product-id', search: '#sales-search', scroll: '[data-testid="product-grid"]' }
  : { nav: 'products', item: '[data-testid="product-row"]', id: 'data-id', search: '[data-testid="product-search"]', scroll: '[data-testid="products-scroll"]' };
const firstId = () => document.querySelector(sel.item)?.getAttribute(sel.id) ?? null;
let t0 = performance.now();
document.querySelector('[data-tour-id="nav-' + sel.nav + '"]').click();
await until(() => firstId(), 'the first item');
await frame();
out.openMs = performance.now() - t0;
const input = document.querySelector(sel.search);
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
const type = (text) => { setValue.call(input, text); input.dispatchEvent(new Event('input', { bubbles: true })); };
out.keystrokeMs = [];
let text = '';
for (const ch of '777') {
  const before = firstId();
  text += ch;
  t0 = performance.now();
  type(text);
  await until(() => firstId() && firstId() !== before, 'the answer to ' + text);
  await frame();
  out.keystrokeMs.push(performance.now() - t0);
}
const top = firstId();
type('');
await until(() => firstId() && firstId() !== top, 'the whole list again');
// Scroll to the end: a few screens a frame, until the last product (the lowest id) shows.
const scroller = document.querySelector(sel.scroll);
const gaps = [];
let last = await frame();
t0 = last;
let reached = false;
while (performance.now() - t0 < 90000) {
  scroller.scrollBy(0, scroller.clientHeight * 3);
  const now = await frame();
  gaps.push(now - last);
  last = now;
  const ids = [...document.querySelectorAll(sel.item)].map((e) => Number(e.getAttribute(sel.id)));
  if (ids.includes(1)) { reached = true; break; }
}
out.scroll = { reachedEnd: reached, ms: performance.now() - t0, frames: gaps.length,
  longestFrameMs: Math.max(...gaps), meanFrameMs: gaps.reduce((a, b) => a + b, 0) / gaps.length,
  drawn: document.querySelectorAll(sel.item).length };
return out;
`;

// ------------------------------------------------------------------ memory of a process tree

function childrenOf(pid) {
  const kids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) kids.push(Number(name));
    } catch {
      /* gone */
    }
  }
  return kids;
}

/** Proportional set size, in MB, of a process and all its descendants. */
function treePssMb(pid) {
  let kb = 0;
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) kb += Number(m[1]);
    } catch {
      /* gone */
    }
    todo.push(...childrenOf(p));
  }
  return kb / 1024;
}

// ------------------------------------------------------------------ the real window

function runWindow(screen) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const child = spawn(path.join(buildDir, 'talvorin-pos'), [], {
      env: { ...process.env, XDG_DATA_HOME: dataHome, POS_TEST_PROBE: pageScript(screen) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let peak = 0;
    const sampler = setInterval(() => (peak = Math.max(peak, treePssMb(child.pid))), 200);
    let out = '';
    let err = '';
    const timer = setTimeout(() => finish(new Error(`no answer from the window; ${err.slice(-500)}`)), 300_000);
    const finish = (error, value) => {
      clearTimeout(timer);
      clearInterval(sampler);
      child.kill('SIGTERM');
      if (error) reject(error);
      else resolve(value);
    };
    child.stderr.on('data', (d) => (err += d));
    child.stdout.on('data', (d) => {
      out += d;
      const failed = /^POS_TEST_PROBE_ERROR (.*)$/m.exec(out);
      if (failed) return finish(new Error(failed[1]));
      const m = /^POS_TEST_PROBE (.*)$/m.exec(out);
      if (!m) return;
      const value = JSON.parse(m[1]);
      // Let the page settle, then take the memory as it stands.
      setTimeout(() => {
        const settled = treePssMb(child.pid);
        finish(null, { ...value, firstScreenMs: value.firstScreenAt - started, pssMb: settled, peakPssMb: Math.max(peak, settled) });
      }, 1000);
    });
    child.on('exit', (code) => finish(new Error(`the window closed with ${code}; ${err.slice(-500)}`)));
  });
}

// ------------------------------------------------------------------ Chromium against pos-serve

function startServe() {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(buildDir, 'pos-serve'), [], {
      env: { ...process.env, XDG_DATA_HOME: dataHome },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^POS_URL=(\S+)$/m.exec(out);
      if (m) resolve({ child, url: m[1] });
    });
    child.on('exit', (code) => reject(new Error(`pos-serve exited with ${code}`)));
  });
}

async function runChromium(browser, url, screen) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  let peak = 0;
  const heap = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return (metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0) / 1024 / 1024;
  };
  const sampler = setInterval(() => void heap().then((mb) => (peak = Math.max(peak, mb))).catch(() => {}), 200);
  try {
    await page.goto(url);
    const value = await page.evaluate(`(async () => { ${pageScript(screen)} })()`);
    const now = await heap();
    return { ...value, heapMb: now, peakHeapMb: Math.max(peak, now) };
  } finally {
    clearInterval(sampler);
    await context.close();
  }
}

// ------------------------------------------------------------------ report

const f = (n) => (typeof n === 'number' ? n.toFixed(1) : String(n));
function report(where, screen, r) {
  const memory = where === 'window' ? `memory ${f(r.pssMb)} MB (peak ${f(r.peakPssMb)} MB)` : `JS heap ${f(r.heapMb)} MB (peak ${f(r.peakHeapMb)} MB)`;
  if (screen === 'start') {
    console.log(`${where}: first screen ${where === 'window' ? `${f(r.firstScreenMs)} ms after launch, ` : ''}${memory}`);
    return;
  }
  const s = r.scroll;
  console.log(
    `${where} ${screen}: open ${f(r.openMs)} ms; keystrokes ${r.keystrokeMs.map(f).join(' / ')} ms; ` +
      `scroll to the end ${s.reachedEnd ? 'reached' : 'NOT reached'} in ${f(s.ms)} ms, ${s.frames} frames, ` +
      `longest frame ${f(s.longestFrameMs)} ms, mean ${f(s.meanFrameMs)} ms, ${s.drawn} items drawn; ${memory}`,
  );
}

let failures = 0;
const attempt = async (label, fn) => {
  try {
    await fn();
  } catch (e) {
    failures++;
    console.log(`${label}: FAILED: ${e instanceof Error ? e.message : e}`);
  }
};

// BENCH_SCREENS picks some of: start, sales, products, chromium (default: all).
const wanted = (process.env.BENCH_SCREENS ?? 'start,sales,products,chromium').split(',');
if (process.env.DISPLAY) {
  for (const screen of ['start', 'sales', 'products'].filter((s) => wanted.includes(s))) await attempt(`window ${screen}`, async () => report('window', screen, await runWindow(screen)));
} else {
  console.log('window: not measured (no display; run under xvfb-run)');
}

if (wanted.includes('chromium')) await attempt('chromium', async () => {
  const serve = await startServe();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-dev-shm-usage'],
  });
  try {
    for (const screen of ['sales', 'products']) await attempt(`chromium ${screen}`, async () => report('chromium', screen, await runChromium(browser, serve.url, screen)));
  } finally {
    await browser.close();
    serve.child.kill('SIGTERM');
  }
});
process.exit(failures ? 1 : 0);
