// Bell with a count badge and a panel of smart alerts; refreshes at mount, every 30 minutes and
// whenever the panel opens, and keeps the user's dismissals while the shell lives.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { Bell, Check, X } from 'lucide-react';
import { badgeText, loadSmartAlerts, SMART_ALERTS_REFRESH_MS, type SmartAlert, type SmartAlertType } from './smartAlerts';

const TYPE_COLOUR: Record<SmartAlertType, string> = {
  danger: 'var(--color-danger)',
  warning: 'var(--color-warning)',
  info: 'var(--color-info)',
};

const CHIPS: { type: SmartAlertType; sign: string; word: string; background: string }[] = [
  { type: 'danger', sign: '🔴 ', word: ' عاجل', background: 'rgba(239,68,68,0.15)' },
  { type: 'warning', sign: '🟡 ', word: ' تحذير', background: 'rgba(245,158,11,0.15)' },
  { type: 'info', sign: '🔵 ', word: ' معلومة', background: 'rgba(59,130,246,0.15)' },
];

const panelStyle: CSSProperties = {
  position: 'absolute',
  top: 'calc(100% + 8px)',
  insetInlineEnd: 0,
  width: 380,
  background: 'var(--bg-card)',
  borderRadius: 'var(--radius-lg)',
  border: '1px solid var(--border-primary)',
  boxShadow: 'var(--shadow-lg)',
  zIndex: 'var(--z-dropdown)' as unknown as number,
  overflow: 'hidden',
};

export function SmartAlertsBell() {
  const [alerts, setAlerts] = useState<SmartAlert[]>([]);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());
  const [open, setOpen] = useState(false);
  const [hoverId, setHoverId] = useState<string | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const live = useRef(true);

  const refresh = useCallback(() => {
    loadSmartAlerts()
      .then((list) => {
        if (live.current) setAlerts(list);
      })
      .catch(() => {
        /* the previous list stays */
      });
  }, []);

  useEffect(() => {
    live.current = true;
    refresh();
    const timer = setInterval(refresh, SMART_ALERTS_REFRESH_MS);
    const onDown = (e: MouseEvent) => {
      if (boxRef.current && !boxRef.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    return () => {
      live.current = false;
      clearInterval(timer);
      window.removeEventListener('mousedown', onDown);
    };
  }, [refresh]);

  const toggle = () => {
    if (!open) refresh();
    setOpen(!open);
  };

  const visible = alerts.filter((a) => !dismissed.has(a.id));
  const dismiss = (ids: string[]) => setDismissed((prev) => new Set([...prev, ...ids]));

  return (
    <div ref={boxRef} style={{ position: 'relative' }} data-testid="smart-alerts">
      <button type="button" className="btn btn-ghost btn-icon" onClick={toggle} aria-label="التنبيهات" style={{ position: 'relative' }}>
        <Bell size={18} />
        {visible.length > 0 && (
          <span
            className="smart-alerts-badge"
            style={{
              position: 'absolute',
              top: -2,
              insetInlineEnd: -2,
              minWidth: 16,
              height: 16,
              borderRadius: '50%',
              background: 'var(--color-danger)',
              color: 'white',
              fontWeight: 'bold',
              fontSize: 10,
              fontFamily: 'var(--font-en)',
              direction: 'ltr',
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              lineHeight: 1,
            }}
          >
            {badgeText(visible.length)}
          </span>
        )}
      </button>
      {open && (
        <div style={panelStyle} className="smart-alerts-panel">
          <div
            style={{
              display: 'flex',
              justifyContent: 'space-between',
              alignItems: 'center',
              padding: 'var(--space-2) var(--space-3)',
              background: 'var(--bg-secondary)',
              borderBottom: '1px solid var(--border-primary)',
            }}
          >
            <span className="smart-alerts-title" style={{ fontWeight: 'bold', fontSize: 'var(--text-sm)' }}>
              {`🔔 التنبيهات الذكية (${visible.length})`}
            </span>
            {visible.length > 0 && (
              <button type="button" className="btn btn-ghost btn-sm" onClick={() => dismiss(alerts.map((a) => a.id))}>
                <Check size={12} />
                مسح الكل
              </button>
            )}
          </div>
          {visible.length > 0 && (
            <div style={{ display: 'flex', gap: 'var(--space-2)', padding: 'var(--space-2) var(--space-3)', flexWrap: 'wrap' }}>
              {CHIPS.map((chip) => {
                const n = visible.filter((a) => a.type === chip.type).length;
                if (n === 0) return null;
                return (
                  <span
                    key={chip.type}
                    style={{
                      fontSize: 'var(--text-xs)',
                      padding: '1px 8px',
                      borderRadius: 9999,
                      background: chip.background,
                      color: TYPE_COLOUR[chip.type],
                    }}
                  >
                    {`${chip.sign}${n}${chip.word}`}
                  </span>
                );
              })}
            </div>
          )}
          <div style={{ maxHeight: 400, overflowY: 'auto' }}>
            {visible.length === 0 ? (
              <div style={{ textAlign: 'center', color: 'var(--text-muted)', padding: 'var(--space-6, 24px)' }}>
                <Bell size={24} style={{ opacity: 0.2 }} />
                <div>🎉 لا توجد تنبيهات — كل شيء تمام!</div>
              </div>
            ) : (
              visible.map((a, i) => (
                <div
                  key={`${a.id}-${i}`}
                  className="smart-alert-row"
                  data-alert-id={a.id}
                  onMouseEnter={() => setHoverId(`${a.id}-${i}`)}
                  onMouseLeave={() => setHoverId(null)}
                  style={{
                    display: 'flex',
                    alignItems: 'flex-start',
                    gap: 'var(--space-2)',
                    padding: 'var(--space-2) var(--space-3)',
                    borderInlineStart: `3px solid ${TYPE_COLOUR[a.type]}`,
                    borderBottom: '1px solid var(--border-secondary)',
                    background: hoverId === `${a.id}-${i}` ? 'var(--bg-hover)' : undefined,
                  }}
                >
                  <span style={{ fontSize: 20 }}>{a.icon}</span>
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <div style={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>{a.title}</div>
                    <div style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>{a.message}</div>
                  </div>
                  <button
                    type="button"
                    aria-label="إخفاء"
                    onClick={() => dismiss([a.id])}
                    style={{ background: 'none', border: 'none', cursor: 'pointer', color: 'var(--text-muted)', padding: 2 }}
                  >
                    <X size={14} />
                  </button>
                </div>
              ))
            )}
          </div>
        </div>
      )}
    </div>
  );
}
