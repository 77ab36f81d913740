// The back office on the seeded shop: the statements each screen sends, timed through the host and
// through SQLite alone (sql_bench on the recorded statements, with their ratio), then the dashboard,
// inventory, customers, the stock and debt reports, product analytics and the purchase-order
// picker in the real window and in Chromium: time to the first rows, to each keystroke's answer
// (typed as a key is, through the editor), to the end of the list at a few screens a frame, and
// the memory while on the screen and after leaving it. BENCH_SIZE=big seeds 100,000 products,
// 1,000,000 invoice lines and 20,000 customers; the default is a small smoke run. BENCH_SCREENS
// picks some of: sql, window, chromium (default: all); BENCH_LISTS some of the list screens' page
// ids (default: all of them). Fails only when a measurement cannot be made, never because a figure
// is slow.
import { expect, test } from 'vitest';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser';
import { watchCalls } from '../tests/support/coreHost';
import { buildDir, type PosServe } from '../tests/support/posServe';
import { USERS } from '../tests/support/session';
import { select } from '../tests/support/sql';
import { countProductsByStock, getTodayStats, queryProducts } from '../web/core/data';
import { localDaysToUtcRange } from '../web/core/dates';
import { customerSummary, customersPage } from '../web/pages/customers/customers';
import {
  customerCount,
  debtRowsPage,
  debtSummary,
  lastWeekPoints,
  lowStockRows,
  performancePeriod,
  performanceSummary,
  productPerformancePage,
  recentInvoices,
  stockRowsPage,
  stockSummary,
  yesterdaySales,
} from '../web/pages/reports/reportData';
import { searchOrderProducts } from '../web/pages/stock/purchaseOrders';
import { fixed1 as f, keystrokeText, memoryText, runChromium, runWindow, scrollText, type KeystrokeFigure, type Memory, type ScrollFigures } from './screenProbe';
import { BIG_SHOP, SMALL_SHOP } from './seedShop';
import { medianOf, installedShopForBench, sortedTimes } from './shopHost';

const big = process.env.BENCH_SIZE === 'big';
// BENCH_PRODUCTS sets the catalogue's size, the sales staying those of the shop.
const size = { ...(big ? BIG_SHOP : SMALL_SHOP), ...(process.env.BENCH_PRODUCTS ? { products: Number(process.env.BENCH_PRODUCTS) } : {}) };
const wanted = (process.env.BENCH_SCREENS ?? 'sql,window,chromium').split(',');
const PIN = USERS.admin.pin;
let serve: PosServe;

installedShopForBench(size, (s) => (serve = s));

// ------------------------------------------------------------------ the statements of the screens

/** Runs `fn` and gives the selects it sent, as the host received them. */
async function recordSelects(fn: () => Promise<unknown>): Promise<{ sql: string; values: unknown[] }[]> {
  const seen: { sql: string; values: unknown[] }[] = [];
  await watchCalls((cmd, args) => {
    if (cmd === 'plugin:sql|select') seen.push({ sql: String(args.query), values: (args.values as unknown[]) ?? [] });
  }, fn);
  return seen;
}

