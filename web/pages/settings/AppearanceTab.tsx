// Appearance tab: theme and language, each applied and stored at the press.
import type { CSSProperties, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Monitor, Moon, Sun } from 'lucide-react';
import { changeLanguage } from '../../core/i18n';
import { useThemeStore } from '../../core/themeStore';
import { sectionTitleStyle } from './tabTypes';

const choiceStyle = (selected: boolean): CSSProperties => ({
  position: 'relative',
  flex: 1,
  borderRadius: 'var(--radius-lg)',
  border: `2px solid ${selected ? 'var(--accent-primary)' : 'var(--border-primary)'}`,
  background: selected ? 'var(--accent-primary-light)' : 'var(--bg-input)',
  color: 'var(--text-primary)',
  cursor: 'pointer',
});

const groupLabel = { fontWeight: 'var(--font-semibold)', marginBottom: 'var(--space-2)' } as const;
const row = { display: 'flex', gap: 'var(--space-3)' } as const;

interface ThemeChoice {
  id: string;
  icon: ReactNode;
  label: string;
  swatch: string;
}

export function AppearanceTab() {
  const { t, i18n } = useTranslation();
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  const themes: ThemeChoice[] = [
    { id: 'system', icon: <Monitor size={20} />, label: 'تلقائي', swatch: 'linear-gradient(135deg, #0c1310 0 50%, #f5f8f6 50% 100%)' },
    { id: 'light', icon: <Sun size={20} />, label: t('settings.light'), swatch: '#f5f8f6' },
    { id: 'dark', icon: <Moon size={20} />, label: t('settings.dark'), swatch: '#0c1310' },
  ];
  const languages = [
    { code: 'ar', flag: '🇪🇬', label: 'العربية' },
    { code: 'en', flag: '🇺🇸', label: 'English' },
  ];
  return (
    <section data-testid="settings-section-appearance">
      <h3 style={{ ...sectionTitleStyle, marginBottom: 'var(--space-6)' }}>{t('settings.appearance')}</h3>
      <div style={{ marginBottom: 'var(--space-6)' }}>
        <div style={groupLabel}>{t('settings.theme')}</div>
        <div style={row}>
          {themes.map((c) => {
            const selected = theme === c.id;
            return (
              <button
                key={c.id}
                type="button"
                data-testid={`theme-${c.id}`}
                aria-pressed={selected}
                onClick={() => setTheme(c.id)}
                style={{
                  ...choiceStyle(selected),
                  padding: 'var(--space-4)',
                  display: 'flex',
                  flexDirection: 'column',
                  alignItems: 'center',
                  gap: 'var(--space-2)',
                }}
              >
                {selected && (
                  <span
                    style={{
                      position: 'absolute',
                      top: 8,
                      insetInlineEnd: 8,
                      width: 20,
                      height: 20,
                      borderRadius: '50%',
                      background: 'var(--accent-primary)',
                      display: 'flex',
                      alignItems: 'center',
                      justifyContent: 'center',
                    }}
                  >
                    <Check size={12} color="#fff" />
                  </span>
                )}
                <span
                  style={{
                    width: 60,
                    height: 40,
                    borderRadius: 'var(--radius-md)',
                    border: '1px solid var(--border-primary)',
                    background: c.swatch,
                  }}
                />
                {c.icon}
                <span>{c.label}</span>
              </button>
            );
          })}
        </div>
      </div>
      <div>
        <div style={groupLabel}>{t('settings.language')}</div>
        <div style={row}>
          {languages.map((l) => {
            const selected = i18n.language === l.code;
            return (
              <button
                key={l.code}
                type="button"
                data-testid={`language-${l.code}`}
                aria-pressed={selected}
                onClick={() => void changeLanguage(l.code)}
                style={{
                  ...choiceStyle(selected),
                  padding: 'var(--space-3)',
                  display: 'flex',
                  alignItems: 'center',
                  gap: 'var(--space-2)',
                }}
              >
                <span style={{ fontSize: 'var(--text-xl)' }}>{l.flag}</span>
                <span style={{ fontWeight: 'var(--font-semibold)' }}>{l.label}</span>
                {selected && <Check size={16} color="var(--accent-primary)" style={{ marginInlineStart: 'auto' }} />}
              </button>
            );
          })}
        </div>
      </div>
    </section>
  );
}
