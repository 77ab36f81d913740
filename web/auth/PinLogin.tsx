// Full-window PIN sign-in, and the PIN reset by a one-time code issued by the shop's support.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Delete, Fingerprint, KeyRound } from 'lucide-react';
import { defaultApiUrl, getConfigSync } from '../core/config';
import { deviceTokenHeader } from '../core/cloudAuth';
import { useToast } from '../core/toast';
import { OTP_LENGTH, PIN_LENGTH } from './pin';
import { warmPinWorkers } from './pinPool';
import { pinAttemptGuard, pinWaitText } from './pinAttempts';
import {
  ensureActiveAdministrator,
  loadActiveUsersEnsuringAdmin,
  otherActiveUserWithPin,
  PIN_TAKEN_TEXT,
  rememberAdminPin,
  setUserPin,
  signInWithPin,
  type ActiveUser,
} from './userPins';

export type PinLoginMode = 'pin' | 'otp' | 'select_user' | 'new_pin' | 'confirm_pin';

export interface PinLoginProps {
  onLogin: (id: number, name: string, role: string) => void;
  initialMode?: 'pin' | 'otp';
}

const CHECK_DELAY_MS = 150;
const REJECT_MS = 600;

export const OTP_TITLE = 'أدخل كود OTP';
export const OTP_WRONG_TEXT = 'كود OTP غير صحيح';
export const SERVER_ERROR_TEXT = 'خطأ في الاتصال بالسيرفر';
export const PIN_MISMATCH_TEXT = 'الكود مش متطابق — حاول تاني';
const PIN_SAVE_FAILED_TEXT = 'تعذر حفظ PIN الجديد — PIN القديم ما زال يعمل';

function capacityOf(mode: PinLoginMode): number {
  return mode === 'otp' ? OTP_LENGTH : PIN_LENGTH;
}

function accentOf(mode: PinLoginMode): string {
  if (mode === 'pin') return 'var(--accent-primary)';
  if (mode === 'otp') return 'var(--color-warning)';
  return 'var(--color-success)';
}

function roleLabel(role: string): string {
  if (role === 'admin') return 'مدير';
  if (role === 'manager') return 'مشرف';
  return 'كاشير';
}

/** Asks the cloud service whether a one-time code is valid; gives the text to show on refusal, or null when accepted. */
async function confirmResetCode(code: string): Promise<string | null> {
  const licenseKey = getConfigSync('license_key', '');
  // Codes are issued for an account: without its key no code can be valid.
  if (!licenseKey) return OTP_WRONG_TEXT;
  try {
    const response = await fetch(`${getConfigSync('api_url', defaultApiUrl)}/api/validate-pin`, {
      method: 'POST',
      headers: { ...deviceTokenHeader(), 'Content-Type': 'application/json' },
      body: JSON.stringify({ license_key: licenseKey, pin: code }),
    });
    const answer = (await response.json()) as { valid?: unknown; otp_used?: unknown } | null;
    return answer?.valid === true && answer?.otp_used === true ? null : OTP_WRONG_TEXT;
  } catch {
    return SERVER_ERROR_TEXT;
  }
}

