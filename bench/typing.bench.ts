// Typing into the list screens of the seeded shop, in the real window (and in Chromium beside it):
// the products screen, the cashier's grid, customers, the stock and debt reports and the
// purchase-order picker, each given many keystrokes (numbers typed a key at a time, then taken back
// a key at a time). For every keystroke: until the frame showing its rows is drawn once every read
// naming its text (the list's count too) is answered, until the frame that first shows its rows,
// until its rows were in the page, and from the host's answer to its reads until the rows were
// drawn (a page that leaves an answered read undrawn shows here as seconds). Per screen: the
// median, the slowest, how many took over 100 ms, the slowest wait after the host's answer, and (in
// the window) the web process's CPU time a keystroke, which a busy machine changes far less than
// the times; and where a keystroke's time goes: until the first frame after the key, until its read
// went out, and the read's time there and back. The web process's memory after all the list
// screens is given against its limit.
// BENCH_SIZE=big seeds 100,000 products, 1,000,000 invoice lines and 20,000 customers (default: a
// small smoke run). BENCH_WHERE picks some of: window, chromium (default: both). BENCH_BASE_BUILD
// names another build folder whose talvorin-pos is run in turn with this one on the same shop
// (BENCH_ROUNDS rounds, default 2), so two builds are compared on a machine shared with other work.
// Each field is focused and typed into as a key does (through the editor); BENCH_TYPE_BY=value sets
// the field's value from script instead, which in the window repaints the whole window each time
// the field is focused (the cashier's search, the picker), a cost a key typed on the keyboard does
// not have. Typing starts once the screen has finished opening (every read it sent answered and
// drawn), so the first keystroke is not timed on the screen's own opening work. Each keystroke over
// 100 ms is listed with where its time went.
// Fails only when a measurement cannot be made, never because a figure is slow.
import { expect, test } from 'vitest';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser';
import { buildDir, type PosServe } from '../tests/support/posServe';
import { cpuMsOf, helpersNamed, memoryOf } from '../tests/support/processes';
import { USERS } from '../tests/support/session';
import { runWindowProbe } from '../tests/support/windowProbe';
import { queryProducts } from '../web/core/data';
import { customersPage } from '../web/pages/customers/customers';
import { debtRowsPage, stockRowsPage } from '../web/pages/reports/reportData';
import { searchOrderProducts } from '../web/pages/stock/purchaseOrders';
import { fixed1 as f, PAGE_PRELUDE, runChromium } from './screenProbe';
import { BIG_SHOP, SMALL_SHOP } from './seedShop';
import { installedShopForBench } from './shopHost';

const big = process.env.BENCH_SIZE === 'big';
const size = big ? BIG_SHOP : SMALL_SHOP;
const where = (process.env.BENCH_WHERE ?? 'window,chromium').split(',');
const baseBuild = process.env.BENCH_BASE_BUILD;
const rounds = Number(process.env.BENCH_ROUNDS ?? (baseBuild ? 2 : 1));
const typeBy = process.env.BENCH_TYPE_BY === 'value' ? 'typeInto' : 'keyInto';
/** The web process's own memory limit, as the window sets it (window_frontend.cpp). */
const WEB_PROCESS_LIMIT_MB = 400;
/** Typed a key at a time, then taken back a key at a time down to one key. */
const WORDS = ['4321', '987', '5678', '2468', '1357'];
let serve: PosServe;

installedShopForBench(size, (s) => (serve = s));

function typedTexts(): string[] {
  const texts: string[] = [];
  for (const word of WORDS) {
    for (let n = 1; n <= word.length; n++) texts.push(word.slice(0, n));
    for (let n = word.length - 1; n >= 1; n--) texts.push(word.slice(0, n));
  }
  return texts;
}

interface Screen {
  id: string;
  report?: boolean;
  item: string;
  idAttr: string;
  scroll: string;
  search: string;
  /** Each typed text and the id of the first row it shows. */
  steps: { text: string; first: string }[];
}

