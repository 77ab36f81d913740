// Shown when the database already holds business data: keep it, or wipe everything and start over.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, LoaderCircle } from 'lucide-react';
import { getDb, DB_NAME } from '../core/db';
import { invoke } from '../core/ipc';
import { setConfig } from '../core/config';
import { resetDatabase, restartApp } from '../core/host';
import { useToast } from '../core/toast';
import { isPinDigits } from '../auth';
import { PinInput } from './PinInput';
import { activeAdminPins, checkWipePin, type EarlierDataSummary } from './earlierData';

export const WIPE_CONFIRM_TEXT =
  '⚠️ سيتم حذف جميع البيانات نهائياً وإعادة إنشاء النظام من الصفر.\n\nهل أنت متأكد؟ لا يمكن التراجع عن هذا الإجراء.';

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * Restarts the program. The window is replaced with the new process; a browser on the loopback
 * host keeps this page, so it waits until the new process answers and then reloads.
 */
async function restartProgram(): Promise<void> {
  await restartApp();
  if (window.location.protocol !== 'http:' && window.location.protocol !== 'https:') return;
  await sleep(1000);
  for (let i = 0; i < 100; i++) {
    try {
      await invoke('plugin:app|version');
      break;
    } catch {
      await sleep(200);
    }
  }
  window.location.reload();
}

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}

