// The row of buttons under a step: back (where the step has one) and forward.
import { useTranslation } from 'react-i18next';
import type { ReactNode } from 'react';

export function StepActions(props: {
  onBack?: () => void;
  backDisabled?: boolean;
  onNext: () => void;
  nextDisabled?: boolean;
  /** Forward label; common.next when not given. */
  nextLabel?: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="setup-actions">
      {props.onBack && (
        <button type="button" className="btn btn-secondary btn-lg" disabled={props.backDisabled} onClick={props.onBack}>
          {t('common.back')}
        </button>
      )}
      <button type="button" className="btn btn-primary btn-lg" disabled={props.nextDisabled} onClick={props.onNext}>
        {props.nextLabel ?? t('common.next')}
      </button>
    </div>
  );
}
