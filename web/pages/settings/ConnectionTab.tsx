// Connection tab: the account key and the service address, each stored when its field loses
// the focus, and the connection check.
import { useState } from 'react';
import { Eye, EyeOff, Wifi } from 'lucide-react';
import { defaultApiUrl, getConfigSync } from '../../core/config';
import { useToast } from '../../core/toast';
import { checkServerConnection, saveApiUrl, saveLicenseKey } from './connection';
import { SyncPanel } from './SyncPanel';
import { sectionTitleStyle } from './tabTypes';

const mono = { fontFamily: 'var(--font-mono)' } as const;
const note = { marginTop: 4, fontSize: 'var(--text-xs)', color: 'var(--text-muted)' } as const;

/** The two fields as the settings cache holds them when the screen opens. */
export function initialConnectionFields(): { licenseKey: string; apiUrl: string } {
  return { licenseKey: getConfigSync('license_key', ''), apiUrl: getConfigSync('api_url', defaultApiUrl) };
}

interface ConnectionTabProps {
  licenseKey: string;
  setLicenseKey: (key: string) => void;
  apiUrl: string;
  setApiUrl: (url: string) => void;
}

export function ConnectionTab({ licenseKey, setLicenseKey, apiUrl, setApiUrl }: ConnectionTabProps) {
  const { addToast } = useToast();
  const [revealed, setRevealed] = useState(false);
  return (
    <section data-testid="settings-section-connection">
      <h3 style={sectionTitleStyle}>الاتصال بالسيرفر</h3>
      <div className="form-group">
        <label className="form-label" htmlFor="settings-license-key">مفتاح الحساب</label>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <input
            id="settings-license-key"
            data-field="license_key"
            type={revealed ? 'text' : 'password'}
            autoComplete="off"
            spellCheck={false}
            dir="ltr"
            placeholder="XXXX-XXXX-XXXX-XXXX"
            style={mono}
            value={licenseKey}
            onChange={(e) => setLicenseKey(e.target.value.toUpperCase())}
            onBlur={() => void saveLicenseKey(licenseKey, addToast)}
          />
          <button
            type="button"
            className="btn btn-ghost"
            style={{ minWidth: 42 }}
            data-testid="reveal-license-key"
            title={revealed ? 'إخفاء المفتاح' : 'إظهار المفتاح'}
            aria-label={revealed ? 'إخفاء المفتاح' : 'إظهار المفتاح'}
            aria-pressed={revealed}
            // Keeps the focus in the key field, so revealing it does not store it.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => setRevealed((r) => !r)}
          >
            {revealed ? <EyeOff size={16} /> : <Eye size={16} />}
          </button>
        </div>
      </div>
      <div className="form-group">
        <label className="form-label" htmlFor="settings-api-url">رابط سيرفر الإدارة</label>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <input
            id="settings-api-url"
            data-field="api_url"
            dir="ltr"
            placeholder="https://server.example.com:8443"
            style={mono}
            value={apiUrl}
            onChange={(e) => setApiUrl(e.target.value)}
            onBlur={() => void saveApiUrl(apiUrl, addToast)}
          />
          <button
            type="button"
            className="btn btn-ghost"
            style={{ minWidth: 42 }}
            title="تأكد من الاتصال"
            aria-label="تأكد من الاتصال"
            data-testid="check-connection"
            onClick={() => void checkServerConnection(apiUrl, addToast)}
          >
            <Wifi size={16} />
          </button>
        </div>
        <div style={note}>عنوان الـ API — هذا هو نفس السيرفر المستخدم في Admin Panel</div>
      </div>
      <SyncPanel />
    </section>
  );
}