async function screens(): Promise<{ lists: Screen[]; picker: { text: string; names: string[] }[] }> {
  const texts = typedTexts();
  const first = async (rows: (t: string) => Promise<{ id: number }[]>) =>
    Promise.all(texts.map(async (text) => ({ text, first: String((await rows(text))[0]?.id ?? '') })));
  const lists: Screen[] = [
    {
      id: 'products',
      item: '[data-testid="product-row"]',
      idAttr: 'data-id',
      scroll: '[data-testid="products-scroll"]',
      search: '[data-testid="product-search"]',
      steps: await first((t) => queryProducts({ search: t, limit: 1 })),
    },
    {
      id: 'sales',
      item: '[data-testid="product-card"]',
      idAttr: 'data-product-id',
      scroll: '[data-testid="product-grid"]',
      search: '#sales-search',
      steps: await first((t) => queryProducts({ search: t, activeOnly: true, limit: 1 })),
    },
    {
      id: 'customers',
      item: '[data-testid="customer-card"]',
      idAttr: 'data-id',
      scroll: '[data-testid="customers-grid"]',
      search: '[data-testid="customer-search"]',
      steps: await first((t) => customersPage(t, false, { limit: 1 })),
    },
    {
      id: 'stock-report',
      report: true,
      item: '[data-testid="stock-row"]',
      idAttr: 'data-id',
      scroll: '[data-testid="stock-scroll"]',
      search: '[data-testid="report-search"]',
      steps: await first((t) => stockRowsPage(t, 'all', { limit: 1 })),
    },
    {
      id: 'debt-report',
      report: true,
      item: '[data-testid="debt-row"]',
      idAttr: 'data-id',
      scroll: '[data-testid="debt-scroll"]',
      search: '[data-testid="report-search"]',
      steps: await first((t) => debtRowsPage(t, 'all', { limit: 1 })),
    },
  ];
  const picker = await Promise.all(texts.map(async (text) => ({ text, names: (await searchOrderProducts(text)).map((p) => p.name_ar) })));
  return { lists, picker };
}

// Runs in the page: every read the page sends to the host is noted with the time its answer was
// in; a keystroke is answered once the reads naming its text are answered and its rows show.
const typingScript = (plan: Awaited<ReturnType<typeof screens>>) => `
const plan = ${JSON.stringify(plan)};
const reads = [];
const hostFetch = window.fetch;
window.fetch = async (input, init) => {
  const read = { body: typeof init?.body === 'string' ? init.body : '', sentAt: performance.now(), answeredAt: null };
  reads.push(read);
  const response = await hostFetch(input, init).catch((e) => { read.answeredAt = performance.now(); throw e; });
  const json = response.json.bind(response);
  response.json = async () => { try { return await json(); } finally { read.answeredAt = performance.now(); } };
  return response;
};
// Typing starts once the screen has finished opening (as it would for someone who looks at it
// first): every read it sent is answered and drawn, so the first keystroke is timed on its own.
const opened = async () => {
  await until(() => reads.every((r) => r.answeredAt !== null), 'the reads of the screen opening');
  await painted();
  await painted();
  reads.splice(0);
};
const timeKey = async (input, text, shown, what) => {
  const from = reads.length;
  const names = [JSON.stringify(text), JSON.stringify('%' + text + '%')];
  const mine = () => reads.slice(from).filter((r) => names.some((n) => r.body.includes(n)));
  const t0 = performance.now();
  ${typeBy}(input, text);
  let firstFrameMs = null;
  painted().then((t) => { firstFrameMs = t - t0; });
  // The frame that first shows the keystroke's rows (its count may land later).
  let rowsDrawn = null;
  const rowsShown = () => { if (!rowsDrawn && shown()) rowsDrawn = painted(); return !!rowsDrawn; };
  await until(() => { const m = mine(); return rowsShown() && m.length > 0 && m.every((r) => r.answeredAt !== null); }, what);
  const inPageMs = performance.now() - t0;
  const answeredAt = Math.max(...mine().map((r) => r.answeredAt));
  const sentAt = Math.min(...mine().map((r) => r.sentAt));
  const roundTripMs = Math.max(...mine().map((r) => r.answeredAt - r.sentAt));
  const drawn = await painted();
  const rowsMs = (await rowsDrawn) - t0;
  reads.splice(0);
  return { text, ms: drawn - t0, rowsMs, inPageMs, firstFrameMs, keyToSentMs: sentAt - t0, roundTripMs, answerToDrawnMs: drawn - answeredAt };
};
await until(() => document.querySelector('.pin-login'), 'the sign-in screen');
await signIn(${JSON.stringify(USERS.admin.pin)});
await until(() => document.querySelector('[data-testid="dashboard-page"]'), 'the dashboard');
const out = { screens: [], spans: [] };
for (const s of plan.lists) {
  if (s.report) {
    document.querySelector('[data-tour-id="nav-reports"]').click();
    (await until(() => document.querySelector('[data-testid="hub-' + s.id + '"]'), 'the reports hub')).click();
  } else {
    document.querySelector('[data-tour-id="nav-' + s.id + '"]').click();
  }
  const firstId = () => document.querySelector(s.item)?.getAttribute(s.idAttr) ?? null;
  const settled = () => { const box = document.querySelector(s.scroll); return box && !box.querySelector('.skeleton'); };
  await until(() => settled() && firstId(), 'the first rows of ' + s.id);
  const input = document.querySelector(s.search);
  if (${JSON.stringify(typeBy)} === 'keyInto') input.focus();
  await opened();
  const keys = [];
  const startAt = performance.timeOrigin + performance.now();
  // A text that finds nothing (in a small shop) shows no rows and no loading stand-in.
  const shows = (first) => (first ? () => settled() && firstId() === first : () => !firstId() && !document.querySelector('.skeleton'));
  for (const step of s.steps) keys.push(await timeKey(input, step.text, shows(step.first), s.id + ': the answer to ' + step.text));
  typeInto(input, '');
  await until(() => settled() && firstId(), s.id + ': the whole list again');
  out.screens.push([s.id, keys]);
  out.spans.push([startAt, performance.timeOrigin + performance.now()]);
}
document.querySelector('[data-tour-id="nav-purchase-orders"]').click();
(await until(() => document.querySelector('[data-testid="po-new"]'), 'the purchase orders')).click();
(await until(() => document.querySelector('[data-testid="po-add-line"]'), 'the form')).click();
const picker = await until(() => document.querySelector('[data-testid="line-product"]'), 'the line');
picker.focus();
await opened();
const choices = () => [...document.querySelectorAll('[data-testid="line-product-option"]')].slice(1).map((o) => o.textContent).join('|');
const pickerKeys = [];
const pickerAt = performance.timeOrigin + performance.now();
for (const step of plan.picker) pickerKeys.push(await timeKey(picker, step.text, () => choices() === step.names.join('|'), 'the choices for ' + step.text));
out.screens.push(['purchase-order picker', pickerKeys]);
out.spans.push([pickerAt, performance.timeOrigin + performance.now()]);
// Back to the dashboard; the memory is taken once it settles.
document.querySelector('[data-tour-id="nav-dashboard"]').click();
await until(() => document.querySelector('[data-testid="dashboard-page"]'), 'the dashboard');
await new Promise((r) => setTimeout(r, 2000));
return out;
`;