export function PinLogin({ onLogin, initialMode = 'pin' }: PinLoginProps) {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const [mode, setModeState] = useState<PinLoginMode>(initialMode);
  const [entry, setEntryState] = useState('');
  const [error, setError] = useState('');
  const [shake, setShake] = useState(false);
  const [users, setUsers] = useState<ActiveUser[]>([]);
  const [resetUser, setResetUser] = useState<ActiveUser | null>(null);
  const [waitMs, setWaitMs] = useState(() => pinAttemptGuard.remainingMs());

  // Timers and async checks read the latest values through refs.
  const modeRef = useRef(mode);
  const entryRef = useRef(entry);
  const usersRef = useRef(users);
  const resetUserRef = useRef(resetUser);
  const firstPinRef = useRef('');
  /** Bumped whenever the mode is changed from outside a check, so a check still running is dropped. */
  const generationRef = useRef(0);
  const mountedRef = useRef(true);
  /** The first read of the user list; a PIN typed before it ends is checked once it has. */
  const usersLoadedRef = useRef<Promise<unknown>>(Promise.resolve());
  const timersRef = useRef(new Set<ReturnType<typeof setTimeout>>());

  const setMode = (next: PinLoginMode) => {
    modeRef.current = next;
    setModeState(next);
  };
  const setEntry = (next: string) => {
    entryRef.current = next;
    setEntryState(next);
  };
  const later = (fn: () => void, ms: number) => {
    const id = setTimeout(() => {
      timersRef.current.delete(id);
      if (mountedRef.current) fn();
    }, ms);
    timersRef.current.add(id);
  };

  const refreshUsers = useCallback(async () => {
    let list: ActiveUser[] = [];
    try {
      list = await loadActiveUsersEnsuringAdmin();
    } catch (e) {
      console.warn('[Auth] reading users failed', e);
    }
    usersRef.current = list;
    if (mountedRef.current) setUsers(list);
    return list;
  }, []);

  useEffect(() => {
    mountedRef.current = true;
    // The PIN checks run in workers; starting them now keeps their start-up out of the first check.
    warmPinWorkers();
    usersLoadedRef.current = refreshUsers();
    const timers = timersRef.current;
    return () => {
      mountedRef.current = false;
      timers.forEach(clearTimeout);
      timers.clear();
    };
  }, [refreshUsers]);

  // Switch to code entry when the service announces a one-time code.
  useEffect(() => {
    let unsubscribe: (() => void) | null = null;
    let cancelled = false;
    void import('../sync').then(({ onServerEvent }) => {
      if (cancelled) return;
      unsubscribe = onServerEvent('otp_generated', () => {
        generationRef.current += 1;
        setMode('otp');
        setEntry('');
        setError('');
      });
    });
    return () => {
      cancelled = true;
      unsubscribe?.();
    };
  }, []);

  // Count down a running wrong-PIN wait.
  const waiting = waitMs > 0;
  useEffect(() => {
    if (!waiting) return;
    const id = setInterval(() => setWaitMs(pinAttemptGuard.remainingMs()), 250);
    return () => clearInterval(id);
  }, [waiting]);

  const reject = (text: string) => {
    setError(text);
    setShake(true);
    later(() => {
      setShake(false);
      setEntry('');
    }, REJECT_MS);
  };

  const finishPinCheck = async (pin: string, generation: number) => {
    await usersLoadedRef.current;
    const user = await signInWithPin(usersRef.current, pin);
    if (generation !== generationRef.current || !mountedRef.current) return;
    if (user) {
      pinAttemptGuard.recordSuccess();
      void rememberAdminPin(user, pin);
      onLogin(user.id, user.name, user.role);
      return;
    }
    pinAttemptGuard.recordFailure();
    setWaitMs(pinAttemptGuard.remainingMs());
    reject(t('auth.wrongPin'));
  };

  const finishOtpCheck = async (code: string, generation: number) => {
    const refusal = await confirmResetCode(code);
    if (generation !== generationRef.current || !mountedRef.current) return;
    if (refusal) {
      reject(refusal);
      return;
    }
    // The code opens the till even when no administrator is active: one is restored to choose.
    try {
      await ensureActiveAdministrator();
    } catch (e) {
      console.warn('[Auth] restoring an administrator failed', e);
    }
    const list = await refreshUsers();
    if (generation !== generationRef.current || !mountedRef.current) return;
    if (list.length > 1) {
      setMode('select_user');
    } else {
      resetUserRef.current = list[0] ?? null;
      setResetUser(list[0] ?? null);
      setMode('new_pin');
    }
    setEntry('');
    setError('');
  };

  const finishConfirm = async (pin: string, generation: number) => {
    if (pin !== firstPinRef.current) {
      setMode('new_pin');
      reject(PIN_MISMATCH_TEXT);
      return;
    }
    const list = usersRef.current;
    const target = resetUserRef.current ?? list.find((u) => u.role === 'admin') ?? list[0] ?? null;
    if (target) {
      // The PIN alone picks the user, so it must not already open someone else's account.
      let taken: ActiveUser | null = null;
      try {
        taken = await otherActiveUserWithPin(pin, target.id);
      } catch {
        taken = null;
      }
      if (generation !== generationRef.current || !mountedRef.current) return;
      if (taken) {
        setMode('new_pin');
        reject(PIN_TAKEN_TEXT);
        return;
      }
      try {
        await setUserPin(target.id, pin);
        pinAttemptGuard.recordSuccess();
        setWaitMs(0);
      } catch (e) {
        console.error('[Auth] storing the new PIN failed', e);
        addToast('error', PIN_SAVE_FAILED_TEXT);
      }
      await refreshUsers();
      if (generation !== generationRef.current || !mountedRef.current) return;
    }
    resetUserRef.current = null;
    setResetUser(null);
    setMode('pin');
    setEntry('');
    setError('');
  };

  const runCheck = (checkMode: PinLoginMode, value: string, generation: number) => {
    if (generation !== generationRef.current) return;
    switch (checkMode) {
      case 'pin':
        void finishPinCheck(value, generation);
        break;
      case 'otp':
        void finishOtpCheck(value, generation);
        break;
      case 'new_pin':
        firstPinRef.current = value;
        setMode('confirm_pin');
        setEntry('');
        setError('');
        break;
      case 'confirm_pin':
        void finishConfirm(value, generation);
        break;
      default:
        break;
    }
  };

  const typeDigit = (digit: string) => {
    const current = modeRef.current;
    if (current === 'select_user') return;
    if (current === 'pin' && pinAttemptGuard.remainingMs() > 0) {
      setWaitMs(pinAttemptGuard.remainingMs());
      return;
    }
    const capacity = capacityOf(current);
    if (entryRef.current.length >= capacity) return;
    const next = entryRef.current + digit;
    setEntry(next);
    setError('');
    if (next.length === capacity) {
      const generation = generationRef.current;
      later(() => runCheck(current, next, generation), CHECK_DELAY_MS);
    }
  };

  const backspace = () => {
    setEntry(entryRef.current.slice(0, -1));
    setError('');
  };

  const backToPin = () => {
    if (modeRef.current !== 'pin') generationRef.current += 1;
    setMode('pin');
    setEntry('');
    setError('');
  };

  const chooseUser = (user: ActiveUser) => {
    resetUserRef.current = user;
    setResetUser(user);
    setMode('new_pin');
    setEntry('');
    setError('');
  };

  // Keyboard: digits, Backspace and Escape act like the keypad.
  const keyHandlerRef = useRef<(e: KeyboardEvent) => void>(() => {});
  keyHandlerRef.current = (e: KeyboardEvent) => {
    if (/^[0-9]$/.test(e.key)) {
      typeDigit(e.key);
    } else if (e.key === 'Backspace') {
      backspace();
    } else if (e.key === 'Escape') {
      backToPin();
    }
  };
  // Attached as the screen is put in place, not after it is drawn: a key pressed the moment the screen
  // shows (a quick typist, a busy computer) reaches the keypad instead of being lost.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => keyHandlerRef.current(e);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const accent = accentOf(mode);
  const capacity = capacityOf(mode);
  const locked = mode === 'pin' && waitMs > 0;
  const errorText = locked ? pinWaitText(waitMs) : error;
  const showError = errorText !== '';

  let title: string;
  let prompt: string;
  switch (mode) {
    case 'otp':
      title = OTP_TITLE;
      prompt = 'الكود المرسل من الدعم الفني — 6 أرقام';
      break;
    case 'select_user':
      title = 'اختر المستخدم';
      prompt = 'اختر المستخدم اللي عايز تغيرله الـ PIN';
      break;
    case 'new_pin':
      title = resetUser ? `أدخل PIN جديد — ${resetUser.name}` : 'أدخل PIN جديد';
      prompt = 'اختر كود PIN جديد — 4 أرقام';
      break;
    case 'confirm_pin':
      title = 'أكد PIN الجديد';
      prompt = 'أعد كتابة الكود للتأكيد';
      break;
    default:
      title = t('auth.enterPin');
      prompt = t('auth.pinPrompt');
  }

  const iconBox: CSSProperties = {
    width: 72,
    height: 72,
    borderRadius: 'var(--radius-xl, 20px)',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    marginBottom: 'var(--space-4, 16px)',
    background:
      mode === 'pin'
        ? 'var(--accent-primary-light)'
        : mode === 'otp'
          ? 'rgba(245, 158, 11, 0.15)'
          : 'rgba(34, 197, 94, 0.15)',
    color: accent,
  };
  const dotSize = capacity === OTP_LENGTH ? 14 : 18;

  return (
    <div
      className="pin-login"
      data-mode={mode}
      style={{
        position: 'fixed',
        inset: 0,
        background: 'var(--bg-primary)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        overflow: 'hidden',
      }}
    >
      <div
        aria-hidden
        style={{
          position: 'absolute',
          width: 500,
          height: 500,
          top: -150,
          right: -150,
          borderRadius: '50%',
          background: 'var(--accent-primary-light)',
          filter: 'blur(40px)',
        }}
      />
      <div
        aria-hidden
        style={{
          position: 'absolute',
          width: 400,
          height: 400,
          bottom: -100,
          left: -100,
          borderRadius: '50%',
          background: 'var(--accent-secondary-light)',
          filter: 'blur(40px)',
        }}
      />
      <div
        style={{
          position: 'relative',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          animation: shake ? 'shakeX 0.5s ease-in-out' : undefined,
        }}
      >
        <div style={iconBox}>{mode === 'otp' ? <KeyRound size={34} /> : <Fingerprint size={34} />}</div>
        <h1 style={{ fontSize: 'var(--text-2xl, 24px)', fontWeight: 700, color: 'var(--text-primary)', margin: 0 }}>{title}</h1>
        <p style={{ color: 'var(--text-secondary)', marginTop: 'var(--space-2, 8px)', marginBottom: 'var(--space-6, 24px)' }}>{prompt}</p>

        {mode === 'select_user' ? (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-2, 8px)', width: 280, maxWidth: '100%' }}>
            {users.map((u) => (
              <UserChoice key={u.id} onPress={() => chooseUser(u)}>
                <span
                  style={{
                    width: 36,
                    height: 36,
                    borderRadius: '50%',
                    display: 'flex',
                    alignItems: 'center',
                    justifyContent: 'center',
                    fontWeight: 700,
                    color: u.role === 'admin' ? 'var(--accent-primary)' : 'var(--text-muted)',
                    background: u.role === 'admin' ? 'var(--accent-primary-light)' : 'var(--bg-secondary)',
                  }}
                >
                  {Array.from(u.name)[0] ?? ''}
                </span>
                <span style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start' }}>
                  <span style={{ color: 'var(--text-primary)', fontWeight: 600 }}>{u.name}</span>
                  <span style={{ color: 'var(--text-muted)', fontSize: 'var(--text-xs, 12px)' }}>{roleLabel(u.role)}</span>
                </span>
              </UserChoice>
            ))}
          </div>
        ) : (
          <>
            <div className="pin-dots" style={{ display: 'flex', gap: 12, direction: 'ltr' }}>
              {Array.from({ length: capacity }, (_, i) => {
                const filled = i < entry.length;
                const colour = showError ? 'var(--color-danger)' : accent;
                return (
                  <span
                    key={i}
                    data-filled={filled ? '1' : '0'}
                    style={{
                      width: dotSize,
                      height: dotSize,
                      borderRadius: '50%',
                      border: `2px solid ${showError ? 'var(--color-danger)' : filled ? accent : 'var(--border-primary)'}`,
                      background: filled ? colour : 'transparent',
                      transform: filled ? 'scale(1.15)' : 'scale(1)',
                      transition: 'all var(--transition-fast, 150ms)',
                    }}
                  />
                );
              })}
            </div>
            <div
              className="pin-error"
              role="alert"
              style={{ height: 24, marginTop: 'var(--space-3, 12px)', color: 'var(--color-danger)', fontSize: 'var(--text-sm, 14px)' }}
            >
              {errorText}
            </div>
            <div
              className="pin-keypad"
              style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 80px)', gap: 12, maxWidth: 280, marginTop: 'var(--space-4, 16px)' }}
            >
              {['1', '2', '3', '4', '5', '6', '7', '8', '9'].map((d) => (
                <KeypadKey key={d} label={d} onPress={() => typeDigit(d)} />
              ))}
              <span />
              <KeypadKey label="0" onPress={() => typeDigit('0')} />
              <KeypadKey label={<Delete size={22} />} ariaLabel="Backspace" onPress={backspace} />
            </div>
          </>
        )}

        {mode !== 'pin' && (
          <button
            type="button"
            onClick={backToPin}
            style={{
              marginTop: 'var(--space-6, 24px)',
              background: 'none',
              border: 'none',
              color: 'var(--text-muted)',
              cursor: 'pointer',
              fontSize: 'var(--text-sm, 14px)',
            }}
          >
            ← رجوع لتسجيل الدخول
          </button>
        )}
      </div>
    </div>
  );
}

