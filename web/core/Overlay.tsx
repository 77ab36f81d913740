// A centred card over a dimmed window, for the dialogs of every screen, with its title bar and
// closing row; a card taller than the window scrolls inside it, so its heading and buttons stay
// reachable.
import type { CSSProperties, ReactNode } from 'react';
import { X } from 'lucide-react';

export interface OverlayProps {
  testId: string;
  width: number;
  /** Called on a click outside the card; absent means such a click does nothing. */
  onOutside?: () => void;
  /** The alert layer sits above the modal layer. */
  layer?: 'modal' | 'alert';
  cardStyle?: CSSProperties;
  children: ReactNode;
}

export function Overlay({ testId, width, onOutside, layer = 'modal', cardStyle, children }: OverlayProps) {
  return (
    <div
      data-testid={`${testId}-overlay`}
      onClick={(e) => {
        if (e.target === e.currentTarget) onOutside?.();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: (layer === 'alert' ? 'var(--z-alert)' : 'var(--z-modal)') as unknown as number,
        background: 'var(--bg-overlay)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 'var(--space-4)',
      }}
    >
      <div
        role="dialog"
        data-testid={testId}
        className="card"
        style={{ width: '100%', maxWidth: width, maxHeight: '100%', overflowY: 'auto', animation: 'scaleIn .2s', ...cardStyle }}
      >
        {children}
      </div>
    </div>
  );
}

/** A dialog's title bar: the title and a close button. */
export function DialogHeader(props: { title: ReactNode; onClose: () => void; closeLabel?: string; titleTestId?: string; titleDir?: string }) {
  return (
    <div className="card-header">
      <h3 data-testid={props.titleTestId} dir={props.titleDir}>
        {props.title}
      </h3>
      <button type="button" className="btn btn-ghost btn-icon" aria-label={props.closeLabel ?? 'إغلاق'} onClick={props.onClose}>
        <X size={18} />
      </button>
    </div>
  );
}

export interface DialogCardProps extends Omit<OverlayProps, 'onOutside'> {
  title: ReactNode;
  /** Called by the close button and by a click outside the card. */
  onClose: () => void;
  closeLabel?: string;
  titleTestId?: string;
  titleDir?: string;
  /** Lays the body's parts out in one column with a gap between them. */
  stacked?: boolean;
}

/** An overlay dialog with its title bar and body. */
export function DialogCard({ title, onClose, closeLabel, titleTestId, titleDir, stacked, children, ...overlay }: DialogCardProps) {
  return (
    <Overlay {...overlay} onOutside={onClose}>
      <DialogHeader title={title} onClose={onClose} closeLabel={closeLabel} titleTestId={titleTestId} titleDir={titleDir} />
      <div className="card-body" style={stacked ? { display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' } : undefined}>
        {children}
      </div>
    </Overlay>
  );
}

/** A dialog's closing row: the cancel button, then the confirming one and any others. */
export function DialogActions(props: {
  onCancel: () => void;
  cancelText: ReactNode;
  confirm?: { testId: string; label: ReactNode; onClick: () => void; disabled?: boolean; tone?: 'primary' | 'danger' };
  style?: CSSProperties;
  children?: ReactNode;
}) {
  const { confirm } = props;
  return (
    <div style={{ display: 'flex', gap: 'var(--space-2)', justifyContent: 'flex-end', ...props.style }}>
      <button type="button" className="btn btn-secondary" onClick={props.onCancel}>
        {props.cancelText}
      </button>
      {confirm && (
        <button
          type="button"
          className={`btn btn-${confirm.tone ?? 'primary'}`}
          data-testid={confirm.testId}
          disabled={confirm.disabled}
          onClick={confirm.onClick}
        >
          {confirm.label}
        </button>
      )}
      {props.children}
    </div>
  );
}
