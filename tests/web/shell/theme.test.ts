// @vitest-environment jsdom
// Theme store: starting mode, the stored setting winning after the load, the toggle cycle and
// following the operating system while the mode is "system".
import { describe, expect, test, vi } from 'vitest';

vi.mock('../../../web/core/config', () => {
  const cache: Record<string, string> = {};
  return {
    getConfigSync: (k: string, f = '') => cache[k] ?? f,
    setConfig: vi.fn(async (k: string, v: string) => {
      cache[k] = v;
      return true;
    }),
    __cache: cache,
  };
});

let systemDark = false;
const schemeListeners: (() => void)[] = [];
window.matchMedia = ((query: string) => ({
  get matches() {
    return query.includes('dark') && systemDark;
  },
  addEventListener: (_: string, cb: () => void) => schemeListeners.push(cb),
})) as unknown as typeof window.matchMedia;

async function freshStore(opts: { local?: string; setting?: string; dark?: boolean } = {}) {
  vi.resetModules();
  localStorage.clear();
  schemeListeners.length = 0;
  systemDark = opts.dark ?? false;
  document.documentElement.setAttribute('data-theme', 'dark');
  if (opts.local !== undefined) localStorage.setItem('pos-theme', opts.local);
  const config = (await import('../../../web/core/config')) as unknown as {
    __cache: Record<string, string>;
    setConfig: ReturnType<typeof vi.fn>;
  };
  for (const k of Object.keys(config.__cache)) delete config.__cache[k];
  config.setConfig.mockClear();
  const mod = await import('../../../web/core/themeStore');
  if (opts.setting !== undefined) config.__cache.theme = opts.setting;
  return { mod, config };
}

const dataTheme = () => document.documentElement.getAttribute('data-theme');

describe('theme store', () => {
  test.each([
    // local, setting, system dark, first frame, after the load, stored afterwards
    ['dark', 'light', false, 'dark', 'light', 'light'],
    ['dark', '', false, 'dark', 'dark', 'dark'],
    ['', '', true, 'dark', 'dark', null],
    ['', 'light', true, 'dark', 'light', 'light'],
    ['light', 'purple', true, 'light', 'dark', 'system'],
    ['purple', '', false, 'light', 'light', 'purple'],
  ])('local %j, setting %j, system dark %s: %s then %s', async (local, setting, dark, first, after, stored) => {
    const { mod, config } = await freshStore({ local: local || undefined, setting, dark });
    expect(dataTheme()).toBe(first);
    mod.applyStoredTheme();
    expect(dataTheme()).toBe(after);
    expect(localStorage.getItem('pos-theme')).toBe(stored);
    if (setting === '') expect(config.setConfig).not.toHaveBeenCalled();
  });

  test('three presses pass through dark and system back to light, each writing both copies', async () => {
    const { mod, config } = await freshStore({ local: 'light', dark: true });
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      mod.useThemeStore.getState().toggleTheme();
      seen.push(`${mod.useThemeStore.getState().theme}:${dataTheme()}:${localStorage.getItem('pos-theme')}`);
    }
    expect(seen).toEqual(['dark:dark:dark', 'system:dark:system', 'light:light:light']);
    expect(config.setConfig.mock.calls).toEqual([['theme', 'dark'], ['theme', 'system'], ['theme', 'light']]);
  });

  test('the page follows the system only while the mode is "system"', async () => {
    const { mod } = await freshStore({ local: 'system', dark: false });
    expect(dataTheme()).toBe('light');
    systemDark = true;
    schemeListeners.forEach((cb) => cb());
    expect(dataTheme()).toBe('dark');
    mod.useThemeStore.getState().setTheme('light');
    systemDark = false;
    schemeListeners.forEach((cb) => cb());
    systemDark = true;
    schemeListeners.forEach((cb) => cb());
    expect(dataTheme()).toBe('light');
  });
});
