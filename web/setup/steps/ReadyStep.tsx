// Step 6: the summary and the start button that completes the setup.
import { useTranslation } from 'react-i18next';
import { CircleCheck, LoaderCircle } from 'lucide-react';
import { useToast } from '../../core/toast';
import { useSetupStore } from '../useSetupStore';
import { StepActions } from './StepActions';
import { businessTypeLabels, isBusinessTypeId } from '../templates';

export function ReadyStep() {
  const { t, i18n } = useTranslation();
  const { addToast } = useToast();
  const s = useSetupStore();

  const typeKey = s.businessType ? `setup.types.${s.businessType}` : '';
  const typeName = !s.businessType
    ? '-'
    : i18n.exists(typeKey)
      ? t(typeKey)
      : isBusinessTypeId(s.businessType)
        ? businessTypeLabels[s.businessType]
        : s.businessType;

  const start = () => {
    s.completeSetup().catch((e: unknown) => {
      addToast('error', e instanceof Error ? e.message : String(e), 5000);
    });
  };

  const row = (label: string, value: string, test: string) => (
    <div
      data-testid={test}
      style={{ display: 'flex', justifyContent: 'space-between', gap: 'var(--space-3)', padding: 'var(--space-2) 0' }}
    >
      <span style={{ color: 'var(--text-secondary)' }}>{label}</span>
      <strong>{value}</strong>
    </div>
  );

  return (
    <div data-step="ready">
      <div style={{ display: 'flex', justifyContent: 'center', marginBottom: 'var(--space-4)' }}>
        <CircleCheck size={64} color="var(--color-success)" aria-hidden />
      </div>
      <h1 className="setup-title">{t('setup.ready')}</h1>
      <p className="setup-subtitle">{t('setup.readyDesc')}</p>
      <div
        style={{
          background: 'var(--bg-input)',
          border: '1px solid var(--border-primary)',
          borderRadius: 'var(--radius-lg)',
          padding: 'var(--space-3) var(--space-4)',
        }}
      >
        {row(t('setup.businessName'), s.businessName, 'summary-name')}
        {row(t('setup.businessType'), typeName, 'summary-type')}
      </div>
      <StepActions
        onBack={s.prevStep}
        backDisabled={s.isSaving}
        onNext={start}
        nextDisabled={s.isSaving}
        nextLabel={
          <>
            {s.isSaving && <LoaderCircle className="spin" size={16} aria-hidden />}
            {t('setup.startNow')}
          </>
        }
      />
    </div>
  );
}
