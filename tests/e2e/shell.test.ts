// The application shell in Chromium against a real pos-serve: which branch the root shows, the
// pages and sidebar items by role, language and theme across reloads, and the crash screen.
import { afterEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { INSTALLED, browserSession, signIn } from '../support/session';
import { exec, select } from '../support/sql';
import { startCloud, type Cloud } from '../cloud/server.mjs';

const session = browserSession();

const ALL_PAGES = [
  'dashboard', 'sales', 'products', 'categories', 'inventory', 'invoices', 'customers', 'expenses', 'reports',
  'profit-loss', 'end-of-day', 'stock-report', 'debt-report', 'voucher-report', 'fiscal-year', 'zakat', 'users',
  'suppliers', 'shifts', 'returns', 'discounts', 'purchase-orders', 'product-analytics', 'vouchers', 'import',
  'stocktake', 'barcode-labels', 'backup', 'activity', 'settings', 'roles', 'tables', 'kitchen',
];
const ADMIN_ITEMS = [
  'dashboard', 'sales', 'products', 'categories', 'inventory', 'invoices', 'customers', 'expenses', 'vouchers',
  'reports', 'users', 'suppliers', 'shifts', 'returns', 'discounts', 'purchase-orders', 'import', 'stocktake',
  'barcode-labels', 'backup', 'activity', 'settings', 'roles',
];
const MANAGER_HIDDEN = ['users', 'discounts', 'import', 'backup', 'activity', 'settings', 'roles'];

const open = (s: PosServe, init?: () => void): Promise<Page> =>
  session.open(s, { prepare: init ? (page) => page.addInitScript(init) : undefined });

async function navItems(page: Page): Promise<string[]> {
  return page.locator('.app-sidebar .nav-item').evaluateAll((els) => els.map((e) => e.getAttribute('data-tour-id')!.slice(4)));
}

/** The page the shell shows once the permission map is in (empty while none is shown). */
async function shownPage(page: Page): Promise<string> {
  await page.waitForFunction(() => !document.querySelector('[data-testid="page-loading"]') || document.querySelector('.app-shell')?.getAttribute('data-page'));
  return (await page.locator('.app-shell').getAttribute('data-page')) ?? '';
}

/** Calls the shell's own navigation function, as the reports hub or the palette do. */
async function navigateTo(page: Page, id: string): Promise<void> {
  await page.evaluate((pageId) => {
    const aside = document.querySelector('.app-sidebar') as unknown as Record<string, unknown>;
    const key = Object.keys(aside).find((k) => k.startsWith('__reactFiber$'))!;
    let fiber = aside[key] as { memoizedProps?: { onNavigate?: (id: string) => void }; return?: unknown } | null;
    while (fiber && !fiber.memoizedProps?.onNavigate) fiber = fiber.return as typeof fiber;
    fiber!.memoizedProps!.onNavigate!(pageId);
  }, id);
}

describe('application root', () => {
  test('an empty database shows the setup wizard, right to left in Arabic', async () => {
    const s = await session.start();
    const page = await open(s);
    await page.getByTestId('setup-wizard').waitFor();
    const html = await page.evaluate(() => ({
      dir: document.documentElement.dir,
      lang: document.documentElement.lang,
      theme: document.documentElement.dataset.theme,
    }));
    expect(html.dir).toBe('rtl');
    expect(html.lang).toBe('ar');
    expect(['dark', 'light']).toContain(html.theme);
    expect(await page.locator('.pin-login').count()).toBe(0);
  });

  test.each([
    ['true', 'sign-in'],
    ['TRUE', 'wizard'],
    ['1', 'wizard'],
  ])('setup_completed = %s shows the %s', async (value, expected) => {
    const s = await session.start({ settings: { setup_completed: value } });
    const page = await open(s);
    if (expected === 'sign-in') {
      await page.locator('.pin-login').waitFor();
      expect(await page.getByTestId('setup-wizard').count()).toBe(0);
    } else {
      // Past the wizard's data check the settings are loaded and the root has decided.
      await page.locator('[data-testid="setup-wizard"]:not([data-phase="checking"])').waitFor();
      expect(await page.locator('.pin-login').count()).toBe(0);
    }
  });

  test('signing out and in as another role starts a fresh shell on that role’s start page', async () => {
    const s = await session.installed();
    const page = await open(s);
    await signIn(page, '1111');
    expect(await shownPage(page)).toBe('dashboard');
    await page.getByTitle('تسجيل الخروج').click();
    await signIn(page, '3333');
    expect(await shownPage(page)).toBe('sales');
  });
});

describe('service channel', () => {
  let cloud: Cloud | undefined;
  afterEach(async () => {
    await cloud?.close();
    cloud = undefined;
  });

  test('with an account key the root connects before sign-in; otp_generated signs the user out into code mode', async () => {
    cloud = await startCloud();
    const s = await session.installed({ api_url: `http://localhost:${cloud.port}`, license_key: 'SHOP-KEY' });
    const page = await open(s);
    await page.locator('.pin-login').waitFor();
    await expect.poll(() => cloud!.wsClients).toBe(1);
    await signIn(page, '1111');
    cloud.wsSend({ type: 'otp_generated' });
    await page.locator('.pin-login').waitFor();
    expect(await page.locator('.app-shell').count()).toBe(0);
    await page.getByText('أدخل كود OTP').first().waitFor();
  });

  test('without an account key no channel is opened', async () => {
    cloud = await startCloud();
    const s = await session.installed({ api_url: `http://localhost:${cloud.port}` });
    const page = await open(s);
    await signIn(page, '1111');
    await shownPage(page);
    expect(cloud.wsClients).toBe(0);
  });
});

describe('main shell and sidebar', () => {
  test.each([
    ['cashier', '3333', 'sales', ['sales', 'products', 'invoices', 'returns']],
    ['manager', '2222', 'dashboard', ADMIN_ITEMS.filter((id) => !MANAGER_HIDDEN.includes(id))],
    ['admin', '1111', 'dashboard', ADMIN_ITEMS],
  ])('a %s lands on its start page with the default items', async (role, pin, start, items) => {
    const s = await session.installed();
    const page = await open(s);
    await signIn(page, pin);
    expect(await shownPage(page)).toBe(start);
    expect(await navItems(page)).toEqual(items);
    expect(await page.getByTestId('sidebar-user').textContent()).toContain(role);
    const active = await page.locator('.nav-item.active').getAttribute('data-tour-id');
    expect(active).toBe(`nav-${start}`);
  });

  test('every page opens for an administrator without the crash screen; report pages light reports', async () => {
    const s = await session.installed({ business_type: 'cafe' });
    const page = await open(s);
    await signIn(page, '1111');
    expect(await navItems(page)).toEqual([...ADMIN_ITEMS, 'tables', 'kitchen']);
    for (const id of ALL_PAGES) {
      await navigateTo(page, id);
      await page.waitForFunction(
        (pid) =>
          document.querySelector('.app-shell')?.getAttribute('data-page') === pid &&
          !document.querySelector('[data-testid="page-loading"]'),
        id,
      );
      expect(await page.getByTestId('crash-screen').count(), id).toBe(0);
      const lit = await page.locator('.app-sidebar .nav-item.active').getAttribute('data-tour-id');
      const reportPage = ['stock-report', 'debt-report', 'voucher-report', 'fiscal-year', 'zakat', 'profit-loss',
        'end-of-day', 'product-analytics'].includes(id);
      expect(lit, id).toBe(`nav-${reportPage ? 'reports' : id}`);
    }
  });

  test('a page the role may not open never mounts, and the role is moved to its first page', async () => {
    const perms = JSON.stringify({ manager: { dashboard: false } });
    const s = await session.installed({ role_permissions: perms });
    const page = await open(s, () => {
      const seen: string[] = [];
      (window as unknown as { __shownPages: string[] }).__shownPages = seen;
      new MutationObserver(() => {
        const p = document.querySelector('.app-shell')?.getAttribute('data-page');
        if (p && seen[seen.length - 1] !== p) seen.push(p);
        if (document.querySelector('[data-testid="coming-soon"][data-page="dashboard"]')) seen.push('MOUNTED dashboard');
      }).observe(document, { subtree: true, childList: true, attributes: true });
    });
    await signIn(page, '2222');
    expect(await shownPage(page)).toBe('sales');
    // Asking for a page the role may not open lands on its first page.
    await navigateTo(page, 'settings');
    await page.waitForFunction(() => document.querySelector('.app-shell')?.getAttribute('data-page') === 'sales');
    const seen = await page.evaluate(() => (window as unknown as { __shownPages: string[] }).__shownPages);
    expect(seen).not.toContain('dashboard');
    expect(seen).not.toContain('settings');
    expect(seen).not.toContain('MOUNTED dashboard');
    expect(await navItems(page)).not.toContain('dashboard');
  });

  test('a role with nothing allowed sees no page and a sidebar without items', async () => {
    const none = Object.fromEntries(ALL_PAGES.map((id) => [id, false]));
    const s = await session.installed({ role_permissions: JSON.stringify({ cashier: none }) });
    const page = await open(s);
    await signIn(page, '3333');
    await page.getByTestId('no-page-allowed').waitFor();
    expect(await navItems(page)).toEqual([]);
    expect(await page.locator('.nav-section-title').count()).toBe(3);
  });

  test('text from data is shown as text, never as markup', async () => {
    const s = await session.start({
      settings: INSTALLED,
      users: [{ name: '<img src=x onerror="window.__injected=1"><b>مدير</b>', pin: '4444', role: 'admin' }],
    });
    const page = await open(s);
    await signIn(page, '4444');
    const user = page.getByTestId('sidebar-user');
    expect(await user.textContent()).toContain('<img src=x onerror="window.__injected=1"><b>مدير</b>');
    expect(await user.locator('img, b').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __injected?: number }).__injected)).toBeUndefined();
  });

  test('collapsing leaves only the logo, the item icons and the bottom bar', async () => {
    const s = await session.installed();
    const page = await open(s);
    await signIn(page, '1111');
    await page.getByTestId('sidebar-collapse').click();
    expect(await page.locator('.app-sidebar.collapsed').count()).toBe(1);
    expect(await page.locator('.nav-section-title').count()).toBe(0);
    expect(await page.getByTestId('sidebar-user').count()).toBe(0);
    expect(await page.getByTestId('sidebar-cloud').count()).toBe(0);
    expect(await page.locator('.app-sidebar h1').count()).toBe(0);
    expect(await page.locator('.nav-item span').count()).toBe(0);
    expect(await page.locator('.nav-item svg').count()).toBe(ADMIN_ITEMS.length);
  });
});

