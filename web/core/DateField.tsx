// A date field that writes its date in the screen's language ("16 ديسمبر 2026" on an Arabic
// screen), not in the platform's own numeric pattern ("mm/dd/yyyy" whatever the screen). The
// platform's date input stays underneath, transparent, for typing and for its calendar.
import type { CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { AR_LOCALE } from './format';

/** An ISO date ("2026-12-16") with its month by name, "16 ديسمبر 2026" or "16 Dec 2026"; empty for no date. */
export function dateFieldText(iso: string, language: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!m) return '';
  const day = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return language === 'ar'
    ? day.toLocaleDateString(AR_LOCALE, { day: 'numeric', month: 'long', year: 'numeric' })
    : day.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });
}

export interface DateFieldProps {
  value: string;
  onChange: (value: string) => void;
  id?: string;
  testId?: string;
  /** Extra attributes some screens read back (`data-field`). */
  field?: string;
  style?: CSSProperties;
}

export function DateField({ value, onChange, id, testId, field, style }: DateFieldProps) {
  const { i18n } = useTranslation();
  const text = dateFieldText(value, i18n.language);
  return (
    <span className="date-field" style={{ position: 'relative', display: 'inline-block', width: '100%', ...style }}>
      <input
        id={id}
        type="date"
        dir="ltr"
        data-testid={testId}
        data-field={field}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onClick={(e) => {
          // The calendar opens from anywhere in the field, not only from its small icon.
          try {
            e.currentTarget.showPicker();
          } catch {
            /* no picker here: typing still works */
          }
        }}
        style={{ width: '100%', height: '100%', color: 'transparent' }}
      />
      <span
        className="date-field-text"
        data-testid={testId ? `${testId}-text` : undefined}
        aria-hidden="true"
        style={{
          position: 'absolute',
          // Clear of the calendar icon, which the left-to-right field draws at its right end.
          left: 'var(--space-3)',
          right: 32,
          top: '50%',
          transform: 'translateY(-50%)',
          pointerEvents: 'none',
          whiteSpace: 'nowrap',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          color: text ? 'var(--text-primary)' : 'var(--text-muted)',
        }}
      >
        {text || (i18n.language === 'ar' ? 'اختر التاريخ' : 'Pick a date')}
      </span>
    </span>
  );
}

/** The arrow between the two ends of a date range, pointing the way the screen reads. */
export function DateRangeArrow({ style }: { style?: CSSProperties }) {
  const { i18n } = useTranslation();
  return (
    <span data-testid="date-range-arrow" aria-hidden="true" style={style}>
      {i18n.dir() === 'rtl' ? '←' : '→'}
    </span>
  );
}
