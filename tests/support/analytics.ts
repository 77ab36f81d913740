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
 * (down from the top, or up from the end) until each of `count` positions was seen. It runs in the
 * page as one call: at each place the view stops, the rows are read once the view is drawn there
 * (no row waits for its page, and drawn rows reach both edges of the view or the list's end).
 */
export async function gatherAnalytics(page: Page, count: number, up: boolean): Promise<string[][]> {
  const gathered = await page.getByTestId('analytics-scroll').evaluate(
    async (box, { count, up }) => {
      const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
      const rows = () => [...box.querySelectorAll<HTMLTableRowElement>('[data-testid="analytics-row"]')];
      const index = (row: HTMLTableRowElement) => Number(row.getAttribute('data-index'));
      // A bound on each wait, so that a view never drawn ends in an answer rather than the test's limit.
      const until = async (drawn: () => boolean, what: string) => {
        for (const end = Date.now() + 30_000; !drawn(); await frame()) {
          if (Date.now() > end) throw new Error(`${what}: not drawn (rows ${rows().map(index).join(',')})`);
        }
      };
      const viewDrawn = () => {
        if (box.querySelector('[data-gap]')) return false;
        const drawn = rows();
        if (drawn.length === 0) return false;
        const view = box.getBoundingClientRect();
        const top = view.top + box.clientTop + (box.querySelector('thead')?.getBoundingClientRect().height ?? 0);
        const bottom = view.top + box.clientTop + box.clientHeight;
        const first = drawn[0];
        const last = drawn[drawn.length - 1];
        return (index(first) === 0 || first.getBoundingClientRect().top <= top + 0.5) &&
          (index(last) === count - 1 || last.getBoundingClientRect().bottom >= bottom - 0.5);
      };
      const seen = new Map<number, string[]>();
      if (up) {
        // The end is taken again until it holds (the list spans every row once counted).
        await until(() => {
          box.scrollTo({ top: box.scrollHeight });
          const drawn = rows();
          return drawn.length > 0 && index(drawn[drawn.length - 1]) === count - 1;
        }, 'the end');
      } else box.scrollTo({ top: 0 });
      for (let steps = 0; seen.size < count && steps < 200; steps++) {
        await until(viewDrawn, `the view at ${box.scrollTop}`);
        for (const row of rows()) seen.set(index(row), [...row.cells].map((c) => c.textContent ?? ''));
        box.scrollBy(0, (up ? -0.8 : 0.8) * box.clientHeight);
      }
      return [...seen.entries()];
    },
    { count, up },
  );
  return gathered.sort((a, b) => a[0] - b[0]).map(([, cells]) => cells);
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

/**
 * Chooses an order and waits for it to show, read again from its first page: when it is the order
 * shown already, another one is chosen first. Each wait is watched in the page (one call, not a
 * poll's many).
 */
export async function showAnalyticsOrder(page: Page, order: AnalyticsOrder): Promise<void> {
  const screen = page.getByTestId('product-analytics-page');
  if ((await screen.getAttribute('data-shown-order')) === order) {
    await page.getByTestId(order === 'revenue' ? 'sort-qty' : 'sort-revenue').click();
    await page.locator(`[data-testid="product-analytics-page"]:not([data-shown-order="${order}"])`).waitFor();
  }
  await page.getByTestId(`sort-${order}`).click();
  await page.locator(`[data-testid="product-analytics-page"][data-shown-order="${order}"]`).waitFor();
}
