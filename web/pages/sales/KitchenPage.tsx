// Kitchen screen: every open table order, oldest first, with its dishes; dishes are marked ready
// one by one, and a finished order is closed, which frees its table. Refreshes every 15 s.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, ChefHat, Clock, RefreshCw } from 'lucide-react';
import { getDb } from '../../core/db';

export interface KitchenOrderItem {
  quantity?: number;
  product_name?: string;
  notes?: string;
  status?: string;
  [key: string]: unknown;
}

export interface KitchenOrder {
  id: number;
  table_id: number;
  table_name: string;
  created_at: string;
  items: KitchenOrderItem[];
  /** The items text could not be read as a list; the order can still be closed. */
  itemsUnreadable: boolean;
  [column: string]: unknown;
}

export const KITCHEN_REFRESH_MS = 15_000;

const KITCHEN_QUERY = `SELECT o.*, t.name AS table_name
  FROM table_orders o
  JOIN restaurant_tables t ON o.table_id = t.id
  WHERE o.status = 'active'
  ORDER BY o.created_at ASC`;

/**
 * The items column as a list, and whether its text was unreadable (not a JSON list). An
 * unreadable text counts as an empty list, so one broken order cannot keep the others off the
 * screen; an empty or missing text is an empty list that reads fine.
 */
export function readOrderItems(text: unknown): { items: KitchenOrderItem[]; unreadable: boolean } {
  if (text === null || text === undefined || (typeof text === 'string' && text.trim() === '')) return { items: [], unreadable: false };
  if (typeof text !== 'string') return { items: [], unreadable: true };
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return { items: [], unreadable: true };
    return { items: parsed.filter((i): i is KitchenOrderItem => !!i && typeof i === 'object'), unreadable: false };
  } catch {
    return { items: [], unreadable: true };
  }
}

export function parseOrderItems(text: unknown): KitchenOrderItem[] {
  return readOrderItems(text).items;
}

/** An order may be closed once every dish is ready, or when its dishes cannot be read at all. */
export function canCloseOrder(order: Pick<KitchenOrder, 'items' | 'itemsUnreadable'>): boolean {
  return order.itemsUnreadable || isOrderDone(order.items);
}

/** A time as the database writes it ("YYYY-MM-DD HH:MM:SS", UTC) in milliseconds since 1970. */
export function storedUtcMillis(text: string): number {
  const t = String(text ?? '').trim();
  const iso = t.includes('T') ? t : t.replace(' ', 'T');
  const zoned = /(?:Z|[+-]\d{2}:?\d{2})$/i.test(iso) ? iso : `${iso}Z`;
  return Date.parse(zoned);
}

function elapsedMinutes(createdAt: string, now: number): number {
  const start = storedUtcMillis(createdAt);
  return Number.isFinite(start) ? (now - start) / 60000 : 0;
}

/** "الآن" under a minute, "14 د" under an hour, "1 س 35 د" from then on. */
export function formatOrderAge(createdAt: string, now: number = Date.now()): string {
  const m = Math.floor(elapsedMinutes(createdAt, now));
  if (m < 1) return 'الآن';
  if (m < 60) return `${m} د`;
  return `${Math.floor(m / 60)} س ${m % 60} د`;
}

/** Green under 15 minutes, amber under 30, red from 30 on. */
export function orderAgeColor(createdAt: string, now: number = Date.now()): string {
  const m = elapsedMinutes(createdAt, now);
  if (m < 15) return 'var(--color-success)';
  if (m < 30) return 'var(--color-warning)';
  return 'var(--color-danger)';
}

/** Done when the order has dishes and every one is marked ready. */
export function isOrderDone(items: readonly KitchenOrderItem[]): boolean {
  return items.length > 0 && items.every((i) => i.status === 'ready');
}