test.runIf(wanted.includes('sql'))('statements of the back office through the host and through SQLite alone', async () => {
  console.log(`shop: ${size.products} products, ${size.lines} invoice lines, ${size.customers} customers`);
  const month = localDaysToUtcRange('2025-06-01', '2025-06-30');
  const june = new Date('2025-06-30T12:00:00');
  // Rows halfway down the long lists, to time a page deep in them.
  const [midProduct] = await select<{ id: number }>(serve, 'SELECT id FROM products ORDER BY id DESC LIMIT 1 OFFSET $1', [size.products / 2]);
  const [midName] = (await stockRowsPage('', 'all', { limit: 1 })).length
    ? await select<Record<string, unknown>>(serve, 'SELECT id, name_ar FROM products WHERE is_active = 1 ORDER BY name_ar, id LIMIT 1 OFFSET $1', [size.products / 2])
    : [];
  // The month as the screen reads it (its summed rows) and as any other period is read (its lines).
  const sold = await performancePeriod('2025-06-01', '2025-06-30');
  if (!sold?.month) throw new Error('June is not read from its summed rows');
  const soldLines = { range: sold.range, month: null };
  const midSold = Math.floor((await performanceSummary(sold)).count / 2);
  const cases: [string, () => Promise<unknown>][] = [
    ['dashboard: today', () => getTodayStats()],
    ['dashboard: recent invoices', () => recentInvoices()],
    ['dashboard: last week', () => lastWeekPoints(june)],
    ['dashboard: yesterday', () => yesterdaySales(june)],
    ['dashboard: customers', () => customerCount()],
    ['dashboard: low stock panel', () => lowStockRows()],
    ['inventory: first page', () => queryProducts({ limit: 100 })],
    ['inventory: page halfway', () => queryProducts({ beforeId: midProduct.id, limit: 100 })],
    ['inventory: first low page', () => queryProducts({ stock: 'low', limit: 100 })],
    ['inventory: first out page', () => queryProducts({ stock: 'out', limit: 100 })],
    ['inventory: counts', () => countProductsByStock('')],
    ['inventory: search 777, page', () => queryProducts({ search: '777', limit: 100 })],
    ['inventory: search 777, counts', () => countProductsByStock('777')],
    ['purchase order: picker search', () => searchOrderProducts('منتج 77')],
    ['customers: first page', () => customersPage('', false, { limit: 100 })],
    ['customers: summary', () => customerSummary('', false)],
    ['customers: search 77 with debtors', () => customersPage('77', true, { limit: 100 })],
    ['customers: summary of it', () => customerSummary('77', true)],
    ['stock report: first page', () => stockRowsPage('', 'all', { limit: 100 })],
    ['stock report: page halfway', () => stockRowsPage('', 'all', { after: midName as never, limit: 100 })],
    ['stock report: first low page', () => stockRowsPage('', 'low', { limit: 100 })],
    ['stock report: summary', () => stockSummary()],
    ['debt report: first page', () => debtRowsPage('', 'all', { limit: 100 })],
    ['debt report: summary', () => debtSummary()],
    ['product analytics: the month\'s check', () => performancePeriod('2025-06-01', '2025-06-30')],
    ['product analytics: first page', () => productPerformancePage(sold, 'revenue', { limit: 100 })],
    ['product analytics: first page by margin', () => productPerformancePage(sold, 'margin', { limit: 100 })],
    ['product analytics: page halfway', () => productPerformancePage(sold, 'revenue', { offset: midSold, limit: 100 })],
    ['product analytics: summary', () => performanceSummary(sold)],
    ['product analytics, lines: first page', () => productPerformancePage(soldLines, 'revenue', { limit: 100 })],
    ['product analytics, lines: page halfway', () => productPerformancePage(soldLines, 'revenue', { offset: midSold, limit: 100 })],
    ['product analytics, lines: summary', () => performanceSummary(soldLines)],
  ];
  const recorded: { name: string; sql: string; values: unknown[] }[] = [];
  console.log(`${'through the interface'.padEnd(44)} ${'ms'.padStart(9)}`);
  for (const [name, run] of cases) {
    const statements = await recordSelects(run);
    statements.forEach((s, i) => recorded.push({ name: statements.length > 1 ? `${name} ${i + 1}` : name, ...s }));
    console.log(`${name.padEnd(44)} ${medianOf(await sortedTimes(5, run, 1)).toFixed(1).padStart(9)}`);
  }
  // The same statements, each through the host and through SQLite alone.
  const work = mkdtempSync(path.join(tmpdir(), 'pos-back-office-'));
  const file = path.join(work, 'statements.json');
  writeFileSync(file, JSON.stringify(recorded));
  await serve.invoke('plugin:sql|close', {});
  const args = big ? ['--benchmark_repetitions=5', '--benchmark_report_aggregates_only=true'] : ['--benchmark_min_time=0.01'];
  const run = spawnSync(path.join(buildDir, 'sql_bench'), [...args, '--benchmark_color=false'], {
    env: { ...process.env, XDG_DATA_HOME: serve.dataHome, SQL_BENCH_QUERIES: file },
    encoding: 'utf8',
    maxBuffer: 1 << 26,
  });
  rmSync(work, { recursive: true, force: true });
  await serve.invoke('plugin:sql|load', { db: 'sqlite:pos.db' });
  console.log(run.stdout.slice(run.stdout.lastIndexOf('\noperation')));
  if (run.status !== 0) console.log(run.stderr);
  expect(run.status).toBe(0);
});

// ------------------------------------------------------------------ the screens, in the page

interface Screen {
  /** Page id; reports open from the reports hub. */
  id: string;
  report?: boolean;
  /** A drawn row or card, its id attribute and its scroll box. */
  item: string;
  idAttr: string;
  scroll: string;
  search?: string;
  /** Texts typed one key at a time, and the id of the first row each should show. */
  typed?: { text: string; first: string }[];
  /** The id of the list's last row. */
  last: string;
  /** A period picked once the screen shows (the seeded sales are of 2025); open is timed from it. */
  period?: { from: string; to: string };
  /** A figure (its element) whose text changes once the period's figures show; open waits for it too. */
  figure?: string;
}

