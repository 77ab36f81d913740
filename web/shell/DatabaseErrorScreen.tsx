// Full-window screen for a database that cannot be opened or brought up to date (for example a
// file written by a newer version of the program). The shop's data may be intact, so the screen
// offers no setup and no wipe: it shows the engine's text and what to do, and writes nothing.
import { Database, RefreshCw } from 'lucide-react';
import { AlertScreen, ErrorText, primaryButton } from './AlertScreen';

interface DatabaseErrorScreenProps {
  error: string;
  onRetry: () => void;
}

export function DatabaseErrorScreen({ error, onRetry }: DatabaseErrorScreenProps) {
  return (
    <AlertScreen testId="database-error" width={520}>
      <Database size={40} color="#ef4444" style={{ marginBottom: 12 }} />
      <h2 style={{ fontSize: 'var(--text-xl, 20px)', fontWeight: 700, margin: '0 0 4px' }}>تعذّر فتح قاعدة البيانات</h2>
      <p dir="ltr" lang="en" style={{ color: 'var(--text-muted, #94a3b8)', fontSize: 13, margin: '0 0 16px' }}>
        The database cannot be opened
      </p>
      <ErrorText testId="database-error-text" style={{ marginBottom: 16, fontSize: 12, maxHeight: 120, wordBreak: 'break-word' }}>
        {error}
      </ErrorText>
      <p style={{ fontSize: 'var(--text-sm, 14px)', lineHeight: 1.7, margin: '0 0 8px' }}>
        بيانات المحل لم تُحذف. إذا كانت هذه النسخة من البرنامج أقدم من التي كتبت الملف فثبّت أحدث إصدار، وإلا
        فاستعد نسخة احتياطية سليمة. لا تحذف ملف قاعدة البيانات.
      </p>
      <p dir="ltr" lang="en" style={{ color: 'var(--text-muted, #94a3b8)', fontSize: 12, lineHeight: 1.6, margin: '0 0 20px' }}>
        The shop&apos;s data has not been deleted. If this copy of the program is older than the one that wrote the
        file, install the latest version; otherwise restore a sound backup. Do not delete the database file.
      </p>
      <button type="button" onClick={onRetry} style={primaryButton}>
        <RefreshCw size={16} />
        إعادة المحاولة
      </button>
    </AlertScreen>
  );
}
