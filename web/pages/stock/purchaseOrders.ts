// Purchase orders: numbering, the form's checks, creating an order with its lines, and
// receiving a whole order into stock.
import { getDb, queryProducts } from '../../core/data';
import { lastInsertIdOf, type BatchStatement } from '../../core/db';

export type OrderStatus = 'draft' | 'ordered' | 'received' | 'cancelled';

export interface PurchaseOrder {
  id: number;
  po_number: string;
  supplier_id: number | null;
  status: string;
  total: number;
  notes: string | null;
  expected_date: string | null;
  received_date: string | null;
  created_at: string;
  supplier_name: string | null;
  item_count: number;
}

export interface PurchaseOrderItem {
  id: number;
  po_id: number;
  product_id: number | null;
  product_name: string;
  quantity: number;
  received_qty: number;
  unit_cost: number;
  total: number;
}

/** A line of the new-order form. */
export interface OrderLine {
  product_id: number | null;
  product_name: string;
  quantity: number;
  received_qty: number;
  unit_cost: number;
  total: number;
}

export interface OrderForm {
  supplier_id: number | null;
  expected_date: string;
  notes: string;
  lines: OrderLine[];
}

export const STATUS_BADGES: Record<OrderStatus, { label: string; tone: 'warning' | 'info' | 'success' | 'danger' }> = {
  draft: { label: 'مسودة', tone: 'warning' },
  ordered: { label: 'تم الطلب', tone: 'info' },
  received: { label: 'تم الاستلام', tone: 'success' },
  cancelled: { label: 'ملغي', tone: 'danger' },
};

/** The badge of a stored status; an unknown status shows as a draft. */
export function statusBadge(status: string) {
  return STATUS_BADGES[status as OrderStatus] ?? STATUS_BADGES.draft;
}

/** Whether the order may still be received: neither received nor cancelled. */
export const receivable = (status: string) => status !== 'received' && status !== 'cancelled';

/** "PO-" and the time in milliseconds in base 36, upper case. */
export function poNumber(now: Date = new Date()): string {
  return 'PO-' + now.getTime().toString(36).toUpperCase();
}

export function newLine(): OrderLine {
  return { product_id: null, product_name: '', quantity: 1, received_qty: 0, unit_cost: 0, total: 0 };
}

/** A cleared number field holds 0. */
export function fieldNumber(text: string): number {
  return text.trim() === '' ? 0 : Number(text);
}

export interface ProductChoice {
  id: number;
  name_ar: string;
  cost_price: number | null;
}

/** A changed quantity or cost of a line; the total follows. */
export function editLine(line: OrderLine, field: 'quantity' | 'unit_cost', value: number): OrderLine {
  const next = { ...line, [field]: value };
  next.total = next.quantity * next.unit_cost;
  return next;
}

/**
 * A product chosen for a line brings its name and cost (replacing a typed cost); the empty choice
 * (null) leaves the name and cost but no product. The total follows.
 */
export function pickProduct(line: OrderLine, product: ProductChoice | null): OrderLine {
  const next: OrderLine = product
    ? { ...line, product_id: product.id, product_name: product.name_ar, unit_cost: Number(product.cost_price ?? 0) || 0 }
    : { ...line, product_id: null };
  next.total = next.quantity * next.unit_cost;
  return next;
}

const positive = (n: unknown) => typeof n === 'number' && Number.isFinite(n) && n > 0;

/** The first problem of the form as its warning text, or null when it can be created. */
export function orderProblem(form: OrderForm): string | null {
  if (form.lines.length === 0) return 'أضف منتجات أولاً';
  if (!form.supplier_id) return 'اختر المورد أولاً';
  for (const [i, line] of form.lines.entries()) {
    const n = i + 1;
    const name = line.product_name || 'غير محدد';
    if (!line.product_id) return `المنتج في السطر ${n} غير محدد`;
    if (!positive(line.quantity)) return `الكمية في السطر ${n} (${name}) يجب أن تكون أكبر من صفر`;
    if (!positive(line.unit_cost)) return `التكلفة في السطر ${n} (${name}) يجب أن تكون أكبر من صفر`;
  }
  return null;
}

export const orderTotal = (lines: OrderLine[]) => lines.reduce((sum, l) => sum + l.total, 0);

