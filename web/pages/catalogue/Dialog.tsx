// The catalogue's form dialog: it opens over the page; the backdrop and the close button close it.
import type { ReactNode } from 'react';
import { X } from 'lucide-react';

/** A dialog over the page; the backdrop and the close button close it, keys do nothing. */
export function Dialog(props: { title: string; onClose: () => void; children: ReactNode; width?: number }) {
  return (
    <div
      data-testid="dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        background: 'rgba(0,0,0,.55)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: 'var(--z-modal)' as unknown as number,
        padding: 'var(--space-4)',
      }}
    >
      <div
        role="dialog"
        aria-label={props.title}
        className="card"
        style={{ width: '100%', maxWidth: props.width ?? 720, maxHeight: '92vh', overflowY: 'auto', animation: 'scaleIn .2s' }}
      >
        <div className="card-header">
          <h3>{props.title}</h3>
          <button type="button" className="btn btn-ghost btn-icon" title={'إغلاق'} data-testid="dialog-close" onClick={props.onClose}>
            <X size={18} />
          </button>
        </div>
        <div className="card-body">{props.children}</div>
      </div>
    </div>
  );
}
