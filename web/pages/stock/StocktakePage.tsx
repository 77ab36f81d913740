// Stocktakes: the list, creating one over every active product, counting item by item and
// closing with the variances posted to stock.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { CheckCircle2, Circle, ClipboardList, Plus } from 'lucide-react';
import { SearchField } from '../../core/SearchField';
import { formatStoredDate, numberText } from '../../core/format';
import { useToast } from '../../core/toast';
import { useLatest } from '../../core/useLatest';
import {
  ALREADY_CLOSED,
  ITEMS_PAGE,
  CountWriter,
  closeStocktake,
  closedMessage,
  createStocktake,
  listStocktakes,
  parseCount,
  pendingMessage,
  recordStocktakeCount,
  stocktakeItemsPage,
  stocktakeSummary,
  summaryAfter,
  type Stocktake,
  type StocktakeItem,
  type StocktakeSummary,
} from './stocktakes';
import { cell } from './stockTable';

const NO_SUMMARY: StocktakeSummary = { total: 0, counted: 0, variances: 0 };

function varianceText(item: StocktakeItem): string {
  if (item.status !== 'counted') return '-';
  const v = Number(item.variance) || 0;
  return v > 0 ? `+${numberText(v)}` : numberText(v);
}

function varianceColour(item: StocktakeItem): string | undefined {
  if (item.status !== 'counted') return undefined;
  const v = Number(item.variance) || 0;
  return v === 0 ? 'var(--color-success)' : v < 0 ? 'var(--color-danger)' : 'var(--color-warning)';
}

