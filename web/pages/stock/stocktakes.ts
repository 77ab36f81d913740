// Stocktakes: creating one over every active product, recording counts, and closing it, which
// sets each differing product's stock to its count and logs the change.
import { getDb } from '../../core/data';
import { lastInsertIdOf, type SqlValue } from '../../core/db';
import { AR_LOCALE } from '../../core/format';

export interface Stocktake {
  id: number;
  name: string;
  status: string;
  total_items: number;
  variance_count: number;
  variance_value: number;
  notes: string | null;
  created_at: string;
  completed_at: string | null;
}

export interface StocktakeItem {
  id: number;
  stocktake_id: number;
  product_id: number | null;
  product_name: string;
  system_qty: number;
  counted_qty: number | null;
  variance: number;
  status: string;
}

/** "جرد " and the local date as the Arabic locale writes a short numeric date (Western digits). */
export function stocktakeName(now: Date = new Date()): string {
  return 'جرد ' + now.toLocaleDateString(AR_LOCALE);
}

export async function listStocktakes(): Promise<Stocktake[]> {
  const db = await getDb();
  return db.select<Stocktake>('SELECT * FROM stocktakes ORDER BY created_at DESC, id DESC LIMIT 50');
}

/** Rows of the detail view read at a time. */
export const ITEMS_PAGE = 200;

export interface ItemsPageQuery {
  /** Narrows to names containing the text (Latin letters in either case). */
  search?: string;
  /** The last row already shown: the page starts after it in (name, id) order. */
  after?: Pick<StocktakeItem, 'product_name' | 'id'> | null;
  limit?: number;
}

/** One page of a stocktake's items in name order, from the stocktake's own index. */
export async function stocktakeItemsPage(stocktakeId: number, query: ItemsPageQuery = {}): Promise<StocktakeItem[]> {
  const values: SqlValue[] = [stocktakeId];
  let sql = 'SELECT * FROM stocktake_items WHERE stocktake_id = $1';
  if (query.search) {
    values.push(`%${query.search}%`);
    sql += ` AND product_name LIKE $${values.length}`;
  }
  if (query.after) {
    values.push(query.after.product_name, query.after.id);
    const [name, id] = [`$${values.length - 1}`, `$${values.length}`];
    sql += ` AND (product_name > ${name} OR (product_name = ${name} AND id > ${id}))`;
  }
  values.push(query.limit ?? ITEMS_PAGE);
  sql += ` ORDER BY product_name, id LIMIT $${values.length}`;
  const db = await getDb();
  return db.select<StocktakeItem>(sql, values);
}

export interface StocktakeSummary {
  total: number;
  counted: number;
  variances: number;
}

/** How many items a stocktake holds, how many are counted and how many differ. */
export async function stocktakeSummary(stocktakeId: number): Promise<StocktakeSummary> {
  const db = await getDb();
  const [row] = await db.select<StocktakeSummary>(
    "SELECT COUNT(*) AS total, COALESCE(SUM(status = 'counted'), 0) AS counted, COALESCE(SUM(variance != 0), 0) AS variances " +
      'FROM stocktake_items WHERE stocktake_id = $1',
    [stocktakeId],
  );
  return { total: Number(row?.total ?? 0), counted: Number(row?.counted ?? 0), variances: Number(row?.variances ?? 0) };
}

/** The summary after one item changed from `before` to `after`. */
export function summaryAfter(summary: StocktakeSummary, before: StocktakeItem, after: StocktakeItem): StocktakeSummary {
  const counted = (i: StocktakeItem) => (i.status === 'counted' ? 1 : 0);
  const differs = (i: StocktakeItem) => ((Number(i.variance) || 0) !== 0 ? 1 : 0);
  return {
    total: summary.total,
    counted: summary.counted + counted(after) - counted(before),
    variances: summary.variances + differs(after) - differs(before),
  };
}

/**
 * Records every active product's stock in a new stocktake, as one batch: the stocktake and its
 * items are written together or not at all, from one reading of the products.
 */
export async function createStocktake(now: Date = new Date()): Promise<{ id: number; items: number }> {
  const db = await getDb();
  const results = await db.batch([
    {
      sql: 'INSERT INTO stocktakes (name, total_items) SELECT $1, COUNT(*) FROM products WHERE is_active = 1',
      values: [stocktakeName(now)],
    },
    {
      sql:
        // The uid is given here, in the form the schema's trigger would write, so each of the
        // (possibly 100,000) rows is written once instead of inserted and then updated.
        'INSERT INTO stocktake_items (stocktake_id, product_id, product_name, system_qty, uid) ' +
        'SELECT $1, id, name_ar, COALESCE(stock_qty, 0), lower(hex(randomblob(16))) FROM products WHERE is_active = 1 ORDER BY name_ar, id',
      values: [lastInsertIdOf(0)],
    },
  ]);
  return { id: results[0]?.lastInsertId ?? 0, items: results[1]?.rowsAffected ?? 0 };
}

/** A typed count: an empty field counts as 0; anything but a finite number is refused. */
export function parseCount(text: string): number {
  const t = text.trim();
  if (t === '') return 0;
  const n = Number(t);
  if (!Number.isFinite(n)) throw new Error('الكمية غير صالحة');
  return n;
}

