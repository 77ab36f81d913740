// Panel under the store tab that runs the guided tour again from its first step.
import { setConfig } from '../../core/config';
import { useTourStore } from '../../core/tourStore';
import { boxedPanel } from './tabTypes';

export function restartTour(): void {
  void setConfig('tour_completed', '');
  useTourStore.getState().startTour();
}

export function TourPanel() {
  return (
    <div
      data-testid="tour-panel"
      style={{ ...boxedPanel, display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 'var(--space-4)' }}
    >
      <div>
        <div style={{ fontWeight: 'var(--font-bold)', fontSize: 'var(--text-md)' }}>🎓 الجولة التعريفية</div>
        <div style={{ color: 'var(--text-muted)' }}>أعد تشغيل الجولة التفاعلية لتتعرف على كل ميزات النظام</div>
      </div>
      <button type="button" className="btn btn-secondary" onClick={restartTour} data-testid="restart-tour">
        ابدأ الجولة
      </button>
    </div>
  );
}
