// The big shop's figures: seeds the shop (bench/seedShop.ts), runs the SQL benchmark on its file
// (each operation through the host and through SQLite alone, with their ratio), then measures the
// start and the cashier and products screens in the real window (a test build's talvorin-pos;
// memory is the proportional set size of the host and WebKit's processes, sampled throughout) and
// in Chromium against pos-serve (memory is the page's JS heap).
// BENCH_SIZE=big seeds 100,000 products and 1,000,000 invoice lines; the default is a small smoke
// run. BENCH_SCREENS picks some of: sql, start, sales, products, chromium (default: all).
// The window needs a display (bash bench/run.sh starts one). Fails only when a measurement cannot
// be made, never because a figure is slow.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser';
import { buildDir, type PosServe } from '../tests/support/posServe';
import { INSTALLED, USERS } from '../tests/support/session';
import { DB, addUsers, putSettings } from '../tests/support/sql';
import { fixed1 as f, keystrokeText, memoryText, runChromium, runWindow, scrollText, type KeystrokeFigure, type Memory, type ScrollFigures } from './screenProbe';
import { BIG_SHOP, SMALL_SHOP } from './seedShop';
import { startSeededHost } from './shopHost';

const big = process.env.BENCH_SIZE === 'big';
const wanted = (process.env.BENCH_SCREENS ?? 'sql,start,sales,products,chromium').split(',');
// A cashier: the till is the screen a cashier lands on, without the dashboard's reports first.
const PIN = USERS.cashier.pin;
let serve: PosServe;

beforeAll(async () => {
  serve = await startSeededHost(big ? BIG_SHOP : SMALL_SHOP);
  await putSettings(serve, INSTALLED);
  await addUsers(serve, [USERS.cashier]);
});
afterAll(async () => {
  await serve?.stop();
});

// ------------------------------------------------------------------ in the page

// Runs inside the page (window probe or Chromium): signs in as a cashier, opens one screen, types three keys
// that each change the first item, then scrolls the list to its last product.
// `screen` is "sales" or "products"; with "start" it only waits for the sign-in screen.
const pageScript = (screen: string) => `
const out = {};
await until(() => document.querySelector('.pin-login'), 'the sign-in screen');
out.firstScreenAt = performance.timeOrigin + performance.now();
const screen = ${JSON.stringify(screen)};
if (screen === 'start') return out;
await signIn(${JSON.stringify(PIN)});
const sel = screen === 'sales'
  ? { nav: 'sales', item: '[data-testid="product-card"]', id: 'data-product-id', search: '#sales-search', scroll: '[data-testid="product-grid"]' }
  : { nav: 'products', item: '[data-testid="product-row"]', id: 'data-id', search: '[data-testid="product-search"]', scroll: '[data-testid="products-scroll"]' };
const firstId = () => document.querySelector(sel.item)?.getAttribute(sel.id) ?? null;
// From the shell's first showing: a cashier lands on the till, other screens open from the sidebar.
let t0 = performance.now();
if (document.querySelector('.app-shell').getAttribute('data-page') !== sel.nav) document.querySelector('[data-tour-id="nav-' + sel.nav + '"]').click();
await until(() => firstId(), 'the first item');
await frame();
out.openMs = performance.now() - t0;
const input = document.querySelector(sel.search);
input.focus();
await frame();
const type = (text) => keyInto(input, text);
out.keys = [];
let text = '';
for (const ch of '777') {
  const before = firstId();
  text += ch;
  out.keys.push(await keystroke(() => type(text), () => firstId() && firstId() !== before, 'the answer to ' + text));
}
const top = firstId();
type('');
await until(() => firstId() && firstId() !== top, 'the whole list again');
// Scroll to the end: a few screens a frame, until the last product (the lowest id) shows.
const items = () => [...document.querySelectorAll(sel.item)];
out.scroll = await scrollToEnd(document.querySelector(sel.scroll), () => items().some((e) => e.getAttribute(sel.id) === '1'), () => items().length);
return out;
`;


interface PageFigures {
  firstScreenAt: number;
  openMs: number;
  keys: KeystrokeFigure[];
  scroll: ScrollFigures;
}
// ------------------------------------------------------------------ report

function report(where: 'window' | 'chromium', screen: string, r: PageFigures & Memory): void {
  const memory = memoryText(where, r);
  if (screen === 'start') {
    console.log(`${where}: first screen ${where === 'window' ? `${f(r.firstScreenMs)} ms after launch, ` : ''}${memory}`);
    return;
  }
  console.log(`${where} ${screen}: open ${f(r.openMs)} ms; ${keystrokeText(r.keys)}; ${scrollText(r.scroll)}; ${memory}`);
}


// ------------------------------------------------------------------ the runs

test.runIf(wanted.includes('sql'))('SQL through the host and through SQLite alone', async () => {
  await serve.invoke('plugin:sql|close', {});
  const args = big ? ['--benchmark_repetitions=5', '--benchmark_report_aggregates_only=true'] : ['--benchmark_min_time=0.01'];
  const run = spawnSync(path.join(buildDir, 'sql_bench'), [...args, '--benchmark_color=false'], {
    env: { ...process.env, XDG_DATA_HOME: serve.dataHome },
    encoding: 'utf8',
    maxBuffer: 1 << 26,
  });
  console.log(run.stdout);
  if (run.status !== 0) console.log(run.stderr);
  expect(run.status).toBe(0);
  await serve.invoke('plugin:sql|load', { db: DB });
});

for (const screen of ['start', 'sales', 'products']) {
  test.runIf(wanted.includes(screen))(`the real window: ${screen}`, async () => {
    expect(process.env.DISPLAY, 'the window needs a display: run under xvfb-run').toBeTruthy();
    report('window', screen, await runWindow<PageFigures>(serve.dataHome, pageScript(screen)));
  });
}

test.runIf(wanted.includes('chromium'))('Chromium: cashier and products screens', async () => {
  const browser = await launchBrowser();
  try {
    for (const screen of ['sales', 'products']) report('chromium', screen, await runChromium<PageFigures>(browser, serve.url, pageScript(screen)));
  } finally {
    await browser.close();
  }
});
