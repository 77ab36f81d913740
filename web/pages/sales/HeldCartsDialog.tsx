// The list of held carts; a click on a row brings that cart back.
import { Pause, Play, X } from 'lucide-react';
import { AR_LOCALE, fixed2 } from '../../core/format';
import { heldAmount, type HeldCart } from './heldCarts';
import { Overlay } from '../../core/Overlay';

export interface HeldCartsDialogProps {
  held: readonly HeldCart[];
  onRestore: (held: HeldCart) => void;
  onClose: () => void;
}

export function HeldCartsDialog({ held, onRestore, onClose }: HeldCartsDialogProps) {
  return (
    <Overlay testId="held-dialog" width={400} onOutside={onClose} cardStyle={{ maxHeight: '70vh', display: 'flex', flexDirection: 'column' }}>
      <div className="card-header">
        <h3 style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
          <Pause size={18} />
          {` الفواتير المعلقة (${held.length})`}
        </h3>
        <button type="button" className="btn btn-ghost btn-icon" aria-label="إغلاق" onClick={onClose}>
          <X size={18} />
        </button>
      </div>
      <div className="card-body" style={{ overflowY: 'auto' }}>
        {held.length === 0 ? (
          <div style={{ textAlign: 'center', color: 'var(--text-muted)' }}>لا توجد فواتير معلقة</div>
        ) : (
          held.map((h) => (
            <button
              key={h.id}
              type="button"
              data-testid="held-row"
              onClick={() => onRestore(h)}
              style={{
                display: 'flex',
                width: '100%',
                alignItems: 'center',
                gap: 'var(--space-3)',
                padding: 'var(--space-3)',
                borderBottom: '1px solid var(--border-primary)',
                textAlign: 'start',
              }}
            >
              <div style={{ flex: 1 }}>
                <div data-testid="held-title">{`${h.customerName || 'عميل'} — ${h.cart.length} منتج`}</div>
                <div style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>
                  {new Date(h.timestamp).toLocaleString(AR_LOCALE)}
                </div>
              </div>
              <span data-testid="held-amount" dir="ltr" style={{ fontFamily: 'var(--font-en)', fontWeight: 600 }}>
                {fixed2(heldAmount(h))}
              </span>
              <Play size={16} />
            </button>
          ))
        )}
      </div>
    </Overlay>
  );
}
