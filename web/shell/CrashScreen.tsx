// Full-window crash screen, always right to left. Every style names its token with a fixed
// fallback so the screen reads correctly even without the stylesheet.
import { RefreshCw, TriangleAlert } from 'lucide-react';

interface CrashScreenProps {
  error: unknown;
  onRetry: () => void;
  onReload: () => void;
}

function errorMessage(error: unknown): string | null {
  if (error === null || error === undefined) return null;
  const message = (error as { message?: unknown }).message;
  return typeof message === 'string' ? message : String(error);
}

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

export function CrashScreen({ error, onRetry, onReload }: CrashScreenProps) {
  const message = errorMessage(error);
  return (
    <div
      dir="rtl"
      lang="ar"
      role="alert"
      data-testid="crash-screen"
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
          maxWidth: 420,
          width: '100%',
          textAlign: 'center',
          padding: 'var(--space-8, 32px)',
          background: 'var(--bg-secondary, #1e293b)',
          borderRadius: 'var(--radius-xl, 16px)',
          border: '1px solid var(--border-primary, #334155)',
          boxShadow: '0 25px 50px -12px rgba(0,0,0,0.5)',
        }}
      >
        <div
          style={{
            width: 64,
            height: 64,
            borderRadius: '50%',
            background: 'rgba(239,68,68,0.15)',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            margin: '0 auto var(--space-4, 16px)',
          }}
        >
          <TriangleAlert size={32} color="#ef4444" />
        </div>
        <h2 style={{ fontSize: 'var(--text-xl, 20px)', fontWeight: 700, marginBottom: 8 }}>حدث خطأ غير متوقع</h2>
        <p
          style={{
            color: 'var(--text-muted, #94a3b8)',
            fontSize: 'var(--text-sm, 14px)',
            lineHeight: 1.6,
            marginBottom: 24,
          }}
        >
          نعتذر عن هذا الخطأ. يمكنك المحاولة مرة أخرى أو إعادة تشغيل التطبيق.
        </p>
        {message !== null && (
          <div
            data-testid="crash-error"
            dir="ltr"
            style={{
              background: 'rgba(239,68,68,0.08)',
              borderRadius: 8,
              padding: 12,
              marginBottom: 20,
              fontSize: 11,
              fontFamily: 'monospace',
              color: '#f87171',
              textAlign: 'start',
              maxHeight: 80,
              overflow: 'auto',
              wordBreak: 'break-all',
            }}
          >
            {message}
          </div>
        )}
        <div style={{ display: 'flex', justifyContent: 'center', gap: 12 }}>
          <button
            type="button"
            onClick={onRetry}
            style={{
              ...buttonBase,
              background: 'var(--accent-primary, #6366f1)',
              color: '#fff',
              fontWeight: 600,
              border: 'none',
            }}
          >
            <RefreshCw size={16} />
            حاول مرة أخرى
          </button>
          <button
            type="button"
            onClick={onReload}
            style={{
              ...buttonBase,
              background: 'transparent',
              color: 'var(--text-muted, #94a3b8)',
              border: '1px solid var(--border-primary, #334155)',
              fontWeight: 500,
            }}
          >
            إعادة تشغيل
          </button>
        </div>
      </div>
    </div>
  );
}
