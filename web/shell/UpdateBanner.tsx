// Update notice of the signed-in screens: a notice strip, a red forced strip with the grace
// countdown, or a blocking screen once the grace period is over.
import { useEffect, useState, type CSSProperties } from 'react';
import { checkForUpdate, countdownText, installUpdate, openDownloadPage, type UpdateCheckResult } from './update';

export const FIRST_CHECK_DELAY_MS = 3_000;
export const CHECK_INTERVAL_MS = 1_800_000;
const COUNTDOWN_TICK_MS = 60_000;

const gradient = (from: string, to: string, angle = 135) => `linear-gradient(${angle}deg, ${from}, ${to})`;

export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateCheckResult | null>(null);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [dismissed, setDismissed] = useState(false);
  const [countdown, setCountdown] = useState('');
  // Why the last install did not happen in place, and the download page offered instead.
  const [failed, setFailed] = useState<{ reason: string; downloadPage: string } | null>(null);

  useEffect(() => {
    let live = true;
    const first = setTimeout(() => {
      void checkForUpdate().then((r) => {
        if (live && r.available) setUpdate(r);
      });
    }, FIRST_CHECK_DELAY_MS);
    const periodic = setInterval(() => {
      void checkForUpdate().then((r) => {
        if (live && r.available) {
          setUpdate(r);
          setDismissed(false);
        }
      });
    }, CHECK_INTERVAL_MS);
    return () => {
      live = false;
      clearTimeout(first);
      clearInterval(periodic);
    };
  }, []);

  const deadline = update?.force && !update.graceExpired ? update.graceDeadline : undefined;
  useEffect(() => {
    if (!deadline) return;
    const tick = () => {
      const remaining = Date.parse(deadline) - Date.now();
      if (remaining <= 0) {
        setUpdate((u) => (u ? { ...u, graceExpired: true } : u));
        setCountdown('');
        return;
      }
      setCountdown(countdownText(remaining));
    };
    tick();
    const timer = setInterval(tick, COUNTDOWN_TICK_MS);
    return () => clearInterval(timer);
  }, [deadline]);

  const install = async () => {
    setInstalling(true);
    setFailed(null);
    try {
      const outcome = await installUpdate((p) => setProgress(p));
      if (!outcome.installed) setFailed({ reason: outcome.reason, downloadPage: outcome.downloadPage });
    } catch (e) {
      console.error('[Updater] Install failed:', e);
    }
    // Restarting ends the program; anything that comes back here leaves the buttons usable.
    setInstalling(false);
    setProgress(0);
  };

  if (!update) return null;

  if (update.force && update.graceExpired) {
    return (
      <div
        data-testid="update-blocking"
        dir="rtl"
        style={{
          position: 'fixed',
          inset: 0,
          zIndex: 99999,
          background: 'var(--bg-primary)',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 'var(--space-4)',
          textAlign: 'center',
        }}
      >
        <div
          style={{
            width: 80,
            height: 80,
            borderRadius: 'var(--radius-2xl)',
            background: gradient('#6366f1', '#8b5cf6'),
            fontSize: 40,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          🚀
        </div>
        <h2 style={{ fontSize: 'var(--text-2xl)', fontWeight: 'bold', margin: 0 }}>تحديث إجباري مطلوب</h2>
        <p style={{ color: 'var(--text-muted)', maxWidth: 400, margin: 0 }}>
          يجب تحديث التطبيق للإصدار <strong>v{update.version}</strong> للاستمرار في الاستخدام
        </p>
        {update.notes ? (
          <p style={{ color: 'var(--text-secondary)', fontSize: 'var(--text-sm)', maxWidth: 400, margin: 0 }}>{update.notes}</p>
        ) : null}
        {failed && !installing ? (
          <div data-testid="update-install-failed" style={{ maxWidth: 440, display: 'flex', flexDirection: 'column', gap: 'var(--space-2)', alignItems: 'center' }}>
            <p style={{ color: 'var(--danger, #dc2626)', fontSize: 'var(--text-sm)', margin: 0 }}>
              تعذّر التثبيت التلقائي: <span dir="auto">{failed.reason}</span>
            </p>
            <p style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)', margin: 0 }}>
              نزّل الإصدار الجديد من صفحة التحميل وثبّته، ثم أعد تشغيل البرنامج.
            </p>
            <button type="button" className="btn btn-secondary" onClick={() => void openDownloadPage(failed.downloadPage)}>
              فتح صفحة التحميل
            </button>
          </div>
        ) : null}
        {installing ? (
          <div style={{ width: 260, display: 'flex', flexDirection: 'column', gap: 'var(--space-2)', alignItems: 'center' }}>
            <div style={{ width: '100%', height: 8, borderRadius: 4, background: 'var(--bg-elevated)', overflow: 'hidden' }}>
              <div
                style={{
                  width: `${progress}%`,
                  height: '100%',
                  background: gradient('#6366f1', '#8b5cf6', 90),
                  transition: 'width 0.3s',
                }}
              />
            </div>
            <span style={{ fontFamily: 'var(--font-mono)' }}>{progress}%</span>
          </div>
        ) : (
          <button type="button" className="btn btn-primary btn-lg" style={{ minWidth: 200 }} onClick={() => void install()}>
            🚀 تحديث الآن
          </button>
        )}
      </div>
    );
  }

  if (dismissed && !update.force) return null;

  const forced = Boolean(update.force);
  const small: CSSProperties = { fontSize: 12 };
  return (
    <div
      data-testid={forced ? 'update-forced' : 'update-notice'}
      dir="rtl"
      style={{
        position: 'fixed',
        top: 0,
        left: 0,
        right: 0,
        zIndex: 9999,
        color: 'white',
        fontSize: 14,
        padding: '10px 20px',
        direction: 'rtl',
        boxShadow: '0 4px 20px rgba(0,0,0,0.3)',
        background: forced ? gradient('#dc2626', '#ef4444') : gradient('#6366f1', '#8b5cf6'),
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        gap: 12,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
        <span>{forced ? '⚠️' : '🚀'}</span>
        <strong>{`${forced ? 'تحديث إجباري' : 'تحديث جديد'} — v${update.version}`}</strong>
        {forced && countdown !== '' && <span style={{ ...small, opacity: 0.9 }}>— متبقي {countdown}</span>}
        {!forced && update.notes ? <span style={{ ...small, opacity: 0.8 }}>{update.notes}</span> : null}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexShrink: 0 }}>
        {installing ? (
          <>
            <div style={{ width: 120, height: 6, borderRadius: 3, background: 'rgba(255,255,255,0.3)', overflow: 'hidden' }}>
              <div style={{ width: `${progress}%`, height: '100%', background: 'white', transition: 'width 0.3s' }} />
            </div>
            <span style={{ fontFamily: 'monospace' }}>{progress}%</span>
          </>
        ) : (
          <>
            <button
              type="button"
              onClick={() => void install()}
              style={{
                background: 'white',
                color: forced ? '#dc2626' : '#6366f1',
                fontWeight: 'bold',
                border: 'none',
                borderRadius: 6,
                padding: '4px 14px',
                cursor: 'pointer',
              }}
            >
              تحديث الآن
            </button>
            {!forced && (
              <button
                type="button"
                onClick={() => setDismissed(true)}
                style={{
                  background: 'transparent',
                  color: 'white',
                  border: '1px solid rgba(255,255,255,0.5)',
                  borderRadius: 6,
                  padding: '4px 14px',
                  cursor: 'pointer',
                }}
              >
                لاحقاً
              </button>
            )}
          </>
        )}
      </div>
    </div>
  );
}
