// Step 2: what works without a connection and what needs one.
import { useSetupStore } from '../useSetupStore';
import { StepActions } from './StepActions';
import { offlineFeatures, onlineFeatures } from '../wizardData';

function FeatureColumn({ title, items, colour }: { title: string; items: string[]; colour: string }) {
  return (
    <div
      style={{
        flex: 1,
        background: 'var(--bg-input)',
        border: '1px solid var(--border-primary)',
        borderRadius: 'var(--radius-lg)',
        padding: 'var(--space-4)',
      }}
    >
      <h3 style={{ fontSize: 'var(--text-base)', marginBottom: 'var(--space-3)', color: colour }}>{title}</h3>
      <ul style={{ listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: 'var(--space-2)' }}>
        {items.map((item) => (
          <li key={item} style={{ fontSize: 'var(--text-sm)', color: 'var(--text-secondary)' }}>
            {item}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function OfflineInfoStep() {
  const nextStep = useSetupStore((s) => s.nextStep);
  return (
    <div data-step="offline">
      <h1 className="setup-title">📶 النظام يعمل بدون إنترنت!</h1>
      <p className="setup-subtitle">البرنامج مصمم للعمل أوفلاين بالكامل. بياناتك محفوظة على جهازك مباشرة.</p>
      <div style={{ display: 'flex', gap: 'var(--space-3)' }}>
        <FeatureColumn title="يعمل بدون إنترنت ✅" items={offlineFeatures} colour="var(--color-success)" />
        <FeatureColumn title="يحتاج إنترنت 📶" items={onlineFeatures} colour="var(--color-info)" />
      </div>
      <StepActions onNext={nextStep} nextLabel="فهمت — التالي ←" />
    </div>
  );
}
