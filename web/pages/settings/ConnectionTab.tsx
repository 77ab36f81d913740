// Connection tab: the account key, the device token and the service address, each stored when its
// field loses the focus, and the connection check. The key and the token are hidden until revealed.
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Eye, EyeOff, Wifi } from 'lucide-react';
import { defaultApiUrl, getConfigSync } from '../../core/config';
import { useToast } from '../../core/toast';
import { checkServerConnection, saveApiUrl, saveDeviceToken, saveLicenseKey } from './connection';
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

/** A secret field shown as dots until its button reveals it; stored when it loses the focus. */
function SecretField(props: {
  id: string;
  field: string;
  label: string;
  placeholder: string;
  revealId: string;
  value: string;
  onChange: (value: string) => void;
  onSave: () => void;
  note?: ReactNode;
}) {
  const [revealed, setRevealed] = useState(false);
  const hint = revealed ? 'إخفاء' : 'إظهار';
  return (
    <div className="form-group">
      <label className="form-label" htmlFor={props.id}>{props.label}</label>
      <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
        <input
          id={props.id}
          data-field={props.field}
          type={revealed ? 'text' : 'password'}
          autoComplete="off"
          spellCheck={false}
          dir="ltr"
          placeholder={props.placeholder}
          style={mono}
          value={props.value}
          onChange={(e) => props.onChange(e.target.value)}
          onBlur={props.onSave}
        />
        <button
          type="button"
          className="btn btn-ghost"
          style={{ minWidth: 42 }}
          data-testid={props.revealId}
          title={`${hint} ${props.label}`}
          aria-label={`${hint} ${props.label}`}
          aria-pressed={revealed}
          // Keeps the focus in the field, so revealing it does not store it.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => setRevealed((r) => !r)}
        >
          {revealed ? <EyeOff size={16} /> : <Eye size={16} />}
        </button>
      </div>
      {props.note && <div style={note}>{props.note}</div>}
    </div>
  );
}

export function ConnectionTab({ licenseKey, setLicenseKey, apiUrl, setApiUrl }: ConnectionTabProps) {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const [deviceToken, setDeviceToken] = useState(() => getConfigSync('device_token', ''));
  return (
    <section data-testid="settings-section-connection">
      <h3 style={sectionTitleStyle}>{t('settings.connection')}</h3>
      <SecretField
        id="settings-license-key"
        field="license_key"
        label={t('settings.accountKey')}
        placeholder="XXXX-XXXX-XXXX-XXXX"
        revealId="reveal-license-key"
        value={licenseKey}
        onChange={(v) => setLicenseKey(v.toUpperCase())}
        onSave={() => void saveLicenseKey(licenseKey, addToast)}
      />
      <SecretField
        id="settings-device-token"
        field="device_token"
        label={t('settings.deviceToken')}
        placeholder="اتركه فارغاً إن لم يُصدر للحساب رمز"
        revealId="reveal-device-token"
        value={deviceToken}
        onChange={setDeviceToken}
        onSave={() => void saveDeviceToken(deviceToken, addToast)}
        note="يصدره مزود الخدمة للحساب؛ بعد إصداره يرفض السيرفر أي طلب لا يحمله"
      />
      <div className="form-group">
        <label className="form-label" htmlFor="settings-api-url">{t('settings.apiUrl')}</label>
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
