// A centred card over a dimmed window, for the dialogs of every screen; a card taller than the
// window scrolls inside it, so its heading and buttons stay reachable.
import type { CSSProperties, ReactNode } from 'react';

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