describe('language and theme', () => {
  test('Arabic/dark by default; English and light survive a reload', async () => {
    const s = await session.installed({ theme: 'dark' });
    const page = await open(s);
    await signIn(page, '1111');
    const attrs = () =>
      page.evaluate(() => ({
        dir: document.documentElement.dir,
        lang: document.documentElement.lang,
        theme: document.documentElement.dataset.theme,
      }));
    expect(await attrs()).toEqual({ dir: 'rtl', lang: 'ar', theme: 'dark' });
    expect(await page.locator('[data-tour-id="nav-dashboard"]').textContent()).toBe('لوحة التحكم');
    await screenshot(page, 'shell-ar-dark');

    // The sidebar's theme button steps dark → system → light.
    await page.getByTitle('داكن').click();
    await page.getByTitle('تلقائي').click();
    await page.getByTitle('فاتح').waitFor();
    // English as the settings screen would choose it: setting and local storage.
    await exec(s, "INSERT OR REPLACE INTO settings (key, value) VALUES ('language', 'en')");
    await page.reload();
    await signIn(page, '1111');
    expect(await attrs()).toEqual({ dir: 'ltr', lang: 'en', theme: 'light' });
    expect(await page.locator('[data-tour-id="nav-dashboard"]').textContent()).toBe('Dashboard');
    expect(await page.evaluate(() => [localStorage.getItem('pos-language'), localStorage.getItem('pos-theme')])).toEqual(['en', 'light']);
    const rows = await select<{ key: string; value: string }>(s, "SELECT key, value FROM settings WHERE key IN ('language', 'theme') ORDER BY key");
    expect(rows).toEqual([{ key: 'language', value: 'en' }, { key: 'theme', value: 'light' }]);
    // Toasts and the content area follow the direction: the stack sits at the bottom left.
    const stack = await page.getByTestId('toast-stack').boundingBox();
    expect(stack!.x).toBeLessThan(100);
    await screenshot(page, 'shell-en-light');

    // The local copy alone carries the language into the next start.
    await exec(s, "DELETE FROM settings WHERE key = 'language'");
    await page.reload();
    await page.locator('.pin-login').waitFor();
    expect((await attrs()).dir).toBe('ltr');
  });
});

