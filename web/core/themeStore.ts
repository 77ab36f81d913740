// Theme store: the mode ("light", "dark" or "system"), applied to the page's root element as
// data-theme "light" or "dark", kept in the setting `theme` and in local storage `pos-theme`.
import { create } from 'zustand';
import { getConfigSync, setConfig } from './config';

export type ThemeMode = 'light' | 'dark' | 'system';

export const THEME_STORAGE_KEY = 'pos-theme';
const MODES: readonly string[] = ['light', 'dark', 'system'];
const NEXT: Record<string, ThemeMode> = { light: 'dark', dark: 'system', system: 'light' };

function isMode(value: string): value is ThemeMode {
  return MODES.includes(value);
}

function prefersDark(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return true;
  }
}

/** "system" becomes the operating system's scheme; "light" and "dark" stay. */
export function resolveTheme(mode: string): 'light' | 'dark' {
  if (mode === 'light' || mode === 'dark') return mode;
  return prefersDark() ? 'dark' : 'light';
}

export function applyTheme(mode: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.setAttribute('data-theme', resolveTheme(mode));
}

function readStoredMode(): string {
  try {
    return localStorage.getItem(THEME_STORAGE_KEY) ?? '';
  } catch {
    return '';
  }
}

interface ThemeState {
  theme: string;
  setTheme: (mode: string) => void;
  toggleTheme: () => void;
}

const initial = readStoredMode();

export const useThemeStore = create<ThemeState>((set, get) => ({
  theme: isMode(initial) ? initial : 'system',
  setTheme: (mode) => {
    applyTheme(mode);
    void setConfig('theme', mode);
    try {
      localStorage.setItem(THEME_STORAGE_KEY, mode);
    } catch {
      /* the page keeps the mode all the same */
    }
    set({ theme: mode });
  },
  toggleTheme: () => get().setTheme(NEXT[get().theme] ?? 'light'),
}));

// Drawn in the starting mode from the first frame, and following the system while "system".
applyTheme(useThemeStore.getState().theme);
try {
  window
    .matchMedia('(prefers-color-scheme: dark)')
    .addEventListener('change', () => {
      if (useThemeStore.getState().theme === 'system') applyTheme('system');
    });
} catch {
  /* no colour-scheme preference to follow */
}

/** Brings the setting `theme` into force once the settings are loaded. */
export function applyStoredTheme(): void {
  const stored = getConfigSync('theme', '');
  if (!stored) return;
  const mode = isMode(stored) ? stored : 'system';
  if (mode !== useThemeStore.getState().theme) useThemeStore.getState().setTheme(mode);
}