/** Writes the order and its lines as one batch; gives the new id and number. */
export async function createPurchaseOrder(form: OrderForm, now: Date = new Date()): Promise<{ id: number; po_number: string }> {
  const problem = orderProblem(form);
  if (problem) throw new Error(problem);
  const number = poNumber(now);
  const statements: BatchStatement[] = [
    {
      sql:
        "INSERT INTO purchase_orders (po_number, supplier_id, status, total, notes, expected_date) VALUES ($1, $2, 'draft', $3, $4, $5)",
      values: [number, form.supplier_id, orderTotal(form.lines), form.notes, form.expected_date],
    },
  ];
  for (const l of form.lines) {
    statements.push({
      sql:
        'INSERT INTO purchase_order_items (po_id, product_id, product_name, quantity, unit_cost, total) VALUES ($1, $2, $3, $4, $5, $6)',
      values: [lastInsertIdOf(0), l.product_id, l.product_name, l.quantity, l.unit_cost, l.quantity * l.unit_cost],
    });
  }
  const db = await getDb();
  const results = await db.batch(statements);
  return { id: results[0]?.lastInsertId ?? 0, po_number: number };
}

const ORDER_SELECT =
  'SELECT po.*, s.name AS supplier_name, (SELECT COUNT(*) FROM purchase_order_items i WHERE i.po_id = po.id) AS item_count ' +
  'FROM purchase_orders po LEFT JOIN suppliers s ON s.id = po.supplier_id';

export type OrderFilter = 'all' | OrderStatus;

/** The newest 100 orders, of one status or all. */
export async function listPurchaseOrders(filter: OrderFilter = 'all'): Promise<PurchaseOrder[]> {
  const db = await getDb();
  const order = ' ORDER BY po.created_at DESC, po.id DESC LIMIT 100';
  if (filter === 'all') return db.select<PurchaseOrder>(ORDER_SELECT + order);
  return db.select<PurchaseOrder>(`${ORDER_SELECT} WHERE po.status = $1${order}`, [filter]);
}

export async function purchaseOrderItems(orderId: number): Promise<PurchaseOrderItem[]> {
  const db = await getDb();
  return db.select<PurchaseOrderItem>('SELECT * FROM purchase_order_items WHERE po_id = $1 ORDER BY id', [orderId]);
}

/** Active suppliers for the form's choice. */
export async function orderSuppliers(): Promise<{ id: number; name: string }[]> {
  const db = await getDb();
  return db.select('SELECT id, name FROM suppliers WHERE is_active = 1 ORDER BY name');
}

/** How many products the line's picker offers for a search. */
export const PICKER_SIZE = 20;

/** Active products whose names or codes hold the text, as the cashier's search finds them. */
export async function searchOrderProducts(text: string): Promise<ProductChoice[]> {
  const rows = await queryProducts({ search: text, activeOnly: true, limit: PICKER_SIZE });
  return rows.map((p) => ({ id: p.id, name_ar: p.name_ar, cost_price: p.cost_price }));
}

export type ReceiveResult = { ok: true } | { ok: false; message: string };

export const RECEIVED_ALREADY = 'تم استلام أمر الشراء هذا بالفعل';
export const CANCELLED_ORDER = 'لا يمكن استلام أمر شراء ملغي';

/**
 * Receives a whole order in one batch guarded by its status, so a retry or a second press posts
 * once and a cancelled order is never received: each line's quantity goes into its product's
 * stock with a movement row, every line is marked received and the order becomes `received`.
 * Any failure leaves the order, the stock and the log as they were.
 */
export async function receivePurchaseOrder(order: Pick<PurchaseOrder, 'id' | 'po_number'>): Promise<ReceiveResult> {
  const db = await getDb();
  const [state] = await db.select<{ status: string }>('SELECT status FROM purchase_orders WHERE id = $1', [order.id]);
  if (!state) return { ok: false, message: 'أمر الشراء غير موجود' };
  if (state.status === 'received') return { ok: false, message: RECEIVED_ALREADY };
  if (state.status === 'cancelled') return { ok: false, message: CANCELLED_ORDER };
  const lines = await purchaseOrderItems(order.id);
  const statements: BatchStatement[] = [
    {
      sql:
        "UPDATE purchase_orders SET status = 'received', received_date = datetime('now') " +
        "WHERE id = $1 AND status NOT IN ('received', 'cancelled')",
      values: [order.id],
      mustChange: true,
    },
  ];
  const reason = 'أمر شراء ' + order.po_number;
  for (const line of lines) {
    if (line.product_id === null || line.product_id === undefined) continue;
    const qty = Number(line.quantity);
    if (!Number.isFinite(qty)) throw new Error(`كمية غير صالحة في السطر: ${line.product_name}`);
    statements.push(
      {
        sql: "UPDATE products SET stock_qty = COALESCE(stock_qty, 0) + $1, updated_at = datetime('now') WHERE id = $2",
        values: [qty, line.product_id],
        mustChange: true,
      },
      {
        sql:
          "INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id) VALUES ($1, $2, $3, 'purchase_order', $4)",
        values: [line.product_id, qty, reason, order.id],
      },
    );
  }
  statements.push({ sql: 'UPDATE purchase_order_items SET received_qty = quantity WHERE po_id = $1', values: [order.id] });
  await db.batch(statements);
  return { ok: true };
}