describe('crash screen', () => {
  test('a page that fails to load shows the crash screen, keeps 20 records, and retry recovers', async () => {
    const s = await session.installed();
    const page = await open(s);
    // Twenty older crashes already in the log.
    await page.evaluate(() =>
      localStorage.setItem(
        'pos_crash_log',
        JSON.stringify(Array.from({ length: 20 }, (_, i) => ({ timestamp: new Date(i).toISOString(), message: `old ${i}` }))),
      ),
    );
    await signIn(page, '1111');
    await shownPage(page);
    await page.route('**/assets/*Page-*.js', (route) => route.abort());
    await navigateTo(page, 'users');
    await page.getByTestId('crash-screen').waitFor();
    expect(await page.getByText('حدث خطأ غير متوقع').isVisible()).toBe(true);
    expect(await page.getByTestId('crash-screen').getAttribute('dir')).toBe('rtl');
    expect(await page.locator('.app-shell').count()).toBe(0);
    const log = await page.evaluate(() => JSON.parse(localStorage.getItem('pos_crash_log')!));
    expect(log).toHaveLength(20);
    expect(log[0].message).toBe('old 1');
    expect(typeof log[19].message).toBe('string');
    expect(log[19].stack?.length ?? 0).toBeLessThanOrEqual(500);
    expect(log[19].componentStack?.length ?? 0).toBeLessThanOrEqual(300);

    // Retry mounts a fresh shell for the same user; the file is fetched again.
    await page.unroute('**/assets/*Page-*.js');
    await page.getByRole('button', { name: 'حاول مرة أخرى' }).click();
    await page.locator('.app-shell').waitFor();
    expect(await page.getByTestId('crash-screen').count()).toBe(0);
    expect(await shownPage(page)).toBe('dashboard');
  });

  test('a log that is not JSON stays untouched and the crash screen still shows', async () => {
    const s = await session.installed();
    const page = await open(s);
    await page.evaluate(() => localStorage.setItem('pos_crash_log', 'not json'));
    await signIn(page, '1111');
    await shownPage(page);
    await page.route('**/assets/*Page-*.js', (route) => route.abort());
    await navigateTo(page, 'users');
    await page.getByTestId('crash-screen').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('pos_crash_log'))).toBe('not json');
  });
});
