// Step 3: the business data. Fields are bound to the setup store, so they survive back and forth.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useSetupStore } from '../useSetupStore';
import { StepActions } from './StepActions';
import { currencyChoices, isValidTaxRate } from '../wizardData';

/** The number of the tax field; an empty field counts as 0. */
function taxFieldNumber(text: string): number {
  return text.trim() === '' ? 0 : Number(text);
}

export function BusinessInfoStep() {
  const { t } = useTranslation();
  const s = useSetupStore();
  const [taxText, setTaxText] = useState(() => String(s.taxRate));
  const taxOk = isValidTaxRate(taxFieldNumber(taxText));
  const canGoOn = s.businessName.trim() !== '' && taxOk;

  return (
    <div data-step="info">
      <h1 className="setup-title">{t('setup.businessInfo')}</h1>
      <p className="setup-subtitle">{t('setup.welcomeDesc')}</p>
      <div className="form-group">
        <label className="form-label" htmlFor="setup-business-name">
          {t('setup.businessName')} *
        </label>
        <input
          id="setup-business-name"
          autoFocus
          value={s.businessName}
          placeholder={t('setup.businessName')}
          onChange={(e) => s.setBusinessName(e.target.value)}
        />
      </div>
      <div className="form-group">
        <label className="form-label" htmlFor="setup-business-phone">
          {t('setup.businessPhone')}
        </label>
        <input
          id="setup-business-phone"
          type="tel"
          dir="ltr"
          value={s.businessPhone}
          placeholder="01xxxxxxxxx"
          onChange={(e) => s.setBusinessPhone(e.target.value)}
        />
      </div>
      <div className="form-group">
        <label className="form-label" htmlFor="setup-business-address">
          {t('setup.businessAddress')}
        </label>
        <input
          id="setup-business-address"
          value={s.businessAddress}
          placeholder={t('setup.businessAddress')}
          onChange={(e) => s.setBusinessAddress(e.target.value)}
        />
      </div>
      <div style={{ display: 'flex', gap: 'var(--space-3)' }}>
        <div className="form-group" style={{ flex: 1 }}>
          <label className="form-label" htmlFor="setup-currency">
            {t('setup.currency')}
          </label>
          <select id="setup-currency" value={s.currency} onChange={(e) => s.setCurrency(e.target.value)}>
            {currencyChoices.map(([code, label]) => (
              <option key={code} value={code}>
                {label}
              </option>
            ))}
          </select>
        </div>
        <div className="form-group" style={{ flex: 1 }}>
          <label className="form-label" htmlFor="setup-tax-rate">
            {t('setup.taxRate')}
          </label>
          <input
            id="setup-tax-rate"
            type="number"
            dir="ltr"
            min={0}
            max={100}
            value={taxText}
            aria-invalid={!taxOk}
            onChange={(e) => {
              setTaxText(e.target.value);
              const n = taxFieldNumber(e.target.value);
              if (isValidTaxRate(n)) s.setTaxRate(n);
            }}
          />
          {!taxOk && (
            <span className="form-hint" role="alert" style={{ color: 'var(--color-danger)' }}>
              نسبة الضريبة يجب أن تكون رقماً بين 0 و 100
            </span>
          )}
        </div>
      </div>
      <StepActions onBack={s.prevStep} onNext={s.nextStep} nextDisabled={!canGoOn} />
    </div>
  );
}