export function StocktakePage() {
  const { addToast } = useToast();
  const [list, setList] = useState<Stocktake[]>([]);
  const [loading, setLoading] = useState(true);
  const [creating, setCreating] = useState(false);
  const [open, setOpen] = useState<Stocktake | null>(null);
  // The rows read so far (a stocktake may hold every product of the shop), and its figures.
  const [items, setItems] = useState<StocktakeItem[]>([]);
  const [more, setMore] = useState(false);
  const [summary, setSummary] = useState<StocktakeSummary>(NO_SUMMARY);
  // What each count field shows while typing (a cleared field stays empty on screen).
  const [typed, setTyped] = useState<Record<number, string>>({});
  const [search, setSearch] = useState('');
  const [closing, setClosing] = useState(false);
  const busy = useRef(false);
  const sentinel = useRef<HTMLTableRowElement>(null);
  const itemsRef = useRef<StocktakeItem[]>([]);
  itemsRef.current = items;

  const writer = useMemo(
    () =>
      new CountWriter(
        async (itemId, counted) => {
          const row = await recordStocktakeCount(itemId, counted);
          if (!row) return;
          const before = itemsRef.current.find((i) => i.id === row.id);
          if (before) setSummary((sum) => summaryAfter(sum, before, row));
          else setSummary(await stocktakeSummary(row.stocktake_id));
          setItems((all) => all.map((i) => (i.id === row.id ? row : i)));
        },
        (_id, e) => console.error('Count error:', e),
      ),
    [],
  );

  const loadList = useCallback(async () => {
    try {
      setList(await listStocktakes());
    } catch {
      /* the list stays as it was */
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadList();
  }, [loadList]);

  const create = async () => {
    if (busy.current) return;
    busy.current = true;
    setCreating(true);
    try {
      const r = await createStocktake();
      addToast('success', `تم إنشاء جرد جديد — ${r.items} منتج`);
      await loadList();
    } catch (e) {
      console.error('Stocktake error:', e);
      addToast('error', 'خطأ في إنشاء الجرد');
    } finally {
      busy.current = false;
      setCreating(false);
    }
  };

  // Only the newest read may replace the rows (a search typed while a page loads).
  const latest = useLatest();
  const readItems = useCallback(
    async (s: Stocktake, text: string, after: StocktakeItem | null) => {
      const isLatest = latest();
      const rows = await stocktakeItemsPage(s.id, { search: text, after });
      if (!isLatest()) return;
      setItems((all) => (after ? [...all, ...rows] : rows));
      setMore(rows.length === ITEMS_PAGE);
    },
    [latest],
  );

  const openStocktake = async (s: Stocktake) => {
    try {
      const sum = await stocktakeSummary(s.id);
      await readItems(s, '', null);
      setSummary(sum);
      setTyped({});
      setSearch('');
      setOpen(s);
    } catch {
      /* the list stays */
    }
  };

  const changeCount = (item: StocktakeItem, text: string) => {
    let counted: number;
    try {
      counted = parseCount(text);
    } catch (e) {
      addToast('error', e instanceof Error ? e.message : String(e));
      return;
    }
    setTyped((t) => ({ ...t, [item.id]: text }));
    writer.set(item.id, counted);
  };

  const close = async () => {
    if (!open || busy.current) return;
    busy.current = true;
    setClosing(true);
    try {
      // The counts typed last are stored before the close reads them.
      await writer.flush();
      const r = await closeStocktake(open);
      if (r.ok) {
        addToast('success', closedMessage(r));
        setOpen(null);
        await loadList();
      } else if (r.kind === 'pending') {
        addToast('warning', pendingMessage(r.pending));
      } else {
        addToast('warning', ALREADY_CLOSED);
        setOpen(null);
        await loadList();
      }
    } catch (e) {
      console.error('Close error:', e);
      addToast('error', 'خطأ في إغلاق الجرد');
    } finally {
      busy.current = false;
      setClosing(false);
    }
  };

  useEffect(() => {
    const row = sentinel.current;
    if (!row || !open) return;
    const watcher = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) readItems(open, search, items.at(-1) ?? null).catch(() => {});
    });
    watcher.observe(row);
    return () => watcher.disconnect();
  }, [items, open, search, readItems]);

  if (open) {
    const { total, counted, variances } = summary;
    const editable = open.status === 'in_progress';
    const progress = total === 0 ? 0 : (counted / total) * 100;
    return (
      <div data-testid="stocktake-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 'var(--space-3)', flexWrap: 'wrap' }}>
          <div>
            <h2 data-testid="stocktake-title">{open.name}</h2>
            <div data-testid="stocktake-progress" style={{ color: 'var(--text-muted)' }}>
              {`${counted}/${total} تم عدّه — ${variances} فروقات`}
            </div>
          </div>
          <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
            <button type="button" className="btn btn-secondary" data-testid="stocktake-back" onClick={() => setOpen(null)}>
              رجوع
            </button>
            {editable && (
              <button type="button" className="btn btn-primary" data-testid="stocktake-close" disabled={closing} onClick={() => void close()}>
                إغلاق الجرد وتعديل المخزون
              </button>
            )}
          </div>
        </div>
        <div style={{ height: 8, borderRadius: 4, background: 'var(--bg-secondary)', overflow: 'hidden' }}>
          <div
            style={{
              width: `${progress}%`,
              height: '100%',
              background: total > 0 && counted === total ? 'var(--color-success)' : 'var(--accent-primary)',
            }}
          />
        </div>
        <SearchField
          testId="stocktake-search"
          placeholder="بحث بالمنتج..."
          value={search}
          onChange={(text) => {
            setSearch(text);
            readItems(open, text, null).catch(() => {});
          }}
          style={{ maxWidth: 420 }}
        />
        <div className="card" style={{ overflowX: 'auto' }}>
          <table style={{ width: '100%', borderCollapse: 'collapse' }}>
            <thead>
              <tr>
                <th style={cell}>المنتج</th>
                <th style={cell}>النظام</th>
                <th style={cell}>العدّ الفعلي</th>
                <th style={cell}>الفرق</th>
                <th style={cell} />
              </tr>
            </thead>
            <tbody>
              {items.map((item) => {
                const v = Number(item.variance) || 0;
                return (
                  <tr
                    key={item.id}
                    data-testid="stocktake-item"
                    data-item-id={item.id}
                    style={v !== 0 ? { background: 'var(--color-danger-light)' } : undefined}
                  >
                    <td style={cell}>{item.product_name}</td>
                    <td style={cell} dir="ltr">
                      {numberText(Number(item.system_qty) || 0)}
                    </td>
                    <td style={cell}>
                      {editable ? (
                        <input
                          type="number"
                          min={0}
                          dir="ltr"
                          data-testid="count-input"
                          style={{ maxWidth: 120 }}
                          value={typed[item.id] ?? (item.counted_qty === null ? '' : numberText(Number(item.counted_qty)))}
                          onChange={(e) => changeCount(item, e.target.value)}
                        />
                      ) : (
                        <span dir="ltr">{item.counted_qty === null ? '-' : numberText(Number(item.counted_qty))}</span>
                      )}
                    </td>
                    <td style={{ ...cell, color: varianceColour(item), fontWeight: 600 }} dir="ltr" data-testid="variance">
                      {varianceText(item)}
                    </td>
                    <td style={cell}>
                      {item.status === 'counted' ? (
                        <CheckCircle2 size={18} color="var(--color-success)" data-testid="counted-mark" />
                      ) : (
                        <Circle size={18} color="var(--text-muted)" />
                      )}
                    </td>
                  </tr>
                );
              })}
              {more && (
                <tr ref={sentinel}>
                  <td colSpan={5} style={{ ...cell, textAlign: 'center', color: 'var(--text-muted)' }}>
                    …
                  </td>
                </tr>
              )}
            </tbody>
          </table>
        </div>
      </div>
    );
  }

  return (
    <div data-testid="stocktake-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <h2>جرد المخزون</h2>
        <button type="button" className="btn btn-primary" data-testid="stocktake-new" disabled={creating} onClick={() => void create()}>
          <Plus /> جرد جديد
        </button>
      </div>
      <div className="card">
        {loading ? (
          Array.from({ length: 3 }, (_, i) => <div key={i} className="skeleton" style={{ height: 48, margin: 'var(--space-2)' }} />)
        ) : list.length === 0 ? (
          <p data-testid="stocktakes-empty" style={{ padding: 'var(--space-6)', textAlign: 'center', color: 'var(--text-muted)' }}>
            لم يتم إجراء أي جرد بعد
          </p>
        ) : (
          list.map((s) => {
            const done = s.status === 'completed';
            return (
              <div
                key={s.id}
                role="button"
                tabIndex={0}
                data-testid="stocktake-row"
                data-stocktake-id={s.id}
                onClick={() => void openStocktake(s)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void openStocktake(s);
                }}
                style={{ ...cell, display: 'flex', alignItems: 'center', gap: 'var(--space-3)', cursor: 'pointer' }}
              >
                {done ? (
                  <CheckCircle2 size={22} color="var(--color-success)" />
                ) : (
                  <ClipboardList size={22} color="var(--color-info)" />
                )}
                <div style={{ flex: 1 }}>
                  <div style={{ fontWeight: 600 }}>{s.name}</div>
                  <div style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>
                    {`${s.total_items} منتج — ${formatStoredDate(s.created_at)}`}
                  </div>
                </div>
                {done && Number(s.variance_count) > 0 && (
                  <span className="badge badge-warning" data-testid="variance-badge">{`${s.variance_count} فرق`}</span>
                )}
                <span className={`badge ${done ? 'badge-success' : 'badge-info'}`} data-testid="stocktake-status">
                  {done ? 'مكتمل' : 'جاري'}
                </span>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
