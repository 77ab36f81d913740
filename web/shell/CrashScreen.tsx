// Full-window crash screen: what happened and the two ways on.
import { RefreshCw, TriangleAlert } from 'lucide-react';
import { AlertScreen, ErrorText, primaryButton, secondaryButton } from './AlertScreen';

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

export function CrashScreen({ error, onRetry, onReload }: CrashScreenProps) {
  const message = errorMessage(error);
  return (
    <AlertScreen testId="crash-screen" width={420} cardStyle={{ boxShadow: '0 25px 50px -12px rgba(0,0,0,0.5)' }}>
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
        <ErrorText testId="crash-error" style={{ marginBottom: 20, fontSize: 11, maxHeight: 80, wordBreak: 'break-all' }}>
          {message}
        </ErrorText>
      )}
      <div style={{ display: 'flex', justifyContent: 'center', gap: 12 }}>
        <button type="button" onClick={onRetry} style={primaryButton}>
          <RefreshCw size={16} />
          حاول مرة أخرى
        </button>
        <button type="button" onClick={onReload} style={secondaryButton}>
          إعادة تشغيل
        </button>
      </div>
    </AlertScreen>
  );
}