function UserChoice({ children, onPress }: { children: ReactNode; onPress: () => void }) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      className="pin-user-choice"
      onClick={onPress}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '10px 14px',
        borderRadius: 'var(--radius-md, 10px)',
        border: `1px solid ${hover ? 'var(--accent-primary)' : 'var(--border-primary)'}`,
        background: hover ? 'var(--bg-hover)' : 'var(--bg-card)',
        cursor: 'pointer',
        textAlign: 'start',
      }}
    >
      {children}
    </button>
  );
}

function KeypadKey({ label, ariaLabel, onPress }: { label: ReactNode; ariaLabel?: string; onPress: () => void }) {
  const [hover, setHover] = useState(false);
  const isDigit = typeof label === 'string';
  return (
    <button
      type="button"
      className="pin-key"
      aria-label={ariaLabel}
      onClick={onPress}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        width: 80,
        height: 56,
        borderRadius: 'var(--radius-md, 10px)',
        border: '1px solid var(--border-primary)',
        background: hover ? 'var(--bg-hover)' : 'var(--bg-card)',
        color: 'var(--text-primary)',
        fontFamily: isDigit ? 'var(--font-en)' : undefined,
        fontSize: 22,
        fontWeight: 600,
        cursor: 'pointer',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        transform: hover && isDigit ? 'scale(1.05)' : 'none',
        transition: 'all var(--transition-fast, 150ms)',
      }}
    >
      {label}
    </button>
  );
}
