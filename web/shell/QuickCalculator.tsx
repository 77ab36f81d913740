// Pocket calculator behind a button of the shell (also F8, closed again by Escape); mouse only, twenty keys.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { Calculator } from 'lucide-react';
import { CALCULATOR_KEYS, CALCULATOR_START, pressKey, type CalculatorState } from './calculator';

const KEY_LOOK: Record<string, { background: string; color: string }> = {
  '=': { background: 'var(--accent-primary)', color: 'white' },
  '+': { background: 'var(--bg-elevated)', color: 'var(--accent-primary)' },
  '-': { background: 'var(--bg-elevated)', color: 'var(--accent-primary)' },
  '*': { background: 'var(--bg-elevated)', color: 'var(--accent-primary)' },
  '/': { background: 'var(--bg-elevated)', color: 'var(--accent-primary)' },
  '%': { background: 'var(--bg-elevated)', color: 'var(--accent-primary)' },
  C: { background: 'rgba(239,68,68,0.1)', color: 'var(--color-danger)' },
  '⌫': { background: 'rgba(239,68,68,0.1)', color: 'var(--color-danger)' },
};
const DIGIT_LOOK = { background: 'none', color: 'var(--text-primary)' };

const popoverStyle: CSSProperties = {
  position: 'absolute',
  top: 'calc(100% + 8px)',
  insetInlineEnd: 0,
  width: 260,
  background: 'var(--bg-card)',
  borderRadius: 'var(--radius-lg)',
  border: '1px solid var(--border-primary)',
  boxShadow: 'var(--shadow-lg)',
  zIndex: 'var(--z-dropdown)' as unknown as number,
  userSelect: 'none',
  overflow: 'hidden',
};

const screenText: CSSProperties = { fontFamily: 'var(--font-en)', direction: 'ltr', textAlign: 'right' };

export function QuickCalculator() {
  const [open, setOpen] = useState(false);
  const [state, setState] = useState<CalculatorState>(CALCULATOR_START);
  const [hover, setHover] = useState<string | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Escape closes it like the other overlays; the press goes on to the page below.
      if (e.key === 'Escape') setOpen(false);
      if (e.key !== 'F8') return;
      e.preventDefault();
      setOpen((o) => !o);
    };
    const onDown = (e: MouseEvent) => {
      if (boxRef.current && !boxRef.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
    };
  }, []);

  return (
    <div ref={boxRef} style={{ position: 'relative' }} data-testid="quick-calculator">
      <button type="button" className="btn btn-ghost btn-icon" title="آلة حاسبة (F8)" onClick={() => setOpen((o) => !o)}>
        <Calculator size={18} />
      </button>
      {open && (
        <div style={popoverStyle} className="calc-popover">
          <div style={{ background: 'var(--bg-elevated)', padding: 'var(--space-3) var(--space-4)' }}>
            {state.pending !== '' && (
              <div className="calc-pending" style={{ ...screenText, fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>
                {state.pending}
              </div>
            )}
            <div
              className="calc-display"
              style={{
                ...screenText,
                fontSize: 'var(--text-2xl)',
                fontWeight: 'var(--font-extrabold)' as unknown as number,
                whiteSpace: 'nowrap',
                overflow: 'hidden',
                textOverflow: 'ellipsis',
              }}
            >
              {state.display}
            </div>
          </div>
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 2, padding: 'var(--space-2)' }}>
            {CALCULATOR_KEYS.map((key) => {
              const look = KEY_LOOK[key] ?? DIGIT_LOOK;
              const hovered = hover === key && key !== '=';
              return (
                <button
                  key={key}
                  type="button"
                  data-key={key}
                  onClick={() => setState((s) => pressKey(s, key))}
                  onMouseEnter={() => setHover(key)}
                  onMouseLeave={() => setHover(null)}
                  style={{
                    padding: 'var(--space-2)',
                    borderRadius: 'var(--radius-md)',
                    border: 'none',
                    fontSize: 'var(--text-md)',
                    fontWeight: 'bold',
                    fontFamily: 'var(--font-en)',
                    cursor: 'pointer',
                    color: look.color,
                    background: hovered ? 'var(--bg-hover)' : look.background,
                    transition: 'color var(--transition-fast), background var(--transition-fast)',
                  }}
                >
                  {key}
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
