// The content area's two stand-in panels: loading a screen, and a screen not built yet.
import { useTranslation } from 'react-i18next';

const centred = {
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  height: '100%',
} as const;

export function PageLoading() {
  return (
    <div data-testid="page-loading" style={{ ...centred, gap: 'var(--space-3)' }}>
      <div
        style={{
          width: 32,
          height: 32,
          border: '3px solid var(--border-primary)',
          borderTop: '3px solid var(--accent-primary)',
          borderRadius: '50%',
          animation: 'spin 0.8s linear infinite',
        }}
      />
      <span style={{ fontSize: 'var(--text-sm)', color: 'var(--text-muted)' }}>جاري التحميل...</span>
    </div>
  );
}

export function ComingSoon({ pageId }: { pageId: string }) {
  const { t } = useTranslation();
  return (
    <div data-testid="coming-soon" data-page={pageId} style={{ ...centred, gap: 'var(--space-4)' }}>
      <div
        style={{
          width: 80,
          height: 80,
          borderRadius: 'var(--radius-2xl)',
          background: 'var(--accent-primary-light)',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontSize: 'var(--text-4xl)',
        }}
      >
        🚧
      </div>
      <h2 style={{ fontSize: 'var(--text-2xl)', fontWeight: 'var(--font-bold)' }}>{t(`nav.${pageId}`)}</h2>
      <p style={{ color: 'var(--text-muted)' }}>قريباً... / Coming soon...</p>
    </div>
  );
}

/** Shown to a role that may open no page at all. */
export function NoPageAllowed({ text }: { text: string }) {
  return (
    <div data-testid="no-page-allowed" style={{ ...centred, gap: 'var(--space-4)' }}>
      <div style={{ fontSize: 'var(--text-4xl)' }}>🔒</div>
      <p style={{ color: 'var(--text-muted)', textAlign: 'center' }}>{text}</p>
    </div>
  );
}
