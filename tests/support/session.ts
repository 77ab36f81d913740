// Browser-test sessions: a real pos-serve with seeded settings and users, Chromium pages on it,
// and sign-in through the PIN screen. A Session remembers what it started so one hook can stop it.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { launchBrowser } from './browser';
import { startPosServe, type PosServe, type StartOptions } from './posServe';
import { DB, addUsers, putSettings, type SeedUser } from './sql';

/** One user per role, with plain four-digit PINs: the older stored form that sign-in still accepts. */
export const USERS = {
  admin: { name: 'مدير النظام', pin: '1111', role: 'admin' },
  manager: { name: 'مشرف', pin: '2222', role: 'manager' },
  cashier: { name: 'كاشير', pin: '3333', role: 'cashier' },
} as const;

export type Role = keyof typeof USERS;

/** What an installation past the wizard has, with the guided tour marked seen. */
export const INSTALLED: Readonly<Record<string, string>> = { setup_completed: 'true', tour_completed: 'true' };

/** The window size of the screen tests. */
export const WIDE = { width: 1366, height: 900 };

export interface Seed {
  settings?: Record<string, string>;
  users?: readonly SeedUser[];
}

export interface OpenOptions {
  viewport?: { width: number; height: number };
  /** Interface language put in local storage before the first load. */
  language?: string;
  /** Accept every alert and confirm box. */
  acceptDialogs?: boolean;
  acceptDownloads?: boolean;
  /** Opens the page in a context of its own with these permissions for the host. */
  permissions?: string[];
  /** Opens the page in a context of its own whose clock reads this time zone (e.g. 'Africa/Cairo'). */
  timezoneId?: string;
  /** Runs before the program loads (init scripts, clock, listeners). */
  prepare?: (page: Page) => Promise<unknown>;
}

/** Waits for the PIN screen, types the PIN and resolves once the main shell shows. */
export async function signIn(page: Page, pin: string): Promise<void> {
  await page.locator('.pin-login').waitFor();
  await page.keyboard.type(pin);
  await page.locator('.app-shell').waitFor();
}

/** Opens a page screen from the sidebar and waits for it. */
export async function openScreen(page: Page, pageId: string): Promise<void> {
  await page.locator(`[data-tour-id="nav-${pageId}"]`).click();
  await page.getByTestId(`${pageId}-page`).waitFor();
}

/** The page id the shell shows (empty while none is shown). */
export async function shownPage(page: Page): Promise<string> {
  return (await page.locator('.app-shell').getAttribute('data-page')) ?? '';
}

export async function waitForPage(page: Page, id: string): Promise<void> {
  await page.waitForFunction((want) => document.querySelector('.app-shell')?.getAttribute('data-page') === want, id);
}

export class Session {
  private serves: PosServe[] = [];
  private pages: (Page | BrowserContext)[] = [];
  private cleanups: (() => Promise<unknown>)[] = [];
  constructor(readonly browser: () => Browser) {}

  /** A host with its database open and the given settings and users written. */
  async start(seed: Seed = {}, options: StartOptions = {}): Promise<PosServe> {
    const s = await startPosServe(options);
    this.serves.push(s);
    await s.invoke('plugin:sql|load', { db: DB });
    await putSettings(s, seed.settings ?? {});
    await addUsers(s, seed.users ?? []);
    return s;
  }

  /** A set-up installation with one user per role unless other users are given. */
  installed(settings: Record<string, string> = {}, options: StartOptions = {}, users: readonly SeedUser[] = Object.values(USERS)): Promise<PosServe> {
    return this.start({ settings: { ...INSTALLED, ...settings }, users }, options);
  }

  /** Opens the program's address in a new page; page errors go to the test's log. */
  async open(s: PosServe, options: OpenOptions = {}): Promise<Page> {
    const pageOptions = { viewport: options.viewport ?? { width: 1280, height: 800 }, acceptDownloads: options.acceptDownloads };
    let page: Page;
    if (options.permissions || options.timezoneId) {
      const context = await this.browser().newContext({ ...pageOptions, timezoneId: options.timezoneId });
      this.pages.push(context);
      if (options.permissions) await context.grantPermissions(options.permissions, { origin: s.origin });
      page = await context.newPage();
    } else {
      page = await this.browser().newPage(pageOptions);
      this.pages.push(page);
    }
    if (options.language) await page.addInitScript((code) => localStorage.setItem('pos-language', code), options.language);
    page.on('pageerror', (e) => console.error('[page]', e.message));
    if (options.acceptDialogs) page.on('dialog', (d) => void d.accept());
    if (options.prepare) await options.prepare(page);
    await page.goto(s.url);
    return page;
  }

  /** Opens the program and signs in with a role's or a given PIN; resolves once the main shell shows. */
  async signedIn(s: PosServe, who: Role | { pin: string }, options: OpenOptions = {}): Promise<Page> {
    const page = await this.open(s, options);
    await signIn(page, typeof who === 'string' ? USERS[who].pin : who.pin);
    return page;
  }

  /** Signs in as signedIn does, then opens a page screen from the sidebar. */
  async signedInAt(s: PosServe, who: Role | { pin: string }, pageId: string, options: OpenOptions = {}): Promise<Page> {
    const page = await this.signedIn(s, who, options);
    await openScreen(page, pageId);
    return page;
  }

  /** Runs `fn` when the session closes, after its pages and hosts (the last added first); its failure is ignored. */
  onClose(fn: () => Promise<unknown>): void {
    this.cleanups.push(fn);
  }

  /** A blank page of the session's browser (for reading printed documents), closed with the others. */
  async blankPage(options: Parameters<Browser['newPage']>[0] = {}): Promise<Page> {
    const page = await this.browser().newPage(options);
    this.pages.push(page);
    return page;
  }

  /** Closes the pages opened so far and keeps the hosts running. */
  async closePages(): Promise<void> {
    for (const p of this.pages.splice(0)) await p.close().catch(() => {});
  }

  async close(): Promise<void> {
    await this.closePages();
    for (const s of this.serves.splice(0)) await s.stop();
    for (const c of this.cleanups.splice(0).reverse()) await c().catch(() => {});
  }
}

/** One browser for a test file and a Session over it, closed after each test and at the end. */
export function browserSession(): Session {
  let browser: Browser | undefined;
  const session = new Session(() => browser!);
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterEach(async () => {
    await session.close();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return session;
}

export interface FileHost {
  seed: Seed;
  options?: StartOptions;
  /** Runs on the host once it is started, before the browser: keep it, write the file's rows. */
  ready: (s: PosServe) => unknown;
  /** Runs at the end, after the browser and the host have stopped. */
  done?: () => unknown;
}

/**
 * One browser and one host for all the tests of a file: the host starts with `seed` before them,
 * the pages close after each test, and the browser and the host at the end.
 */
export function fileHostSession({ seed, options = {}, ready, done }: FileHost): Session {
  let browser: Browser | undefined;
  const session = new Session(() => browser!);
  beforeAll(async () => {
    await ready(await session.start(seed, options));
    browser = await launchBrowser();
  });
  afterEach(async () => {
    await session.closePages();
  });
  afterAll(async () => {
    await browser?.close();
    await session.close();
    await done?.();
  });
  return session;
}
