// The product analytics screen against the whole query: every row of a period summed from its
// lines in one statement, the cells the screen should draw for it in each order, and the cells it
// draws, gathered while its list is scrolled through.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import type { UtcRange } from '../../web/core/dates';
import { formatGroupedMoney, roundMoney } from '../../web/core/format';

export interface WholeRow {
  id: number | null;
  name: string;
  sold: number;
  revenue: number;
  profit: number;
  cost: number;
  sales: number;
  margin: number;
}

export const ANALYTICS_ORDERS = ['revenue', 'profit', 'qty', 'margin'] as const;
export type AnalyticsOrder = (typeof ANALYTICS_ORDERS)[number];

type Select = <T>(sql: string, values?: unknown[]) => Promise<T[]>;

/** Every row of the period: its completed invoices' lines grouped by product id and name sold under. */
export async function wholeAnalytics(select: Select, range: UtcRange): Promise<WholeRow[]> {
  const whole = await select<Omit<WholeRow, 'margin'>>(
    `SELECT ii.product_id AS id, ii.product_name AS name, SUM(ii.quantity) AS sold, SUM(ii.total) AS revenue, TOTAL(ii.profit) AS profit,
            TOTAL(ii.cost_price * ii.quantity) AS cost, COUNT(DISTINCT ii.invoice_id) AS sales
     FROM invoice_items ii JOIN invoices i ON i.id = ii.invoice_id
     WHERE i.status = 'completed' AND i.created_at >= $1 AND i.created_at < $2 GROUP BY ii.product_id, ii.product_name`,
    [range.start, range.end],
  );
  return whole.map((r) => ({ ...r, margin: r.revenue > 0 ? (r.profit / r.revenue) * 100 : 0 }));
}

const KEYS: Record<AnalyticsOrder, (r: WholeRow) => number> = { revenue: (r) => r.revenue, profit: (r) => r.profit, qty: (r) => r.sold, margin: (r) => r.margin };
// Figures closer than this are equal (sums of the same lines in another order may differ in their last bits).
const SAME = 1e-7;
const byFigure = (a: number, b: number) => (Math.abs(a - b) < SAME ? 0 : b - a);

/** The cells of the rows in an order: largest first; then by revenue, then product (deleted ones first) and name. */
export function analyticsCells(rows: readonly WholeRow[], order: AnalyticsOrder): string[][] {
  const key = KEYS[order];
  const sorted = [...rows].sort(
    (a, b) => byFigure(key(a), key(b)) || byFigure(a.revenue, b.revenue) || (a.id ?? -1) - (b.id ?? -1) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
  );
  // Money as the decimal sum reads, halves up: a binary sum of the lines may fall either side of a half cent.
  const money = (v: number) => formatGroupedMoney(roundMoney(v));
  return sorted.map((r, i) => [
    String(i + 1), r.name, String(Math.round(r.sold)), String(r.sales), money(r.revenue), money(r.cost),
    money(r.profit), `${r.margin.toFixed(1)}%`,
  ]);
}

/**
 * The cells of every row drawn, by list position, gathered while the view moves a screen at a time
 * (down from the top, or up from the end) until each of `count` positions was seen.
 */
export async function gatherAnalytics(page: Page, count: number, up: boolean): Promise<string[][]> {
  const box = page.getByTestId('analytics-scroll');
  const seen = new Map<number, string[]>();
  const lastDrawn = () => page.getByTestId('analytics-row').evaluateAll((els) => Math.max(-1, ...els.map((e) => Number(e.getAttribute('data-index')))));
  // The end is taken again until it holds (the list spans every row once counted).
  if (up) await expect.poll(async () => (await box.evaluate((el) => el.scrollTo({ top: el.scrollHeight })), await lastDrawn())).toBe(count - 1);
  else await box.evaluate((el) => el.scrollTo({ top: 0 }));
  for (let steps = 0; seen.size < count && steps < 200; steps++) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));
    await box.locator('[data-gap]').first().waitFor({ state: 'detached', timeout: 10_000 });
    const drawn = await page.getByTestId('analytics-row').evaluateAll((els) =>
      els.map((e) => [Number(e.getAttribute('data-index')), [...(e as HTMLTableRowElement).cells].map((c) => c.textContent ?? '')] as const),
    );
    for (const [i, cells] of drawn) seen.set(i, cells);
    await box.evaluate((el, back) => el.scrollBy(0, (back ? -0.8 : 0.8) * el.clientHeight), up);
  }
  return [...seen.entries()].sort((a, b) => a[0] - b[0]).map(([, cells]) => cells);
}

/** The four cards show the totals of every row. */
export async function expectAnalyticsTotals(page: Page, rows: readonly WholeRow[]): Promise<void> {
  const sum = (f: (r: WholeRow) => number) => rows.reduce((s, r) => s + f(r), 0);
  const [revenue, profit] = [sum((r) => r.revenue), sum((r) => r.profit)];
  await expect.poll(() => page.getByTestId('pa-revenue-value').textContent()).toBe(formatGroupedMoney(roundMoney(revenue)));
  expect(await page.getByTestId('pa-profit-value').textContent()).toBe(formatGroupedMoney(roundMoney(profit)));
  expect(await page.getByTestId('pa-units-value').textContent()).toBe(String(Math.round(sum((r) => r.sold))));
  expect(await page.getByTestId('pa-margin-value').textContent()).toBe(`${(revenue > 0 ? (profit / revenue) * 100 : 0).toFixed(1)}%`);
}

/** Chooses an order (another one first, so that the list starts again from its first page) and waits for it to show. */
export async function showAnalyticsOrder(page: Page, order: AnalyticsOrder): Promise<void> {
  const screen = page.getByTestId('product-analytics-page');
  await page.getByTestId(order === 'revenue' ? 'sort-qty' : 'sort-revenue').click();
  await expect.poll(() => screen.getAttribute('data-shown-order')).not.toBe(order);
  await page.getByTestId(`sort-${order}`).click();
  await expect.poll(() => screen.getAttribute('data-shown-order')).toBe(order);
}