async function screens(): Promise<Screen[]> {
  const firstId = async <T extends { id: number }>(rows: Promise<T[]>) => String((await rows)[0]?.id ?? '');
  const texts = ['7', '77', '777'];
  const typed = async (first: (t: string) => Promise<string>) => Promise.all(texts.map(async (text) => ({ text, first: await first(text) })));
  const [lastCustomer] = await select<{ id: number }>(serve, 'SELECT id FROM customers ORDER BY total_purchases ASC, id DESC LIMIT 1');
  const [lastStock] = await select<{ id: number }>(serve, 'SELECT id FROM products WHERE is_active = 1 ORDER BY name_ar DESC, id DESC LIMIT 1');
  const [lastDebt] = await select<{ id: number }>(serve, 'SELECT id FROM customers ORDER BY balance ASC, id DESC LIMIT 1');
  const period = { from: '2025-06-01', to: '2025-06-30' };
  const sold = (await performanceSummary(await performancePeriod(period.from, period.to))).count;
  const lists: Screen[] = [
    {
      id: 'inventory',
      item: '[data-testid="stock-row"]',
      idAttr: 'data-product-id',
      scroll: '[data-testid="stock-scroll"]',
      search: '[data-testid="inventory-search"]',
      typed: await typed((t) => firstId(queryProducts({ search: t, limit: 1 }))),
      last: '1',
    },
    {
      id: 'customers',
      item: '[data-testid="customer-card"]',
      idAttr: 'data-id',
      scroll: '[data-testid="customers-grid"]',
      search: '[data-testid="customer-search"]',
      typed: await typed((t) => firstId(customersPage(t, false, { limit: 1 }))),
      last: String(lastCustomer.id),
    },
    {
      id: 'stock-report',
      report: true,
      item: '[data-testid="stock-row"]',
      idAttr: 'data-id',
      scroll: '[data-testid="stock-scroll"]',
      search: '[data-testid="report-search"]',
      typed: await typed((t) => firstId(stockRowsPage(t, 'all', { limit: 1 }))),
      last: String(lastStock.id),
    },
    {
      id: 'debt-report',
      report: true,
      item: '[data-testid="debt-row"]',
      idAttr: 'data-id',
      scroll: '[data-testid="debt-scroll"]',
      search: '[data-testid="report-search"]',
      typed: await typed((t) => firstId(debtRowsPage(t, 'all', { limit: 1 }))),
      last: String(lastDebt.id),
    },
    {
      id: 'product-analytics',
      report: true,
      item: '[data-testid="analytics-row"]',
      idAttr: 'data-index',
      scroll: '[data-testid="analytics-scroll"]',
      last: String(Math.max(0, sold - 1)),
      period,
      figure: '[data-testid="pa-revenue-value"]',
    },
  ];
  const only = process.env.BENCH_LISTS?.split(',');
  return only ? lists.filter((l) => only.includes(l.id)) : lists;
}

// Signs in as an administrator, who lands on the dashboard: the time until its figures show.
const SIGN_IN = `
const out = {};
await until(() => document.querySelector('.pin-login'), 'the sign-in screen');
let t0 = performance.now();
await signIn(${JSON.stringify(PIN)});
await until(() => document.querySelector('[data-testid="dashboard-page"] [data-testid="card-customers-value"]'), 'the dashboard figures');
await frame();
out.dashboardMs = performance.now() - t0;
`;

