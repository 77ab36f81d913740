// Shared period chooser of the report screens: preset buttons, custom date fields, Hijri dates.
import { useState } from 'react';
import { Calendar } from 'lucide-react';
import { DateField, DateRangeArrow } from './DateField';
import { DATE_PRESETS, presetRange, todayLocal, type DatePresetKey } from './dates';
import { formatHijriTabular } from './hijri';

export interface DateRangePickerProps {
  from: string;
  to: string;
  onChange: (from: string, to: string) => void;
  showHijri?: boolean;
}

const muted = { color: 'var(--text-muted, #6b7280)' } as const;

export function DateRangePicker({ from, to, onChange, showHijri = true }: DateRangePickerProps) {
  const [active, setActive] = useState<DatePresetKey>(() => {
    const today = todayLocal();
    return from === today && to === today ? 'today' : 'custom';
  });

  const choose = (key: DatePresetKey) => {
    setActive(key);
    const range = presetRange(key);
    if (range) onChange(range.from, range.to);
  };

  const custom = active === 'custom';

  const dateField = (value: string, change: (v: string) => void, testId: string) => (
    <div style={{ display: 'flex', flexDirection: 'column' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
        <Calendar size={13} />
        <DateField testId={testId} value={value} onChange={change} style={{ height: 32, width: 160 }} />
      </div>
      {showHijri && value ? (
        <span style={{ ...muted, fontSize: 10, paddingInlineStart: 18 }}>{formatHijriTabular(value)}</span>
      ) : null}
    </div>
  );

  return (
    <div className="date-range-picker" style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 3 }}>
        {DATE_PRESETS.map((p) => (
          <button
            key={p.key}
            type="button"
            data-preset={p.key}
            className={`btn btn-sm ${active === p.key ? 'btn-primary' : 'btn-ghost'}`}
            style={{ fontSize: 'var(--text-xs, 11px)', padding: '4px 10px' }}
            onClick={() => choose(p.key)}
          >
            {p.label}
          </button>
        ))}
      </div>
      {custom ? (
        <div style={{ display: 'flex', alignItems: 'flex-start', gap: 6, flexWrap: 'wrap' }}>
          {dateField(from, (v) => onChange(v, to), 'date-from')}
          <DateRangeArrow style={{ ...muted, lineHeight: '32px' }} />
          {dateField(to, (v) => onChange(from, v), 'date-to')}
        </div>
      ) : null}
      {showHijri && !custom && from ? (
        <div className="date-range-hijri" style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
          <Calendar size={11} />
          <span style={{ ...muted, fontSize: 11 }}>
            {to && to !== from
              ? `${formatHijriTabular(from)} — ${formatHijriTabular(to)}`
              : formatHijriTabular(from)}
          </span>
        </div>
      ) : null}
    </div>
  );
}