export function KitchenPage() {
  const [orders, setOrders] = useState<KitchenOrder[]>([]);
  const [loading, setLoading] = useState(true);
  const ordersRef = useRef<KitchenOrder[]>([]);

  const loadKitchenOrders = useCallback(async () => {
    try {
      const db = await getDb();
      const rows = await db.select<Record<string, unknown>>(KITCHEN_QUERY);
      const list = rows.map((r) => {
        const { items, unreadable } = readOrderItems(r.items);
        return { ...r, items, itemsUnreadable: unreadable } as KitchenOrder;
      });
      ordersRef.current = list;
      setOrders(list);
    } catch (e) {
      console.error('Kitchen load error:', e);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadKitchenOrders();
    const timer = setInterval(() => void loadKitchenOrders(), KITCHEN_REFRESH_MS);
    return () => clearInterval(timer);
  }, [loadKitchenOrders]);

  const markItemReady = async (orderId: number, index: number) => {
    const order = ordersRef.current.find((o) => o.id === orderId);
    if (!order || !order.items[index]) return;
    const items = order.items.map((item, i) => (i === index ? { ...item, status: 'ready' } : item));
    try {
      const db = await getDb();
      await db.execute('UPDATE table_orders SET items = $1 WHERE id = $2', [JSON.stringify(items), orderId]);
      await loadKitchenOrders();
    } catch (e) {
      console.error('Kitchen mark error:', e);
    }
  };

  // Closing the order and freeing its table happen together or not at all.
  const closeTableOrder = async (orderId: number) => {
    const order = ordersRef.current.find((o) => o.id === orderId);
    const statements = [
      { sql: "UPDATE table_orders SET status = 'completed', completed_at = datetime('now') WHERE id = $1", values: [orderId] },
    ];
    if (order) statements.push({ sql: "UPDATE restaurant_tables SET status = 'available' WHERE id = $1", values: [order.table_id] });
    try {
      const db = await getDb();
      await db.batch(statements);
      await loadKitchenOrders();
    } catch (e) {
      console.error('Kitchen close error:', e);
    }
  };

  const now = Date.now();

  return (
    <div data-testid="kitchen-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      {/* The row ends clear of the shell's floating buttons. */}
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 'var(--space-3)' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
          <ChefHat size={24} />
          <h1 style={{ fontSize: 'var(--text-2xl)', fontWeight: 700, margin: 0 }}>شاشة المطبخ</h1>
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-3)' }}>
          <span data-testid="kitchen-count" style={{ fontSize: 'var(--text-sm)', color: 'var(--text-muted)' }}>
            {orders.length} طلب نشط
          </span>
          <button type="button" className="btn btn-secondary" data-testid="kitchen-refresh" onClick={() => void loadKitchenOrders()}>
            <RefreshCw size={16} /> تحديث
          </button>
        </div>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(300px, 1fr))', gap: 'var(--space-4)' }}>
        {loading ? (
          Array.from({ length: 4 }, (_, i) => <div key={i} className="skeleton" style={{ height: 250, borderRadius: 16 }} />)
        ) : orders.length === 0 ? (
          <div data-testid="kitchen-empty" style={{ gridColumn: '1 / -1', textAlign: 'center', padding: 'var(--space-8)' }}>
            <ChefHat size={48} style={{ opacity: 0.3 }} />
            <div style={{ fontSize: 'var(--text-lg)' }}>لا توجد طلبات حالياً</div>
          </div>
        ) : (
          orders.map((order) => {
            const done = isOrderDone(order.items);
            return (
              <div
                key={order.id}
                className="card"
                data-testid="kitchen-order"
                data-order-id={order.id}
                data-done={done ? '1' : '0'}
                style={{
                  padding: 0,
                  overflow: 'hidden',
                  border: done ? '2px solid var(--color-success)' : '1px solid var(--border-primary)',
                }}
              >
                <div
                  style={{
                    display: 'flex',
                    justifyContent: 'space-between',
                    alignItems: 'center',
                    padding: 'var(--space-3) var(--space-4)',
                    background: done ? 'rgba(34,197,94,0.1)' : 'var(--bg-secondary)',
                    borderBottom: '1px solid var(--border-primary)',
                  }}
                >
                  <div>
                    <div data-testid="order-table" style={{ fontWeight: 700 }}>{order.table_name}</div>
                    <div style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>طلب #{order.id}</div>
                  </div>
                  <div
                    data-testid="order-age"
                    style={{
                      display: 'flex',
                      alignItems: 'center',
                      gap: 4,
                      color: orderAgeColor(order.created_at, now),
                      fontFamily: 'var(--font-en)',
                      fontWeight: 700,
                    }}
                  >
                    <Clock size={14} />
                    <span>{formatOrderAge(order.created_at, now)}</span>
                  </div>
                </div>
                <div>
                  {order.items.map((item, index) => {
                    const ready = item.status === 'ready';
                    return (
                      <div
                        key={index}
                        data-testid="order-item"
                        style={{
                          display: 'flex',
                          justifyContent: 'space-between',
                          alignItems: 'center',
                          gap: 'var(--space-2)',
                          padding: 'var(--space-2) var(--space-4)',
                          borderBottom: index < order.items.length - 1 ? '1px solid var(--border-primary)' : 'none',
                        }}
                      >
                        <div>
                          <div
                            data-testid="item-name"
                            style={{ textDecoration: ready ? 'line-through' : 'none', opacity: ready ? 0.5 : 1 }}
                          >
                            {String(item.quantity ?? '')}× {String(item.product_name ?? '')}
                          </div>
                          {item.notes ? (
                            <div style={{ fontSize: 'var(--text-xs)', color: 'var(--color-warning)' }}>{String(item.notes)}</div>
                          ) : null}
                        </div>
                        {ready ? (
                          <span style={{ fontSize: 'var(--text-sm)', fontWeight: 600, color: 'var(--color-success)' }}>جاهز</span>
                        ) : (
                          <button
                            type="button"
                            className="btn btn-sm btn-secondary"
                            data-testid="item-ready"
                            onClick={() => void markItemReady(order.id, index)}
                          >
                            جاهز ✓
                          </button>
                        )}
                      </div>
                    );
                  })}
                  {order.itemsUnreadable && (
                    <div data-testid="items-unreadable" style={{ padding: 'var(--space-2) var(--space-4)', color: 'var(--color-danger)', fontSize: 'var(--text-sm)' }}>
                      تعذرت قراءة أصناف هذا الطلب — يمكن إغلاقه
                    </div>
                  )}
                </div>
                {canCloseOrder(order) ? (
                  <div style={{ padding: 'var(--space-3) var(--space-4)' }}>
                    <button
                      type="button"
                      className="btn btn-primary"
                      data-testid="close-order"
                      style={{ width: '100%' }}
                      onClick={() => void closeTableOrder(order.id)}
                    >
                      <Check size={16} /> تم التقديم — إغلاق الطلب
                    </button>
                  </div>
                ) : null}
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