export function EarlierDataScreen({ summary }: { summary: EarlierDataSummary }) {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const [restoring, setRestoring] = useState(false);
  const [wiping, setWiping] = useState(false);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState(0);
  const [progressText, setProgressText] = useState('');
  // Stored PINs of the active administrators while the wipe waits for one of them.
  const [pinRequest, setPinRequest] = useState<string[] | null>(null);
  const [pin, setPin] = useState('');
  const [pinError, setPinError] = useState('');

  const restoreEarlierData = async () => {
    setBusy(true);
    setRestoring(true);
    const stored = await setConfig('setup_completed', 'true');
    if (!stored) {
      addToast('error', 'تعذر حفظ الإعداد، حاول مرة أخرى');
      setRestoring(false);
      setBusy(false);
      return;
    }
    await sleep(600);
    window.location.reload();
  };

  const step = (percent: number, text: string) => {
    setProgress(percent);
    setProgressText(text);
  };

  const runWipe = async () => {
    setBusy(true);
    setWiping(true);
    step(10, 'جاري إغلاق قاعدة البيانات...');
    try {
      await (await getDb()).close();
    } catch {
      /* a failed close is ignored: the deletion reports whether the file is still held */
    }
    try {
      step(30, 'جاري حذف البيانات القديمة...');
      await resetDatabase();
      step(60, 'جاري تنظيف الإعدادات...');
      localStorage.clear();
      step(80, 'جاري إعادة التهيئة...');
      await sleep(1000);
      step(100, 'جاري إعادة التشغيل...');
      await sleep(500);
      await restartProgram();
    } catch (e) {
      console.error('Reset error:', e);
      step(0, `خطأ: ${errorText(e)}`);
      // Open the database again so that this screen works as before.
      await invoke('plugin:sql|load', { db: DB_NAME }).catch(() => undefined);
      setTimeout(() => {
        setWiping(false);
        setBusy(false);
      }, 3000);
    }
  };

  const wipeAndStartOver = async () => {
    if (!window.confirm(WIPE_CONFIRM_TEXT)) return;
    let pins: string[];
    try {
      pins = await activeAdminPins();
    } catch (e) {
      addToast('error', `تعذر التحقق من رمز المسؤول: ${errorText(e)}`);
      return;
    }
    if (pins.length === 0) {
      await runWipe();
      return;
    }
    setPin('');
    setPinError('');
    setPinRequest(pins);
  };

  const confirmPin = async () => {
    if (!pinRequest || !isPinDigits(pin)) return;
    setBusy(true);
    const checked = await checkWipePin(pin, pinRequest);
    if (!checked.ok) {
      setBusy(false);
      setPin('');
      setPinError(checked.error);
      return;
    }
    setPinRequest(null);
    await runWipe();
  };

  const figure = (value: number, label: string, test: string) => (
    <div style={{ flex: 1, textAlign: 'center' }}>
      <div data-testid={test} style={{ fontSize: 'var(--text-2xl)', fontWeight: 'var(--font-bold)' }}>
        {value}
      </div>
      <div style={{ fontSize: 'var(--text-sm)', color: 'var(--text-secondary)' }}>{label}</div>
    </div>
  );

  return (
    <div data-phase="earlier" style={{ position: 'relative' }}>
      <div style={{ display: 'flex', justifyContent: 'center', marginBottom: 'var(--space-4)' }}>
        <AlertTriangle size={56} color="var(--color-warning)" aria-hidden />
      </div>
      <h1 className="setup-title">تم اكتشاف بيانات سابقة!</h1>
      <p className="setup-subtitle">
        وجدنا قاعدة بيانات خاصة بتالفورين تحتوي على بيانات سابقة. هل تريد استعادتها أم إنشاء نظام جديد؟
      </p>
      <div
        style={{
          background: 'var(--bg-input)',
          border: '1px solid var(--border-primary)',
          borderRadius: 'var(--radius-lg)',
          padding: 'var(--space-4)',
          marginBottom: 'var(--space-6)',
        }}
      >
        {summary.storeName !== '' && (
          <div data-testid="earlier-store-name" style={{ textAlign: 'center', fontWeight: 'var(--font-semibold)', marginBottom: 'var(--space-3)' }}>
            {summary.storeName}
          </div>
        )}
        <div style={{ display: 'flex', gap: 'var(--space-3)' }}>
          {figure(summary.products, 'منتج', 'earlier-products')}
          {figure(summary.invoices, 'فاتورة', 'earlier-invoices')}
          {figure(summary.users, 'مستخدم', 'earlier-users')}
        </div>
      </div>

      {pinRequest ? (
        <div className="form-group" data-testid="wipe-pin">
          <label className="form-label" htmlFor="setup-wipe-pin">
            أدخل رمز PIN الخاص بالمسؤول لتأكيد حذف البيانات
          </label>
          <PinInput
            id="setup-wipe-pin"
            autoFocus
            value={pin}
            onChange={(digits) => {
              setPin(digits);
              setPinError('');
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void confirmPin();
            }}
          />
          {pinError && (
            <span role="alert" style={{ color: 'var(--color-danger)', fontSize: 'var(--text-sm)' }}>
              {pinError}
            </span>
          )}
          <div className="setup-actions" style={{ marginTop: 'var(--space-3)' }}>
            <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setPinRequest(null)}>
              {t('common.cancel')}
            </button>
            <button type="button" className="btn btn-danger" disabled={busy || !isPinDigits(pin)} onClick={() => void confirmPin()}>
              تجاهل وإنشاء نظام جديد
            </button>
          </div>
        </div>
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' }}>
          <button type="button" className="btn btn-primary btn-lg" disabled={busy} onClick={() => void restoreEarlierData()}>
            {restoring ? (
              <>
                <LoaderCircle className="spin" size={16} aria-hidden />
                جاري الاستعادة...
              </>
            ) : (
              'استعادة البيانات والمتابعة'
            )}
          </button>
          <button type="button" className="btn btn-danger btn-lg" disabled={busy} onClick={() => void wipeAndStartOver()}>
            تجاهل وإنشاء نظام جديد
          </button>
        </div>
      )}
      <p style={{ marginTop: 'var(--space-4)', fontSize: 'var(--text-xs)', color: 'var(--text-muted)', textAlign: 'center' }}>
        ⚠️ اختيار "إنشاء نظام جديد" سيحذف جميع البيانات نهائياً
      </p>

      {wiping && (
        <div
          data-testid="wipe-overlay"
          style={{
            position: 'absolute',
            inset: 'calc(-1 * var(--space-6))',
            background: 'var(--bg-overlay)',
            borderRadius: 'var(--radius-2xl)',
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            justifyContent: 'center',
            gap: 'var(--space-4)',
            padding: 'var(--space-8)',
          }}
        >
          <LoaderCircle className="spin" size={40} aria-hidden />
          <div data-testid="wipe-progress-text">{progressText}</div>
          <div style={{ width: '100%', height: 8, background: 'var(--bg-elevated)', borderRadius: 'var(--radius-full)', overflow: 'hidden' }}>
            <div
              style={{
                width: `${progress}%`,
                height: '100%',
                background: progress >= 100 ? 'var(--color-success)' : 'var(--accent-primary)',
                transition: 'width 0.4s ease',
              }}
            />
          </div>
          <div data-testid="wipe-progress">{progress}%</div>
        </div>
      )}
    </div>
  );
}
