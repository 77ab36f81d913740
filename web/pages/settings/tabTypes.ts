// What the settings screen hands each of its form tabs.
import type { StoreSettings } from '../../core/storeSettings';
import type { SettingsGroup } from './saveSettingsGroup';

export interface FormTabProps {
  form: StoreSettings;
  setField: <K extends keyof StoreSettings>(key: K, value: StoreSettings[K]) => void;
  saving: boolean;
  save: (group: SettingsGroup) => void;
}

export const sectionTitleStyle = {
  fontSize: 'var(--text-lg)',
  fontWeight: 'var(--font-bold)',
  marginBottom: 'var(--space-4)',
} as const;

export const twoColumns = {
  display: 'grid',
  gridTemplateColumns: '1fr 1fr',
  gap: 'var(--space-3)',
} as const;

export const boxedPanel = {
  marginTop: 'var(--space-6)',
  padding: 'var(--space-4)',
  border: '1px solid var(--border-secondary)',
  borderRadius: 'var(--radius-lg)',
  background: 'var(--bg-elevated)',
} as const;
