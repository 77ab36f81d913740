// First-run wizard: checks for earlier data, then leads through the six setup steps.
import { useEffect, useState, type ComponentType } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { getConfigSync } from '../core/config';
import { useSetupStore } from './useSetupStore';
import { checkEarlierData, type EarlierDataSummary } from './earlierData';
import { EarlierDataScreen } from './EarlierDataScreen';
import { LanguageStep } from './steps/LanguageStep';
import { OfflineInfoStep } from './steps/OfflineInfoStep';
import { BusinessInfoStep } from './steps/BusinessInfoStep';
import { BusinessTypeStep } from './steps/BusinessTypeStep';
import { AdminAccountStep } from './steps/AdminAccountStep';
import { ReadyStep } from './steps/ReadyStep';

const steps: { key: string; screen: ComponentType }[] = [
  { key: 'lang', screen: LanguageStep },
  { key: 'offline', screen: OfflineInfoStep },
  { key: 'info', screen: BusinessInfoStep },
  { key: 'type', screen: BusinessTypeStep },
  { key: 'admin', screen: AdminAccountStep },
  { key: 'ready', screen: ReadyStep },
];

type Phase = 'checking' | 'earlier' | 'steps';

function StepIndicator({ current }: { current: number }) {
  return (
    <div className="setup-step-indicator" aria-hidden>
      {steps.map((s, i) => (
        <div
          key={s.key}
          className={`setup-step-dot${i === current ? ' active' : i < current ? ' completed' : ''}`}
        />
      ))}
    </div>
  );
}

export function SetupWizard() {
  const [phase, setPhase] = useState<Phase>('checking');
  const [summary, setSummary] = useState<EarlierDataSummary | null>(null);
  const currentStep = useSetupStore((s) => s.currentStep);

  useEffect(() => {
    let shown = true;
    void checkEarlierData().then((found) => {
      if (!shown) return;
      // The settings have loaded by now; a language chosen earlier is the one shown as chosen.
      const language = getConfigSync('language', '');
      if (language) useSetupStore.getState().setLanguage(language);
      setSummary(found);
      setPhase(found ? 'earlier' : 'steps');
    });
    return () => {
      shown = false;
    };
  }, []);

  const Step = steps[currentStep]?.screen ?? LanguageStep;

  return (
    // Clipped, not hidden: focusing a field must not scroll the background circles into view.
    <div className="setup-wizard" data-testid="setup-wizard" data-phase={phase} style={{ overflow: 'clip' }}>
      {/* A card taller than the window scrolls inside this box instead of being cut off at the top. */}
      <div
        style={{
          position: 'relative',
          zIndex: 1,
          width: '100%',
          height: '100%',
          overflowY: 'auto',
          overflowX: 'hidden',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          padding: 'var(--space-4)',
          boxSizing: 'border-box',
        }}
      >
        <div className="setup-card" style={{ margin: 'auto 0', flexShrink: 0 }}>
          {phase === 'checking' && (
            <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 'var(--space-4)', padding: 'var(--space-8) 0' }}>
              <div
                className="skeleton-pulse"
                style={{ width: 64, height: 64, borderRadius: 'var(--radius-full)', background: 'var(--bg-elevated)' }}
              />
              <p style={{ color: 'var(--text-secondary)' }}>جاري فحص البيانات...</p>
            </div>
          )}
          {phase === 'earlier' && summary && <EarlierDataScreen summary={summary} />}
          {phase === 'steps' && (
            <>
              <StepIndicator current={currentStep} />
              <AnimatePresence mode="wait" initial={false}>
                <motion.div
                  key={currentStep}
                  data-current-step={steps[currentStep]?.key}
                  initial={{ opacity: 0, x: 60 }}
                  animate={{ opacity: 1, x: 0 }}
                  exit={{ opacity: 0, x: -60 }}
                  transition={{ duration: 0.25, ease: 'easeOut' }}
                >
                  <Step />
                </motion.div>
              </AnimatePresence>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