// Opens one list screen, types into its search, scrolls it to its last row, then leaves it.
const listScript = (s: Screen) => `${SIGN_IN}
const s = ${JSON.stringify(s)};
const drawnIds = () => [...document.querySelectorAll(s.item)].map((e) => e.getAttribute(s.idAttr));
const firstId = () => document.querySelector(s.item)?.getAttribute(s.idAttr) ?? null;
const settled = () => !document.querySelector(s.scroll + ' .skeleton');
t0 = performance.now();
if (s.report) {
  document.querySelector('[data-tour-id="nav-reports"]').click();
  await until(() => document.querySelector('[data-testid="hub-' + s.id + '"]'), 'the reports hub');
  t0 = performance.now();
  document.querySelector('[data-testid="hub-' + s.id + '"]').click();
} else {
  document.querySelector('[data-tour-id="nav-' + s.id + '"]').click();
}
let figureBefore = null;
if (s.period) {
  // The screen's own fields (the reports hub has a period of its own until the screen is loaded).
  const root = '[data-testid="' + s.id + '-page"] ';
  await until(() => document.querySelector(root + '[data-testid="date-from"]'), 'the period');
  await new Promise((r) => setTimeout(r, 500));
  // The field's own change handler, as a date picked by hand calls it (WebKit's date field takes no typed value).
  const pick = (id, value) => {
    const el = document.querySelector(root + '[data-testid="' + id + '"]');
    el[Object.keys(el).find((k) => k.startsWith('__reactProps$'))].onChange({ target: { value } });
  };
  figureBefore = s.figure ? document.querySelector(s.figure)?.textContent : null;
  t0 = performance.now();
  // The end first: with it before the current start the period is empty and reads nothing.
  pick('date-to', s.period.to);
  await frame();
  pick('date-from', s.period.from);
}
await until(() => firstId(), 'the first rows');
if (s.figure) await until(() => document.querySelector(s.figure)?.textContent !== figureBefore, 'the figures');
await frame();
out.openMs = performance.now() - t0;
out.keys = [];
if (s.search) {
  const input = document.querySelector(s.search);
  input.focus();
  await frame();
  for (const step of s.typed)
    out.keys.push(await keystroke(() => keyInto(input, step.text), () => settled() && (firstId() ?? '') === step.first, 'the answer to ' + step.text));
  keyInto(input, '');
  await new Promise((r) => setTimeout(r, 100));
  await until(() => settled() && firstId(), 'the whole list again');
}
out.scroll = await scrollToEnd(document.querySelector(s.scroll), () => drawnIds().includes(s.last), () => drawnIds().length);
// Leave for the dashboard; the memory is taken once it settles.
document.querySelector('[data-tour-id="nav-dashboard"]').click();
await until(() => document.querySelector('[data-testid="dashboard-page"]'), 'the dashboard');
await new Promise((r) => setTimeout(r, 2000));
return out;
`;

// Opens the purchase-order form and types into a line's picker three keys that each change its choices.
const PICKER_SCRIPT = `${SIGN_IN}
document.querySelector('[data-tour-id="nav-purchase-orders"]').click();
await until(() => document.querySelector('[data-testid="po-new"]'), 'the purchase orders');
document.querySelector('[data-testid="po-new"]').click();
await until(() => document.querySelector('[data-testid="po-add-line"]'), 'the form');
document.querySelector('[data-testid="po-add-line"]').click();
const input = await until(() => document.querySelector('[data-testid="line-product"]'), 'the line');
input.focus();
const options = () => [...document.querySelectorAll('[data-testid="line-product-option"]')].map((o) => o.textContent);
await until(() => options().length > 1, 'the first choices');
out.keys = [];
let text = '';
for (const ch of '777') {
  const before = options().join('|');
  text += ch;
  const t = performance.now();
  out.keys.push(await keystroke(() => keyInto(input, text), () => options().join('|') !== before || performance.now() - t > 3000, 'the choices for ' + text));
}
out.choices = options().length - 1;
return out;
`;

interface ListFigures {
  dashboardMs: number;
  openMs: number;
  keys: KeystrokeFigure[];
  scroll: ScrollFigures;
}
interface PickerFigures {
  dashboardMs: number;
  keys: KeystrokeFigure[];
  choices: number;
}

function reportList(where: 'window' | 'chromium', s: Screen, r: ListFigures & Memory): void {
  const keys = r.keys.length ? `${keystrokeText(r.keys)}; ` : '';
  console.log(
    `${where} ${s.id}: open ${f(r.openMs)} ms; ${keys}${scrollText(r.scroll)}; ` +
      `after leaving: ${memoryText(where, r)} (dashboard ${f(r.dashboardMs)} ms after sign-in)`,
  );
}

function reportPicker(where: 'window' | 'chromium', r: PickerFigures & Memory): void {
  console.log(`${where} purchase-order picker: ${keystrokeText(r.keys)}, ${r.choices} choices; ${memoryText(where, r)}`);
}

test.runIf(wanted.includes('window'))('the back office in the real window', async () => {
  expect(process.env.DISPLAY, 'the window needs a display: run under xvfb-run').toBeTruthy();
  for (const s of await screens()) reportList('window', s, await runWindow<ListFigures>(serve.dataHome, listScript(s)));
  reportPicker('window', await runWindow<PickerFigures>(serve.dataHome, PICKER_SCRIPT));
});

test.runIf(wanted.includes('chromium'))('the back office in Chromium', async () => {
  const browser = await launchBrowser();
  try {
    for (const s of await screens()) reportList('chromium', s, await runChromium<ListFigures>(browser, serve.url, listScript(s)));
    reportPicker('chromium', await runChromium<PickerFigures>(browser, serve.url, PICKER_SCRIPT));
  } finally {
    await browser.close();
  }
});