/**
 * Stores one item's count and its variance against the recorded quantity. Only an item of a
 * stocktake still in progress takes a count; gives the stored row, or null when none changed.
 */
export async function recordStocktakeCount(itemId: number, counted: number): Promise<StocktakeItem | null> {
  if (!Number.isFinite(counted)) throw new Error('الكمية غير صالحة');
  const db = await getDb();
  const r = await db.execute(
    "UPDATE stocktake_items SET counted_qty = $1, variance = $1 - system_qty, status = 'counted' " +
      "WHERE id = $2 AND stocktake_id IN (SELECT id FROM stocktakes WHERE status = 'in_progress')",
    [counted, itemId],
  );
  if (r.rowsAffected === 0) return null;
  const [row] = await db.select<StocktakeItem>('SELECT * FROM stocktake_items WHERE id = $1', [itemId]);
  return row ?? null;
}

/**
 * Writes counts one at a time, in the order they were typed, keeping only the newest pending
 * value of each item: the database ends with the last count typed, whatever the transport does.
 */
export class CountWriter {
  private pending = new Map<number, number>();
  private running: Promise<void> | null = null;

  constructor(
    private readonly write: (itemId: number, counted: number) => Promise<unknown>,
    private readonly onError: (itemId: number, e: unknown) => void = () => {},
  ) {}

  /** Queues the count of an item; an earlier count of it not yet written is replaced. */
  set(itemId: number, counted: number): void {
    this.pending.delete(itemId);
    this.pending.set(itemId, counted);
    if (!this.running) this.running = this.drain();
  }

  /** Resolves once every queued count has been written (or has failed). */
  async flush(): Promise<void> {
    while (this.running) await this.running;
  }

  private async drain(): Promise<void> {
    try {
      for (;;) {
        const next = this.pending.entries().next();
        if (next.done) return;
        const [itemId, counted] = next.value;
        this.pending.delete(itemId);
        try {
          await this.write(itemId, counted);
        } catch (e) {
          this.onError(itemId, e);
        }
      }
    } finally {
      this.running = null;
    }
  }
}

export type CloseResult =
  | { ok: true; varianceCount: number; varianceValue: number }
  | { ok: false; kind: 'pending'; pending: number }
  | { ok: false; kind: 'closed' };

export const closedMessage = (r: Extract<CloseResult, { ok: true }>) => `تم إغلاق الجرد — ${r.varianceCount} فرق محاسبي`;
export const pendingMessage = (n: number) => `هناك ${n} منتج لم يتم عدّه بعد`;
export const ALREADY_CLOSED = 'هذا الجرد مغلق بالفعل';

/**
 * Closes a stocktake in one batch guarded by its status, so a retry or a second press posts
 * once: each item with a variance sets its product's stock to the count and logs the change
 * (the count minus the stock read in the same batch), then the stocktake records its variances.
 * Nothing is written while an item is uncounted.
 */
export async function closeStocktake(stocktake: Pick<Stocktake, 'id' | 'name'>): Promise<CloseResult> {
  const db = await getDb();
  const [state] = await db.select<{ status: string; pending: number }>(
    "SELECT status, (SELECT COUNT(*) FROM stocktake_items WHERE stocktake_id = $1 AND status = 'pending') AS pending " +
      'FROM stocktakes WHERE id = $1',
    [stocktake.id],
  );
  if (!state || state.status !== 'in_progress') return { ok: false, kind: 'closed' };
  if (Number(state.pending) > 0) return { ok: false, kind: 'pending', pending: Number(state.pending) };
  const variance = 'i.stocktake_id = $1 AND i.variance != 0 AND i.product_id IS NOT NULL';
  await db.batch([
    {
      sql:
        "UPDATE stocktakes SET status = 'completed', " +
        'variance_count = (SELECT COUNT(*) FROM stocktake_items WHERE stocktake_id = $1 AND variance != 0), ' +
        'variance_value = (SELECT COALESCE(SUM(ABS(variance)), 0) FROM stocktake_items WHERE stocktake_id = $1), ' +
        "completed_at = datetime('now') WHERE id = $1 AND status = 'in_progress' " +
        "AND NOT EXISTS (SELECT 1 FROM stocktake_items WHERE stocktake_id = $1 AND status = 'pending')",
      values: [stocktake.id],
      mustChange: true,
    },
    {
      sql:
        "INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id) " +
        "SELECT i.product_id, i.counted_qty - COALESCE(p.stock_qty, 0), $2, 'stocktake', $1 " +
        `FROM stocktake_items i JOIN products p ON p.id = i.product_id WHERE ${variance} ORDER BY i.product_name, i.id`,
      values: [stocktake.id, 'تعديل جرد: ' + stocktake.name],
    },
    {
      sql:
        "UPDATE products SET stock_qty = i.counted_qty, updated_at = datetime('now') " +
        `FROM stocktake_items i WHERE i.product_id = products.id AND ${variance}`,
      values: [stocktake.id],
    },
  ]);
  const [done] = await db.select<{ variance_count: number; variance_value: number }>(
    'SELECT variance_count, variance_value FROM stocktakes WHERE id = $1',
    [stocktake.id],
  );
  return { ok: true, varianceCount: Number(done?.variance_count ?? 0), varianceValue: Number(done?.variance_value ?? 0) };
}
