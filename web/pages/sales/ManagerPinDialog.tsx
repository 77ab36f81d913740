// The manager's PIN pad that lets a refused stock operation pass. Digits show only as dots.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Delete, ShieldAlert, X } from 'lucide-react';
import { PIN_LENGTH } from '../../auth';
import { checkManagerPin } from './stockOverride';

export interface ManagerPinDialogProps {
  reason: string;
  onAuthorized: (userId: number, userName: string) => void;
  onCancel: () => void;
}

const CHECK_DELAY_MS = 150;
const REJECT_MS = 600;

export function ManagerPinDialog({ reason, onAuthorized, onCancel }: ManagerPinDialogProps) {
  const [digits, setDigitsState] = useState('');
  const [error, setError] = useState('');
  const [shake, setShake] = useState(false);
  const digitsRef = useRef('');
  const mounted = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const setDigits = (next: string) => {
    digitsRef.current = next;
    setDigitsState(next);
  };
  const later = (fn: () => void, ms: number) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      if (mounted.current) fn();
    }, ms);
    timers.current.add(id);
  };

  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    return () => {
      mounted.current = false;
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const check = useCallback(
    async (pin: string) => {
      const result = await checkManagerPin(pin);
      if (!mounted.current) return;
      if (result.ok) {
        onAuthorized(result.id, result.name);
        return;
      }
      setError(result.error);
      setShake(true);
      later(() => {
        setShake(false);
        setDigits('');
      }, REJECT_MS);
    },
    [onAuthorized],
  );

  const press = useCallback(
    (digit: string) => {
      // A fifth digit, or one typed while the entered four are checked, is ignored.
      if (digitsRef.current.length >= PIN_LENGTH) return;
      const next = digitsRef.current + digit;
      setDigits(next);
      setError('');
      if (next.length === PIN_LENGTH) later(() => void check(next), CHECK_DELAY_MS);
    },
    [check],
  );

  const backspace = useCallback(() => {
    if (digitsRef.current.length >= PIN_LENGTH) return;
    setDigits(digitsRef.current.slice(0, -1));
    setError('');
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (/^[0-9]$/.test(e.key)) {
        e.preventDefault();
        e.stopPropagation();
        press(e.key);
      } else if (e.key === 'Backspace') {
        e.preventDefault();
        e.stopPropagation();
        backspace();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        onCancel();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [press, backspace, onCancel]);

  const keys = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '', '0', 'back'];
  return (
    <div
      data-testid="manager-pin-pad"
      onClick={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 9999,
        background: 'rgba(0,0,0,0.7)',
        backdropFilter: 'blur(4px)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div
        className="card"
        role="dialog"
        aria-label="مطلوب صلاحية المدير"
        style={{
          minWidth: 340,
          padding: 'var(--space-6)',
          textAlign: 'center',
          position: 'relative',
          animation: shake ? 'shakeX 0.5s' : 'scaleIn 0.25s',
        }}
      >
        <button
          type="button"
          className="btn btn-ghost btn-icon"
          aria-label="إغلاق"
          onClick={onCancel}
          style={{ position: 'absolute', top: 8, insetInlineEnd: 8 }}
        >
          <X size={18} />
        </button>
        <div
          style={{
            width: 64,
            height: 64,
            borderRadius: '50%',
            margin: '0 auto var(--space-3)',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            background: 'rgba(245,158,11,0.12)',
            color: 'var(--color-warning)',
          }}
        >
          <ShieldAlert size={32} />
        </div>
        <h3 style={{ marginBottom: 'var(--space-2)' }}>مطلوب صلاحية المدير</h3>
        <p data-testid="pin-reason" style={{ color: 'var(--text-muted)', whiteSpace: 'pre-line', fontSize: 'var(--text-sm)' }}>
          {reason}
        </p>
        <div style={{ display: 'flex', gap: 12, justifyContent: 'center', margin: 'var(--space-4) 0 var(--space-2)' }}>
          {Array.from({ length: PIN_LENGTH }, (_, i) => {
            const filled = i < digits.length;
            return (
              <span
                key={i}
                data-testid="pin-dot"
                data-filled={filled ? '1' : '0'}
                style={{
                  width: 16,
                  height: 16,
                  borderRadius: '50%',
                  border: `2px solid ${error ? 'var(--color-danger)' : 'var(--color-warning)'}`,
                  background: error ? 'var(--color-danger)' : filled ? 'var(--color-warning)' : 'transparent',
                  transform: filled ? 'scale(1.15)' : 'none',
                  transition: 'all var(--transition-fast, .15s)',
                }}
              />
            );
          })}
        </div>
        <div data-testid="pin-error" style={{ height: 22, color: 'var(--color-danger)', fontSize: 'var(--text-sm)' }}>
          {error}
        </div>
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 8, maxWidth: 260, margin: '0 auto' }}>
          {keys.map((k, i) =>
            k === '' ? (
              <span key={i} />
            ) : (
              <button
                key={i}
                type="button"
                className="btn btn-secondary"
                style={{ height: 52, fontSize: 20 }}
                aria-label={k === 'back' ? 'حذف' : k}
                onClick={() => (k === 'back' ? backspace() : press(k))}
              >
                {k === 'back' ? <Delete size={20} /> : k}
              </button>
            ),
          )}
        </div>
        <button type="button" className="btn btn-ghost" style={{ marginTop: 'var(--space-3)' }} onClick={onCancel}>
          إلغاء
        </button>
      </div>
    </div>
  );
}
