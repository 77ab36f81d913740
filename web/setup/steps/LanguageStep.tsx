// Step 1: the interface language. Choosing a card switches the whole interface at once.
import { useTranslation } from 'react-i18next';
import { changeLanguage } from '../../core/i18n';
import { useSetupStore } from '../useSetupStore';
import { StepActions } from './StepActions';

const languages = [
  { code: 'ar', flag: '🇪🇬', name: 'العربية', sub: 'Arabic' },
  { code: 'en', flag: '🇺🇸', name: 'English', sub: 'إنجليزي' },
];

export function LanguageStep() {
  const { t } = useTranslation();
  const language = useSetupStore((s) => s.language);
  const setLanguage = useSetupStore((s) => s.setLanguage);
  const nextStep = useSetupStore((s) => s.nextStep);

  return (
    <div data-step="lang">
      <h1 className="setup-title">{t('setup.selectLanguage')}</h1>
      <p className="setup-subtitle">{t('setup.welcomeDesc')}</p>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' }}>
        {languages.map((l) => (
          <button
            key={l.code}
            type="button"
            data-language={l.code}
            aria-pressed={language === l.code}
            className={`business-type-card${language === l.code ? ' selected' : ''}`}
            style={{ flexDirection: 'row', justifyContent: 'flex-start', gap: 'var(--space-4)' }}
            onClick={() => {
              setLanguage(l.code);
              void changeLanguage(l.code);
            }}
          >
            <span style={{ fontSize: 32 }} aria-hidden>
              {l.flag}
            </span>
            <span style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start' }}>
              <span style={{ fontSize: 'var(--text-lg)', fontWeight: 'var(--font-bold)' }}>{l.name}</span>
              <span style={{ fontSize: 'var(--text-sm)', color: 'var(--text-secondary)' }}>{l.sub}</span>
            </span>
          </button>
        ))}
      </div>
      <StepActions onNext={nextStep} />
    </div>
  );
}
