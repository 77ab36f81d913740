// Full-window screen for a database that cannot be opened or brought up to date (for example a
// file written by a newer version of the program). The shop's data may be intact, so the screen
// offers no setup and no wipe: it shows the engine's text and what to do, and writes nothing.
import { Database, RefreshCw } from 'lucide-react';

interface DatabaseErrorScreenProps {
  error: string;
  onRetry: () => void;
}

export function DatabaseErrorScreen({ error, onRetry }: DatabaseErrorScreenProps) {
  return (
    <div
      dir="rtl"
      lang="ar"
      role="alert"
      data-testid="database-error"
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
          maxWidth: 520,
          width: '100%',
          textAlign: 'center',
          padding: 'var(--space-8, 32px)',
          background: 'var(--bg-secondary, #1e293b)',
          borderRadius: 'var(--radius-xl, 16px)',
          border: '1px solid var(--border-primary, #334155)',
        }}
      >
        <Database size={40} color="#ef4444" style={{ marginBottom: 12 }} />
        <h2 style={{ fontSize: 'var(--text-xl, 20px)', fontWeight: 700, margin: '0 0 4px' }}>تعذّر فتح قاعدة البيانات</h2>
        <p dir="ltr" lang="en" style={{ color: 'var(--text-muted, #94a3b8)', fontSize: 13, margin: '0 0 16px' }}>
          The database cannot be opened
        </p>
        <div
          data-testid="database-error-text"
          dir="ltr"
          style={{
            background: 'rgba(239,68,68,0.08)',
            borderRadius: 8,
            padding: 12,
            marginBottom: 16,
            fontSize: 12,
            fontFamily: 'monospace',
            color: '#f87171',
            textAlign: 'start',
            maxHeight: 120,
            overflow: 'auto',
            wordBreak: 'break-word',
          }}
        >
          {error}
        </div>
        <p style={{ fontSize: 'var(--text-sm, 14px)', lineHeight: 1.7, margin: '0 0 8px' }}>
          بيانات المحل لم تُحذف. إذا كانت هذه النسخة من البرنامج أقدم من التي كتبت الملف فثبّت أحدث إصدار، وإلا
          فاستعد نسخة احتياطية سليمة. لا تحذف ملف قاعدة البيانات.
        </p>
        <p dir="ltr" lang="en" style={{ color: 'var(--text-muted, #94a3b8)', fontSize: 12, lineHeight: 1.6, margin: '0 0 20px' }}>
          The shop&apos;s data has not been deleted. If this copy of the program is older than the one that wrote the
          file, install the latest version; otherwise restore a sound backup. Do not delete the database file.
        </p>
        <button
          type="button"
          onClick={onRetry}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 8,
            padding: '10px 24px',
            borderRadius: 8,
            fontSize: 14,
            fontFamily: 'inherit',
            cursor: 'pointer',
            background: 'var(--accent-primary, #6366f1)',
            color: '#fff',
            fontWeight: 600,
            border: 'none',
          }}
        >
          <RefreshCw size={16} />
          إعادة المحاولة
        </button>
      </div>
    </div>
  );
}
