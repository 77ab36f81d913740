// Tax tab: the tax rate and its switch, the currency and its symbol.
import { SaveButton } from './SaveButton';
import { Switch } from './Switch';
import { sectionTitleStyle, twoColumns, type FormTabProps } from './tabTypes';

export const CURRENCIES: ReadonlyArray<readonly [code: string, label: string]> = [
  ['EGP', 'جنيه مصري (EGP)'],
  ['SAR', 'ريال سعودي (SAR)'],
  ['AED', 'درهم إماراتي (AED)'],
  ['USD', 'دولار أمريكي (USD)'],
  ['EUR', 'يورو (EUR)'],
  ['KWD', 'دينار كويتي (KWD)'],
];

/** The rate field's text as a number; an empty (or unreadable) field gives 0. */
export function rateFromField(text: string): number {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) ? 0 : n;
}

export function TaxTab({ form, setField, saving, save }: FormTabProps) {
  return (
    <section data-testid="settings-section-tax">
      <h3 style={sectionTitleStyle}>الضرائب والعملة</h3>
      <div style={twoColumns}>
        <div className="form-group">
          <label className="form-label" htmlFor="settings-tax-rate">نسبة الضريبة %</label>
          <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
            <input
              id="settings-tax-rate"
              data-field="tax_rate"
              type="number"
              min={0}
              max={100}
              step={0.5}
              dir="ltr"
              style={{ textAlign: 'center', fontFamily: 'var(--font-en)' }}
              value={form.tax_rate}
              onChange={(e) => setField('tax_rate', rateFromField(e.target.value))}
            />
            <span style={{ fontSize: 'var(--text-xl)', color: 'var(--text-muted)' }}>%</span>
          </div>
        </div>
        <Switch
          label="تفعيل الضريبة"
          onText="مفعّلة"
          offText="معطّلة"
          checked={form.tax_enabled}
          onChange={(on) => setField('tax_enabled', on)}
          testId="tax-enabled"
        />
        <div className="form-group">
          <label className="form-label" htmlFor="settings-currency">العملة</label>
          <select
            id="settings-currency"
            data-field="currency"
            value={form.currency}
            onChange={(e) => setField('currency', e.target.value)}
          >
            {CURRENCIES.map(([code, label]) => (
              <option key={code} value={code}>
                {label}
              </option>
            ))}
          </select>
        </div>
        <div className="form-group">
          <label className="form-label" htmlFor="settings-currency-symbol">رمز العملة</label>
          <input
            id="settings-currency-symbol"
            data-field="currency_symbol"
            value={form.currency_symbol}
            onChange={(e) => setField('currency_symbol', e.target.value)}
          />
        </div>
      </div>
      <SaveButton
        text="حفظ الضرائب"
        saving={saving}
        testId="save-tax"
        onSave={() =>
          save({
            tax_rate: form.tax_rate,
            tax_enabled: form.tax_enabled,
            currency: form.currency,
            currency_symbol: form.currency_symbol,
          })
        }
      />
    </section>
  );
}