interface Key {
  text: string;
  ms: number;
  inPageMs: number;
  /** Until the frame that first shows its rows (the list's count may still be on its way). */
  rowsMs: number;
  /** Until the first frame after the key is drawn (the field's new text, before any rows). */
  firstFrameMs: number;
  /** From the key to its first read sent (the debounce and the page's work on the key). */
  keyToSentMs: number;
  /** The slowest of its reads from sent to answered (the host and the way there and back). */
  roundTripMs: number;
  answerToDrawnMs: number;
}
interface Typing {
  /** Each screen's keystrokes, in the order typed. */
  screens: [string, Key[]][];
  /** When each screen's typing began and ended (ms since the epoch). */
  spans: [number, number][];
  /** The window's web process's CPU time over each screen's typing, in ms. */
  cpuMs?: number[];
}
interface WebMemory {
  /** Of the web process alone: proportional set size and private dirty memory, settled and at peak. */
  pssMb: number;
  privateMb: number;
  peakPssMb: number;
  peakPrivateMb: number;
}

async function typeInWindow(binary: string, plan: Awaited<ReturnType<typeof screens>>): Promise<Typing & WebMemory> {
  const memory = { pssMb: 0, privateMb: 0, peakPssMb: 0, peakPrivateMb: 0 };
  // The web process, found once it has started.
  let web: number[] = [];
  const webOf = (pid: number) => (web.length && web.every((p) => existsSync(`/proc/${p}`)) ? web : (web = helpersNamed(pid, 'WebKitWebProcess')));
  const sample = (pid: number) => {
    const m = webOf(pid).map(memoryOf);
    return { pss: m.reduce((a, x) => a + (x.Pss ?? 0), 0), priv: m.reduce((a, x) => a + (x.Private_Dirty ?? 0), 0) };
  };
  let sampler: ReturnType<typeof setInterval> | undefined;
  // The web process's CPU time as it goes, to give each screen's share (robust on a busy machine).
  const cpu: [number, number][] = [];
  try {
    const { value } = await runWindowProbe<Typing>(serve.dataHome, PAGE_PRELUDE + typingScript(plan), {
      binary,
      timeoutMs: 900_000,
      watch: (pid) => {
        // The CPU time every 100 ms; the memory once a second, since reading it walks every mapping
        // of the web process and holds up its own changes to them while it does.
        let ticks = 0;
        sampler = setInterval(() => {
          cpu.push([Date.now(), webOf(pid).reduce((a, p) => a + cpuMsOf(p), 0)]);
          if (ticks++ % 10 !== 0) return;
          const now = sample(pid);
          memory.peakPssMb = Math.max(memory.peakPssMb, now.pss);
          memory.peakPrivateMb = Math.max(memory.peakPrivateMb, now.priv);
        }, 100);
      },
      beforeClose: async (pid) => {
        const now = sample(pid);
        Object.assign(memory, { pssMb: now.pss, privateMb: now.priv });
      },
    });
    const at = (time: number) => {
      const i = cpu.findIndex(([t]) => t >= time);
      if (i <= 0) return (i === 0 ? cpu[0] : cpu[cpu.length - 1])?.[1] ?? 0;
      const [[t0, c0], [t1, c1]] = [cpu[i - 1], cpu[i]];
      return c0 + ((c1 - c0) * (time - t0)) / Math.max(1, t1 - t0);
    };
    return { ...value, ...memory, cpuMs: value.spans.map(([from, to]) => at(to) - at(from)) };
  } finally {
    clearInterval(sampler);
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function report(label: string, r: Typing & Partial<WebMemory>): void {
  r.screens.forEach(([screen, keys], i) => {
    const ms = keys.map((k) => k.ms);
    const waits = keys.map((k) => k.answerToDrawnMs);
    const slowest = keys.reduce((a, k) => (k.ms > a.ms ? k : a));
    console.log(
      `${label} ${screen}: ${keys.length} keystrokes, median ${f(median(ms))} ms, slowest ${f(slowest.ms)} ms ("${slowest.text}"), ` +
        `${ms.filter((m) => m > 100).length} over 100 ms; its rows drawn: median ${f(median(keys.map((k) => k.rowsMs)))} ms, ` +
        `slowest ${f(Math.max(...keys.map((k) => k.rowsMs)))} ms, ${keys.filter((k) => k.rowsMs > 100).length} over 100 ms; in page median ${f(median(keys.map((k) => k.inPageMs)))} ms; ` +
        `first frame median ${f(median(keys.map((k) => k.firstFrameMs)))} ms, key to read sent median ${f(median(keys.map((k) => k.keyToSentMs)))} ms, read there and back median ${f(median(keys.map((k) => k.roundTripMs)))} ms; ` +
        `host's answer to drawn: median ${f(median(waits))} ms, slowest ${f(Math.max(...waits))} ms, ${waits.filter((w) => w > 1000).length} over 1 s` +
        (r.cpuMs ? `; web process CPU ${f(r.cpuMs[i] / keys.length)} ms a keystroke` : ''),
    );
  });
  const all = r.screens.flatMap(([, keys]) => keys);
  // Where each slow keystroke's time went.
  for (const [screen, keys] of r.screens)
    for (const k of keys.filter((key) => key.ms > 100))
      console.log(
        `${label} ${screen} "${k.text}" (keystroke ${keys.indexOf(k) + 1}): ${f(k.ms)} ms; first frame ${f(k.firstFrameMs)} ms, ` +
          `read sent ${f(k.keyToSentMs)} ms, there and back ${f(k.roundTripMs)} ms, its rows drawn ${f(k.rowsMs)} ms, answer to drawn ${f(k.answerToDrawnMs)} ms`,
      );
  console.log(
    `${label} all: ${all.length} keystrokes, median ${f(median(all.map((k) => k.ms)))} ms, slowest ${f(Math.max(...all.map((k) => k.ms)))} ms, ` +
      `${all.filter((k) => k.ms > 100).length} over 100 ms, ${all.filter((k) => k.answerToDrawnMs > 1000).length} answers waiting over 1 s`,
  );
  if (r.pssMb !== undefined)
    console.log(
      `${label} web process after the list screens: ${f(r.pssMb)} MB proportional, ${f(r.privateMb)} MB private dirty ` +
        `(peak ${f(r.peakPssMb)} / ${f(r.peakPrivateMb)} MB); its limit ${WEB_PROCESS_LIMIT_MB} MB`,
    );
}

test.runIf(where.includes('window'))('typing in the list screens of the real window', async () => {
  expect(process.env.DISPLAY, 'the window needs a display: run under xvfb-run').toBeTruthy();
  console.log(`shop: ${size.products} products, ${size.lines} invoice lines, ${size.customers} customers`);
  const plan = await screens();
  const builds: [string, string][] = [['window', path.join(buildDir, 'talvorin-pos')]];
  if (baseBuild) builds.push(['window (base build)', path.join(baseBuild, 'talvorin-pos')]);
  for (let round = 1; round <= rounds; round++)
    for (const [label, binary] of round % 2 ? builds : [...builds].reverse())
      report(rounds > 1 ? `${label}, round ${round}:` : label, await typeInWindow(binary, plan));
});

test.runIf(where.includes('chromium'))('typing in the list screens in Chromium', async () => {
  const plan = await screens();
  const browser = await launchBrowser();
  try {
    report('chromium', await runChromium<Typing>(browser, serve.url, typingScript(plan)));
  } finally {
    await browser.close();
  }
});
