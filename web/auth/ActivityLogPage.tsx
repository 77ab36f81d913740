// Activity timeline: recent sales, stock movements and expenses, newest first, filtered by kind.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Activity, Clock, Package, ShoppingCart, Wallet } from 'lucide-react';
import { getDb } from '../core/db';
import { formatStoredDateTime } from '../core/format';
import { Ltr } from '../core/Ltr';
import { loadActivityTimeline, type ActivityEntry, type ActivityFilter, type ActivityType } from './activityTimeline';

const FILTERS: { id: ActivityFilter; label: string; icon: ReactNode }[] = [
  { id: 'all', label: 'الكل', icon: <Activity size={16} /> },
  { id: 'sales', label: 'المبيعات', icon: <ShoppingCart size={16} /> },
  { id: 'stock', label: 'المخزون', icon: <Package size={16} /> },
  { id: 'expenses', label: 'المصروفات', icon: <Wallet size={16} /> },
];

const KIND_COLOUR: Record<ActivityType, string> = {
  sale: 'var(--color-success)',
  stock: 'var(--color-info)',
  expense: 'var(--color-danger)',
};

function kindIcon(type: ActivityType): ReactNode {
  if (type === 'sale') return <ShoppingCart size={16} />;
  if (type === 'stock') return <Package size={16} />;
  return <Wallet size={16} />;
}

export function ActivityLogPage() {
  const { t } = useTranslation();
  const [filter, setFilter] = useState<ActivityFilter>('all');
  const [entries, setEntries] = useState<ActivityEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const latest = useRef(0);

  useEffect(() => {
    // Only the newest load may replace the list, however the answers arrive.
    const run = ++latest.current;
    setLoading(true);
    void (async () => {
      try {
        const list = await loadActivityTimeline(await getDb(), filter);
        if (run === latest.current) setEntries(list);
      } catch (e) {
        console.error('[Activity] loading failed', e);
      } finally {
        if (run === latest.current) setLoading(false);
      }
    })();
  }, [filter]);

  return (
    <div className="activity-page">
      <h1 style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', fontSize: 'var(--text-xl)', fontWeight: 700, marginBottom: 'var(--space-4)' }}>
        <Activity size={24} /> سجل النشاط
      </h1>
      <div style={{ display: 'flex', gap: 'var(--space-2)', marginBottom: 'var(--space-4)', flexWrap: 'wrap' }}>
        {FILTERS.map((f) => (
          <button
            key={f.id}
            type="button"
            data-filter={f.id}
            className={`btn btn-sm ${filter === f.id ? 'btn-primary' : 'btn-secondary'}`}
            onClick={() => setFilter(f.id)}
          >
            {f.icon} {f.label}
          </button>
        ))}
      </div>
      <div className="card activity-list">
        {loading ? (
          Array.from({ length: 5 }, (_, i) => (
            <div key={i} style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-3)', padding: 'var(--space-3) var(--space-4)' }}>
              <div className="skeleton" style={{ width: 32, height: 32, borderRadius: '50%', flexShrink: 0 }} />
              <div style={{ flex: 1, display: 'flex', flexDirection: 'column', gap: 6 }}>
                <div className="skeleton" style={{ width: '60%', height: 14 }} />
                <div className="skeleton" style={{ width: '30%', height: 12 }} />
              </div>
            </div>
          ))
        ) : entries.length === 0 ? (
          <div style={{ padding: 'var(--space-8)', textAlign: 'center', color: 'var(--text-muted)' }}>
            <Activity size={32} style={{ opacity: 0.3, marginBottom: 'var(--space-2)' }} />
            <div>{t('common.noData')}</div>
          </div>
        ) : (
          entries.map((e) => <ActivityRow key={`${e.type}-${e.id}`} entry={e} />)
        )}
      </div>
    </div>
  );
}

function ActivityRow({ entry }: { entry: ActivityEntry }) {
  const [hover, setHover] = useState(false);
  const colour = KIND_COLOUR[entry.type];
  const positive = entry.amount !== null && entry.amount >= 0;
  return (
    <div
      className="activity-row"
      data-type={entry.type}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 'var(--space-3)',
        padding: 'var(--space-3) var(--space-4)',
        borderBottom: '1px solid var(--border-secondary)',
        background: hover ? 'var(--bg-hover)' : 'transparent',
      }}
    >
      <span
        style={{
          width: 32,
          height: 32,
          flexShrink: 0,
          borderRadius: '50%',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          color: colour,
          background: `color-mix(in srgb, ${colour} 8%, transparent)`,
        }}
      >
        {kindIcon(entry.type)}
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div className="truncate activity-description" style={{ fontWeight: 500 }}>{entry.description}</div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 4, color: 'var(--text-muted)', fontSize: 'var(--text-xs)' }}>
          <Clock size={12} />
          <Ltr>{formatStoredDateTime(entry.created_at)}</Ltr>
        </div>
      </div>
      {entry.amount !== null && (
        <span
          className="activity-amount"
          style={{ fontWeight: 700, fontFamily: 'var(--font-en)', color: positive ? 'var(--color-success)' : 'var(--color-danger)', direction: 'ltr' }}
        >
          {`${positive ? '+' : ''}${entry.amount.toFixed(2)}`}
        </span>
      )}
    </div>
  );
}
