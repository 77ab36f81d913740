// What the program draws with, offline: its fonts come from its own files (no request leaves the
// program), and the emoji of its screens draw as colour pictures, not as empty boxes.
import { describe, expect, test } from 'vitest';
import { colourPixels } from '../support/browser';
import { defaultApiUrl } from '../../web/core/config';
import { USERS, WIDE, browserSession, openScreen, signIn } from '../support/session';

const session = browserSession();

describe('fonts', () => {
  test('the Arabic and Latin fonts load from the program itself; no request goes anywhere else', async () => {
    const s = await session.installed();
    const requested: string[] = [];
    const page = await session.open(s, { viewport: WIDE, prepare: async (p) => p.on('request', (r) => requested.push(r.url())) });
    await signIn(page, USERS.admin.pin);
    await page.locator('.stat-value').first().waitFor();
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...new Set([...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')))].sort();
    });
    // Arabic text in Cairo, figures in Rubik: both drawn from the program's own font files.
    expect(loaded).toEqual(expect.arrayContaining(['Cairo Variable', 'Rubik Variable']));
    // The cloud service's update check may go out (its address is a setting); nothing else may.
    const outside = requested.filter(
      (url) => !url.startsWith(s.origin) && !url.startsWith(`${defaultApiUrl}/`) && !/^(data|blob):/.test(url),
    );
    expect(outside).toEqual([]);
    expect(requested.some((url) => /\/assets\/cairo-arabic-wght-normal-[\w-]+\.woff2$/.test(url))).toBe(true);
  });
});

describe('emoji', () => {
  test('language flags, the alerts heading and the Hijri date draw their emoji in colour', async () => {
    const s = await session.installed();
    const page = await session.signedInAt(s, 'admin', 'settings', { viewport: WIDE });
    const blank = await session.blankPage();
    await page.getByTestId('settings-tab-appearance').click();
    const shown = async (locator: ReturnType<typeof page.locator>) => colourPixels(blank, await locator.screenshot());
    for (const code of ['ar', 'en']) {
      const flag = page.getByTestId(`language-${code}`).locator('span').first();
      expect(await shown(flag), `flag ${code}`).toBeGreaterThan(20);
    }
    await page.getByTestId('smart-alerts').locator('button').first().click();
    const bell = page.locator('.smart-alerts-title');
    expect(await bell.textContent()).toMatch(/^🔔 /);
    // The heading's text is grey on grey: what colour it has is the bell's.
    expect(await shown(bell), 'alerts heading').toBeGreaterThan(20);
    await openScreen(page, 'dashboard');
    const date = page.getByTestId('dashboard-page').getByText(/^🕌 /);
    expect(await shown(date), 'Hijri date').toBeGreaterThan(20);
  });
});
