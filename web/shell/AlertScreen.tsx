// The frame of the full-window screens that stand in for the program (a crash, a database that
// cannot be opened): always right to left, every style naming its token with a fixed fallback so
// the screen reads correctly even without the stylesheet.
import type { CSSProperties, ReactNode } from 'react';

const buttonBase = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 8,
  padding: '10px 24px',
  borderRadius: 8,
  fontSize: 14,
  fontFamily: 'inherit',
  cursor: 'pointer',
} as const;

/** The screen's main button (retry). */
export const primaryButton: CSSProperties = {
  ...buttonBase,
  background: 'var(--accent-primary, #6366f1)',
  color: '#fff',
  fontWeight: 600,
  border: 'none',
};

/** A second, quieter button beside the main one. */
export const secondaryButton: CSSProperties = {
  ...buttonBase,
  background: 'transparent',
  color: 'var(--text-muted, #94a3b8)',
  border: '1px solid var(--border-primary, #334155)',
  fontWeight: 500,
};

/** The error's own text, left to right in a tinted box; sizes vary by screen. */
export function ErrorText(props: { testId: string; style: CSSProperties; children: ReactNode }) {
  return (
    <div
      data-testid={props.testId}
      dir="ltr"
      style={{
        background: 'rgba(239,68,68,0.08)',
        borderRadius: 8,
        padding: 12,
        fontFamily: 'monospace',
        color: '#f87171',
        textAlign: 'start',
        overflow: 'auto',
        ...props.style,
      }}
    >
      {props.children}
    </div>
  );
}

/** The whole window, an alert with a centred card. */
export function AlertScreen(props: { testId: string; width: number; cardStyle?: CSSProperties; children: ReactNode }) {
  return (
    <div
      dir="rtl"
      lang="ar"
      role="alert"
      data-testid={props.testId}
      style={{
        width: '100vw',
        height: '100vh',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'var(--bg-primary, #0f172a)',
        color: 'var(--text-primary, #f1f5f9)',
        fontFamily: 'var(--font-ar, system-ui)',
      }}
    >
      <div
        style={{
          maxWidth: props.width,
          width: '100%',
          textAlign: 'center',
          padding: 'var(--space-8, 32px)',
          background: 'var(--bg-secondary, #1e293b)',
          borderRadius: 'var(--radius-xl, 16px)',
          border: '1px solid var(--border-primary, #334155)',
          ...props.cardStyle,
        }}
      >
        {props.children}
      </div>
    </div>
  );
}
