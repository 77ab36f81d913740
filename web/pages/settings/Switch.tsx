// The settings screen's on/off switch: a hidden check box inside a rounded track with a knob.
interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  onText: string;
  offText: string;
  testId?: string;
}

export function Switch({ checked, onChange, label, onText, offText, testId }: SwitchProps) {
  return (
    <div className="form-group">
      <span className="form-label">{label}</span>
      <label style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-3)', cursor: 'pointer', minHeight: 40 }}>
        <span
          style={{
            position: 'relative',
            width: 44,
            height: 24,
            flexShrink: 0,
            borderRadius: 'var(--radius-full)',
            background: checked ? 'var(--accent-primary)' : 'var(--bg-elevated)',
            transition: 'background var(--transition-base)',
          }}
        >
          <input
            type="checkbox"
            className="sr-only"
            checked={checked}
            onChange={(e) => onChange(e.target.checked)}
            data-testid={testId}
          />
          <span
            style={{
              position: 'absolute',
              top: 2,
              left: checked ? 22 : 2,
              width: 20,
              height: 20,
              borderRadius: '50%',
              background: '#fff',
              transition: 'left var(--transition-base)',
            }}
          />
        </span>
        <span style={{ fontSize: 'var(--text-sm)' }}>{checked ? onText : offText}</span>
      </label>
    </div>
  );
}
