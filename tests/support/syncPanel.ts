// The devices panel of the settings screen's connection tab, as the device-sync tests drive it.
import type { Page } from 'playwright-core';
import type { PosServe } from './posServe';
import { WIDE, openScreen, type Role, type Session } from './session';

export const SYNC_DONE = '✅ تمت المزامنة بنجاح';

export const toast = (page: Page, text: string) => page.locator('[data-testid="toast-stack"] .toast').filter({ hasText: text });

/** Signs in (as the administrator unless told) and opens the connection tab of the settings screen. */
export async function openSyncPanel(session: Session, s: PosServe, who: Role | { pin: string } = 'admin'): Promise<Page> {
  const page = await session.signedIn(s, who, { viewport: WIDE });
  await showSyncPanel(page);
  return page;
}

/** Opens the connection tab of the settings screen on a signed-in page. */
export async function showSyncPanel(page: Page): Promise<void> {
  await openScreen(page, 'settings');
  await page.getByTestId('settings-tab-connection').click();
  await page.getByTestId('sync-panel').waitFor();
}

/** Turns sync on from the panel with the device's name and role. */
export async function turnSyncOn(page: Page, name: string, mode: 'primary' | 'secondary'): Promise<void> {
  await page.getByTestId('sync-name-input').fill(name);
  await page.getByTestId('sync-mode-input').selectOption(mode);
  await page.getByTestId('sync-turn-on').click();
  await toast(page, '✅ تم تفعيل المزامنة على هذا الجهاز').waitFor();
}

/** Presses "sync now" and waits for the outcome's toast (an earlier one of the same text gone first). */
export async function syncNow(page: Page, outcome = SYNC_DONE): Promise<void> {
  await toast(page, outcome).first().waitFor({ state: 'detached' }).catch(() => {});
  await page.getByTestId('sync-now').click();
  await toast(page, outcome).first().waitFor();
}

/** The panel's lines of set-aside changes: [reason code, '1' when set aside by design, text]. */
export function reasonLines(page: Page): Promise<(string | null)[][]> {
  return page
    .getByTestId('sync-set-aside-reason')
    .evaluateAll((lines) => lines.map((l) => [l.getAttribute('data-reason'), l.getAttribute('data-by-design'), l.textContent]));
}
