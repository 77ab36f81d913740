// Stock history and counting of a busy shop through the real host: the screens' own data
// functions over the host's IPC. Prints the median and slowest time of each; never fails on time.
// BENCH_SIZE=big seeds 100,000 products with a year of 2,000,000 movements; the default is a
// small smoke run.
import { test } from 'vitest';
import { getDb } from '../web/core/db';
import { localDaysToUtcRange } from '../web/core/dates';
import { latestMovements } from '../web/pages/stock/stock';
import {
  closeStocktake,
  createStocktake,
  stocktakeItemsPage,
  stocktakeSummary,
  type Stocktake,
} from '../web/pages/stock/stocktakes';
import { BIG_SHOP, SMALL_SHOP, type ShopSize } from './seedShop';
import { medianOf, seededHostForBench, sortedTimes } from './shopHost';

const big = process.env.BENCH_SIZE === 'big';
const size: ShopSize = big ? { ...BIG_SHOP, movements: 2_000_000 } : { ...SMALL_SHOP, movements: 20_000 };
const variances = big ? 1_000 : 100;
seededHostForBench(size);

/** Runs `once` `runs` times; prints the median and the slowest run. */
async function timed(label: string, runs: number, once: (i: number) => Promise<unknown>): Promise<void> {
  const times = await sortedTimes(runs, once);
  const ms = (v: number) => `${v.toFixed(1).padStart(8)} ms`;
  console.log(`${label.padEnd(44)} median ${ms(medianOf(times))}   slowest ${ms(times[times.length - 1])}`);
}

const MOVEMENTS = 'SELECT sl.*, p.name_ar AS product_name FROM stock_log sl LEFT JOIN products p ON p.id = sl.product_id ';

test('stock history and stocktakes', async () => {
  console.log(`shop: ${size.products} products, ${size.movements} movements`);
  const db = await getDb();

  await timed('latest 50 movements (inventory screen)', 20, () => latestMovements());
  await timed('history of one product', 20, (i) =>
    db.select(`${MOVEMENTS}WHERE sl.product_id = $1 ORDER BY sl.created_at DESC, sl.id DESC`, [1 + ((i * 7919) % size.products)]),
  );
  const day = localDaysToUtcRange('2025-06-15');
  let dayRows = 0;
  await timed('movements of one local day', 10, async () => {
    dayRows = (
      await db.select(`${MOVEMENTS}WHERE sl.created_at >= $1 AND sl.created_at < $2 ORDER BY sl.created_at DESC, sl.id DESC`, [
        day.start,
        day.end,
      ])
    ).length;
  });
  console.log(`  (${dayRows} rows in that day)`);
  await timed('first 200 movements of that day', 10, () =>
    db.select(`${MOVEMENTS}WHERE sl.created_at >= $1 AND sl.created_at < $2 ORDER BY sl.created_at DESC, sl.id DESC LIMIT 200`, [
      day.start,
      day.end,
    ]),
  );

  let created = { id: 0, items: 0 };
  await timed('create a stocktake of every active product', 3, async () => {
    created = await createStocktake();
  });
  console.log(`  (${created.items} items)`);
  await timed('open it: figures and first page of rows', 10, async () => {
    await stocktakeSummary(created.id);
    await stocktakeItemsPage(created.id);
  });
  const [middle] = await db.select<{ product_name: string; id: number }>(
    'SELECT product_name, id FROM stocktake_items WHERE stocktake_id = $1 ORDER BY product_name, id LIMIT 1 OFFSET $2',
    [created.id, Math.floor(created.items / 2)],
  );
  await timed('a page of rows in the middle of the list', 10, () => stocktakeItemsPage(created.id, { after: middle }));
  await timed('search the rows by name', 10, () => stocktakeItemsPage(created.id, { search: 'رقم 4242' }));

  // Each run closes a fresh stocktake with every item counted and `variances` of them off by one.
  const prepared: Stocktake[] = [];
  for (let i = 0; i < 3; i++) {
    const { id } = await createStocktake();
    await db.execute(
      "UPDATE stocktake_items SET counted_qty = system_qty + (id % $2 = 0), variance = (id % $2 = 0), status = 'counted' WHERE stocktake_id = $1",
      [id, Math.floor(size.products / variances)],
    );
    const [row] = await db.select<Stocktake>('SELECT * FROM stocktakes WHERE id = $1', [id]);
    prepared.push(row);
  }
  let posted = 0;
  await timed(`close a stocktake with ${variances} variances`, prepared.length, async (i) => {
    const r = await closeStocktake(prepared[i]);
    if (r.ok) posted = r.varianceCount;
  });
  console.log(`  (${posted} variances posted)`);
});
