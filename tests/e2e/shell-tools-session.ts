// Shared set-up of the shell-tool browser tests: a real pos-serve with seeded settings and users,
// a Chromium page, and PIN sign-in into the main shell.
import type { Browser, Page } from 'playwright-core';
import { startPosServe, type PosServe, type StartOptions } from '../support/posServe';

export const DB = 'sqlite:pos.db';

export const USERS = {
  admin: { name: 'مدير النظام', pin: '1111', role: 'admin' },
  manager: { name: 'مشرف', pin: '2222', role: 'manager' },
  cashier: { name: 'كاشير', pin: '3333', role: 'cashier' },
} as const;

export function exec(s: PosServe, query: string, values: unknown[] = []) {
  return s.invoke<{ rowsAffected: number; lastInsertId: number }>('plugin:sql|execute', { db: DB, query, values });
}

export function select<T = Record<string, unknown>>(s: PosServe, query: string, values: unknown[] = []) {
  return s.invoke<T[]>('plugin:sql|select', { db: DB, query, values });
}

export async function settingOf(s: PosServe, key: string): Promise<string | undefined> {
  return (await select<{ value: string }>(s, 'SELECT value FROM settings WHERE key = $1', [key]))[0]?.value;
}

/** Tracks what a test started, for the afterEach hook to stop. */
export class Session {
  private serves: PosServe[] = [];
  private pages: Page[] = [];
  constructor(private readonly browser: () => Browser) {}

  /** A set-up installation with one user per role; the tour is marked seen unless settings say otherwise. */
  async installed(settings: Record<string, string> = {}, options: StartOptions = {}): Promise<PosServe> {
    const s = await startPosServe(options);
    this.serves.push(s);
    await s.invoke('plugin:sql|load', { db: DB });
    for (const [k, v] of Object.entries({ setup_completed: 'true', tour_completed: 'true', ...settings }))
      await exec(s, 'INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)', [k, v]);
    for (const u of Object.values(USERS))
      await exec(s, 'INSERT INTO users (name, pin, role, is_active) VALUES ($1, $2, $3, 1)', [u.name, u.pin, u.role]);
    return s;
  }

  async open(s: PosServe, prepare?: (page: Page) => Promise<void>): Promise<Page> {
    const page = await this.browser().newPage({ viewport: { width: 1280, height: 800 } });
    this.pages.push(page);
    page.on('pageerror', (e) => console.error('[page]', e.message));
    if (prepare) await prepare(page);
    await page.goto(s.url);
    return page;
  }

  /** Opens the program and signs in with the role's PIN; resolves once the main shell shows. */
  async signedIn(s: PosServe, role: keyof typeof USERS, prepare?: (page: Page) => Promise<void>): Promise<Page> {
    const page = await this.open(s, prepare);
    await page.locator('.pin-login').waitFor();
    await page.keyboard.type(USERS[role].pin);
    await page.locator('.app-shell').waitFor();
    return page;
  }

  async close(): Promise<void> {
    for (const p of this.pages.splice(0)) await p.close().catch(() => {});
    for (const s of this.serves.splice(0)) await s.stop();
  }
}

/** The page id the shell shows (empty while none is shown). */
export async function shownPage(page: Page): Promise<string> {
  return (await page.locator('.app-shell').getAttribute('data-page')) ?? '';
}

export async function waitForPage(page: Page, id: string): Promise<void> {
  await page.waitForFunction((want) => document.querySelector('.app-shell')?.getAttribute('data-page') === want, id);
}
