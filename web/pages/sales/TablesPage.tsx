// Restaurant tables board: one card per dining table with its status and open order, a dialog
// to add and edit tables, one-click status changes, and the way from a table to the till.
import { useCallback, useEffect, useState } from 'react';
import { Check, Coffee, PenLine, Plus, Trash2, Users, Utensils, X } from 'lucide-react';
import { Field } from '../../core/Field';
import { getDb } from '../../core/db';
import { toNumber, withCurrency } from '../../core/format';
import { DialogActions } from '../../core/Overlay';
import { useRestaurantStore, type RestaurantTable } from '../../core/restaurantStore';

export type TableStatus = 'available' | 'occupied' | 'reserved' | 'cleaning';

export const TABLE_STATUSES: readonly TableStatus[] = ['available', 'occupied', 'reserved', 'cleaning'];

export const tableStatusStyles: Record<TableStatus, { label: string; color: string; bg: string }> = {
  available: { label: 'فارغة', color: '#22C55E', bg: 'rgba(34,197,94,0.15)' },
  occupied: { label: 'مشغولة', color: '#EF4444', bg: 'rgba(239,68,68,0.15)' },
  reserved: { label: 'محجوزة', color: '#F59E0B', bg: 'rgba(245,158,11,0.15)' },
  cleaning: { label: 'تنظيف', color: '#94A3B8', bg: 'rgba(148,163,184,0.15)' },
};

/** Any status outside the four is drawn as the neutral cleaning style with its own text. */
function styleOf(status: unknown): { label: string; color: string; bg: string } {
  const known = tableStatusStyles[status as TableStatus];
  return known ?? { ...tableStatusStyles.cleaning, label: String(status ?? '') };
}

export interface BoardRow extends RestaurantTable {
  name: string;
  capacity: number | null;
  status: string;
  floor: string | null;
  activeOrderId: number | null;
  activeOrderTotal: number | null;
}

const BOARD_QUERY = `SELECT t.*, o.id AS activeOrderId, o.total AS activeOrderTotal
  FROM restaurant_tables t
  LEFT JOIN table_orders o ON o.table_id = t.id AND o.status = 'active'
  ORDER BY t.floor, t.name`;

/** An order total in whole units, halves upward (12.5 shows 13); none shows 0. */
export function roundedOrderTotal(total: unknown): number {
  return Math.floor(toNumber(total) + 0.5);
}

/** Floors in order of first appearance. */
export function floorsOf(rows: readonly { floor?: unknown }[]): string[] {
  const seen: string[] = [];
  for (const r of rows) {
    const f = String(r.floor ?? '');
    if (!seen.includes(f)) seen.push(f);
  }
  return seen;
}

/** The seat count field's text as saved: the typed number, 0 when cleared. */
export function seatCount(text: string): number {
  return toNumber(text);
}

interface TablesPageProps {
  onOpenOrder?: (tableId: number) => void;
}

export function TablesPage({ onOpenOrder }: TablesPageProps) {
  const rows = useRestaurantStore((s) => s.tables) as BoardRow[];
  const setTables = useRestaurantStore((s) => s.setTables);
  const [loading, setLoading] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [name, setName] = useState('');
  // The seat count as typed; a cleared field saves 0.
  const [capacity, setCapacity] = useState('4');
  const [floor, setFloor] = useState('main');

  const loadTableBoard = useCallback(async () => {
    try {
      const db = await getDb();
      setTables(await db.select<BoardRow>(BOARD_QUERY));
    } catch (e) {
      console.error('Tables load error:', e);
    } finally {
      setLoading(false);
    }
  }, [setTables]);

  useEffect(() => {
    void loadTableBoard();
  }, [loadTableBoard]);

  const write = async (sql: string, values: (string | number)[]): Promise<boolean> => {
    try {
      const db = await getDb();
      await db.execute(sql, values);
      await loadTableBoard();
      return true;
    } catch (e) {
      console.error('Tables write error:', e);
      return false;
    }
  };

  const saveTable = async () => {
    if (name.trim() === '') return;
    const ok =
      editingId === null
        ? await write('INSERT INTO restaurant_tables (name, capacity, floor) VALUES ($1, $2, $3)', [name, seatCount(capacity), floor])
        : await write('UPDATE restaurant_tables SET name=$1, capacity=$2, floor=$3 WHERE id=$4', [name, seatCount(capacity), floor, editingId]);
    if (!ok) return;
    setDialogOpen(false);
    setEditingId(null);
    setName('');
    setCapacity('4');
  };

  const deleteTable = (id: number) => void write('DELETE FROM restaurant_tables WHERE id = $1', [id]);

  const changeTableStatus = (id: number, status: TableStatus) =>
    void write('UPDATE restaurant_tables SET status = $1 WHERE id = $2', [status, id]);

  const openTableOrder = (row: BoardRow) => {
    if (row.status === 'available' || row.status === 'occupied') onOpenOrder?.(row.id);
  };

  const editTable = (row: BoardRow) => {
    setEditingId(row.id);
    setName(String(row.name ?? ''));
    setCapacity(String(row.capacity ?? 0));
    setFloor(String(row.floor ?? ''));
    setDialogOpen(true);
  };

  const openNew = () => {
    setEditingId(null);
    setName('');
    setCapacity('4');
    setDialogOpen(true);
  };

  const count = (status: TableStatus) => rows.filter((r) => r.status === status).length;
  const floors = floorsOf(rows);
  const figures = [
    { key: 'total', label: 'إجمالي', value: rows.length, color: 'var(--accent-primary)', Icon: Utensils },
    { key: 'available', label: 'فارغة', value: count('available'), color: '#22C55E', Icon: Coffee },
    { key: 'occupied', label: 'مشغولة', value: count('occupied'), color: '#EF4444', Icon: Users },
    { key: 'reserved', label: 'محجوزة', value: count('reserved'), color: '#F59E0B', Icon: Users },
  ];

  return (
    <div data-testid="tables-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      {/* The row ends clear of the shell's floating buttons. */}
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
          <Utensils size={24} />
          <h1 style={{ fontSize: 'var(--text-2xl)', fontWeight: 700, margin: 0 }}>إدارة الطاولات</h1>
        </div>
        <button type="button" className="btn btn-primary" data-testid="add-table" onClick={openNew}>
          <Plus size={16} /> إضافة طاولة
        </button>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 'var(--space-3)' }}>
        {figures.map(({ key, label, value, color, Icon }) => (
          <div key={key} className="stat-card" data-testid={`figure-${key}`}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
              <Icon size={18} color={color} />
              <span className="stat-label">{label}</span>
            </div>
            <div className="stat-value" data-testid="figure-value" style={{ color }}>{value}</div>
          </div>
        ))}
      </div>

      {floors.length > 1 ? (
        <div data-testid="floors" style={{ display: 'flex', gap: 'var(--space-2)', flexWrap: 'wrap' }}>
          {floors.map((f) => (
            <span
              key={f}
              data-testid="floor-chip"
              style={{
                padding: '4px 14px',
                borderRadius: 'var(--radius-full)',
                background: 'var(--bg-secondary)',
                border: '1px solid var(--border-primary)',
                fontSize: 'var(--text-sm)',
              }}
            >
              {f}
            </span>
          ))}
        </div>
      ) : null}

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(200px, 1fr))', gap: 'var(--space-4)' }}>
        {loading ? (
          Array.from({ length: 6 }, (_, i) => <div key={i} className="skeleton" style={{ height: 160, borderRadius: 16 }} />)
        ) : rows.length === 0 ? (
          <div data-testid="tables-empty" style={{ gridColumn: '1 / -1', textAlign: 'center', padding: 'var(--space-8)', color: 'var(--text-muted)' }}>
            <Utensils size={48} style={{ opacity: 0.3 }} />
            <div>لا توجد طاولات — اضغط "إضافة طاولة" للبدء</div>
          </div>
        ) : (
          rows.map((row, i) => {
            const st = styleOf(row.status);
            return (
              <div
                key={`${row.id}-${row.activeOrderId ?? i}`}
                className="card"
                data-testid="table-card"
                data-table-id={row.id}
                data-status={row.status}
                onClick={() => openTableOrder(row)}
                style={{
                  cursor: 'pointer',
                  padding: 'var(--space-4)',
                  border: `2px solid ${st.color}40`,
                  background: row.status === 'occupied' ? st.bg : undefined,
                  display: 'flex',
                  flexDirection: 'column',
                  gap: 'var(--space-3)',
                }}
              >
                <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
                  <span
                    data-testid="table-status"
                    style={{
                      display: 'inline-flex',
                      alignItems: 'center',
                      gap: 6,
                      padding: '2px 10px',
                      borderRadius: 'var(--radius-full)',
                      background: st.bg,
                      color: st.color,
                      fontSize: 'var(--text-xs)',
                      fontWeight: 600,
                    }}
                  >
                    <span style={{ width: 7, height: 7, borderRadius: '50%', background: st.color }} />
                    {st.label}
                  </span>
                  <span style={{ display: 'flex', gap: 4 }}>
                    <button
                      type="button"
                      className="btn btn-ghost btn-icon"
                      data-testid="edit-table"
                      title="تعديل"
                      style={{ width: 28, height: 28 }}
                      onClick={(e) => {
                        e.stopPropagation();
                        editTable(row);
                      }}
                    >
                      <PenLine size={14} />
                    </button>
                    <button
                      type="button"
                      className="btn btn-ghost btn-icon"
                      data-testid="delete-table"
                      title="حذف"
                      style={{ width: 28, height: 28 }}
                      onClick={(e) => {
                        e.stopPropagation();
                        deleteTable(row.id);
                      }}
                    >
                      <Trash2 size={14} color="var(--color-danger)" />
                    </button>
                  </span>
                </div>
                <div style={{ textAlign: 'center' }}>
                  <Utensils size={26} color="var(--accent-primary)" />
                  <div data-testid="table-name" style={{ fontWeight: 700, fontSize: 'var(--text-lg)', whiteSpace: 'pre-wrap' }}>
                    {row.name}
                  </div>
                  <div style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)', display: 'inline-flex', alignItems: 'center', gap: 4 }}>
                    <Users size={12} />
                    <span data-testid="table-seats">{row.capacity ?? 0} أشخاص</span>
                  </div>
                </div>
                {row.activeOrderId != null ? (
                  <div
                    data-testid="table-order"
                    style={{
                      display: 'flex',
                      justifyContent: 'space-between',
                      padding: 'var(--space-2)',
                      borderRadius: 'var(--radius-md)',
                      background: 'var(--bg-secondary)',
                      fontSize: 'var(--text-sm)',
                    }}
                  >
                    <span>طلب #{row.activeOrderId}</span>
                    <span data-testid="table-order-total" style={{ fontWeight: 700 }}>
                      {withCurrency(String(roundedOrderTotal(row.activeOrderTotal)))}
                    </span>
                  </div>
                ) : null}
                <div style={{ display: 'flex', justifyContent: 'center', gap: 'var(--space-2)' }}>
                  {TABLE_STATUSES.map((s) => {
                    const style = tableStatusStyles[s];
                    return (
                      <button
                        key={s}
                        type="button"
                        data-testid={`status-${s}`}
                        title={style.label}
                        aria-label={style.label}
                        onClick={(e) => {
                          e.stopPropagation();
                          changeTableStatus(row.id, s);
                        }}
                        style={{
                          width: 20,
                          height: 20,
                          borderRadius: '50%',
                          border: 'none',
                          padding: 0,
                          cursor: 'pointer',
                          background: row.status === s ? style.color : `${style.color}30`,
                        }}
                      />
                    );
                  })}
                </div>
              </div>
            );
          })
        )}
      </div>

      {dialogOpen ? (
        <div
          data-testid="table-dialog"
          style={{
            position: 'fixed',
            inset: 0,
            background: 'rgba(0,0,0,0.5)',
            zIndex: 9999,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <div className="card" role="dialog" style={{ width: 400, padding: 'var(--space-5)', display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' }}>
            <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
              <h3 style={{ margin: 0 }}>{editingId !== null ? 'تعديل طاولة' : 'إضافة طاولة'}</h3>
              <button type="button" className="btn btn-ghost btn-icon" title="إغلاق" onClick={() => setDialogOpen(false)}>
                <X size={18} />
              </button>
            </div>
            <Field label="اسم الطاولة" htmlFor="table-name">
              <input id="table-name" data-field="name" placeholder="مثال: طاولة 1" value={name} onChange={(e) => setName(e.target.value)} />
            </Field>
            <Field label="عدد المقاعد" htmlFor="table-capacity">
              <input
                id="table-capacity"
                data-field="capacity"
                type="number"
                min={1}
                max={20}
                value={capacity}
                onChange={(e) => setCapacity(e.target.value)}
              />
            </Field>
            <Field label="الطابق" htmlFor="table-floor">
              <input id="table-floor" data-field="floor" placeholder="main" value={floor} onChange={(e) => setFloor(e.target.value)} />
            </Field>
            <DialogActions
              onCancel={() => setDialogOpen(false)}
              cancelText="إلغاء"
              confirm={{ testId: 'save-table', label: <><Check size={16} /> حفظ</>, onClick: () => void saveTable() }}
            />
          </div>
        </div>
      ) : null}
    </div>
  );
}
