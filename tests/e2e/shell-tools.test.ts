// Shell tools in Chromium against a real pos-serve: global keys that act inside text fields,
// the command palette, the calculator, the smart-alerts bell and the guided tour.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot } from '../support/browser';
import { WIDE, browserSession, shownPage, waitForPage } from '../support/session';
import { exec, settingOf } from '../support/sql';

const session = browserSession();

/** A text field outside the page screens, focused, so each key press starts inside it. */
async function focusField(page: Page): Promise<void> {
  await page.evaluate(() => {
    let field = document.getElementById('probe-field') as HTMLInputElement | null;
    if (!field) {
      field = document.createElement('input');
      field.id = 'probe-field';
      field.style.cssText = 'position:fixed;bottom:4px;left:4px;z-index:1';
      document.body.append(field);
    }
    field.focus();
  });
}

const fieldValue = (page: Page) => page.locator('#probe-field').inputValue();

describe('global keys inside a text field', () => {
  test('F1 and Shift+? toggle the shortcut help without typing; Escape and a backdrop click close it', async () => {
    const s = await session.installed();
    const page = await session.signedIn(s, 'admin');
    const help = page.getByTestId('shortcuts-help');

    await focusField(page);
    await page.keyboard.press('F1');
    await help.waitFor();
    expect(await help.locator('.shortcut-row').count()).toBe(14);
    await screenshot(page, 'shell-tools-shortcuts');
    await page.keyboard.press('F1');
    await help.waitFor({ state: 'detached' });

    await focusField(page);
    await page.keyboard.press('Shift+Slash');
    await help.waitFor();
    expect(await fieldValue(page)).toBe('');
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });

    await page.keyboard.press('F1');
    await help.locator('.card').click(); // inside the card: stays
    expect(await help.isVisible()).toBe(true);
    await help.click({ position: { x: 5, y: 5 } });
    await help.waitFor({ state: 'detached' });
  });

  test('Alt+1..7 switch pages from a text field; Alt+8 and Alt with a letter do nothing', async () => {
    const s = await session.installed();
    const page = await session.signedIn(s, 'admin');
    await waitForPage(page, 'dashboard');
    const targets = ['dashboard', 'sales', 'products', 'inventory', 'reports', 'customers', 'settings'];
    for (const [i, id] of [...targets.entries()].reverse()) {
      await focusField(page);
      await page.keyboard.press(`Alt+Digit${i + 1}`);
      await waitForPage(page, id);
    }
    expect(await shownPage(page)).toBe('dashboard');
    // Every page the shell shows from here on is recorded, so a key that switched pages cannot
    // hide behind a later one.
    await page.evaluate(() => {
      const shell = document.querySelector('.app-shell')!;
      const seen: string[] = [];
      (window as unknown as { seenPages: string[] }).seenPages = seen;
      new MutationObserver(() => {
        const id = shell.getAttribute('data-page') ?? '';
        if (seen[seen.length - 1] !== id) seen.push(id);
      }).observe(shell, { attributes: true, attributeFilter: ['data-page'] });
    });
    for (const key of ['Alt+Digit8', 'Alt+Digit0', 'Alt+KeyA']) {
      await focusField(page);
      await page.keyboard.press(key);
      expect(await shownPage(page)).toBe('dashboard');
      expect(await fieldValue(page)).toBe('');
    }
    // Keys are handled in order: once the later key has acted, the earlier ones were handled too.
    await page.keyboard.press('Alt+Digit3');
    await waitForPage(page, 'products');
    expect(await page.evaluate(() => (window as unknown as { seenPages: string[] }).seenPages)).toEqual(['products']);
  });

  test('a cashier asking for a page the role may not open lands on its first page', async () => {
    const s = await session.installed();
    const page = await session.signedIn(s, 'cashier');
    await waitForPage(page, 'sales');
    await page.keyboard.press('Alt+Digit3');
    await waitForPage(page, 'products');
    await page.keyboard.press('Alt+Digit7');
    await waitForPage(page, 'sales');
  });
});

describe('command palette', () => {
  test('Ctrl+K from a text field opens it, takes the focus, filters, and Enter runs the first entry', async () => {
    const s = await session.installed();
    const page = await session.signedIn(s, 'admin');
    const palette = page.getByTestId('command-palette');
    const rows = () => palette.locator('[data-command]').evaluateAll((els) => els.map((e) => e.getAttribute('data-command')));

    await focusField(page);
    await page.keyboard.press('Control+Shift+KeyK');
    await focusField(page);
    await page.keyboard.press('Control+KeyK');
    await palette.waitFor();
    expect(await rows()).toHaveLength(17);
    await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'ابحث عن صفحة أو إجراء...');
    await page.keyboard.type('report');
    expect(await rows()).toEqual(['reports', 'stock-report', 'debt-report']);
    expect(await fieldValue(page)).toBe('');
    await screenshot(page, 'shell-tools-palette');
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await waitForPage(page, 'reports');

    await page.keyboard.press('Control+KeyK');
    await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'ابحث عن صفحة أو إجراء...');
    await page.keyboard.type('zzz');
    await palette.getByText('لا توجد نتائج').waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    expect(await palette.isVisible()).toBe(true);
    expect(await shownPage(page)).toBe('reports');
    await page.keyboard.press('Control+KeyK');
    await palette.waitFor({ state: 'detached' });

    // Arrow keys run over the whole filtered list, pages first.
    await page.keyboard.press('Control+KeyK');
    await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'ابحث عن صفحة أو إجراء...');
    await page.keyboard.type('ex');
    expect(await rows()).toEqual(['expenses', 'add-expense']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await palette.locator('[data-selected="true"]').getAttribute('data-command')).toBe('add-expense');
    await page.keyboard.press('Enter');
    await waitForPage(page, 'expenses');
  });
});

describe('quick calculator', () => {
  test('F8 from a text field opens it; clicks compute; an outside click closes; values stay', async () => {
    const s = await session.installed();
    const page = await session.signedIn(s, 'admin');
    const popover = page.locator('.calc-popover');
    const click = async (...keys: string[]) => {
      for (const k of keys) await popover.locator(`button[data-key="${k}"]`).click();
    };

    await focusField(page);
    await page.keyboard.press('F8');
    await popover.waitFor();
    expect(await fieldValue(page)).toBe('');
    await click('7', '/', '2');
    expect(await popover.locator('.calc-pending').innerText()).toBe('7/');
    await click('=');
    expect(await popover.locator('.calc-display').innerText()).toBe('3.5');
    expect(await popover.locator('.calc-pending').count()).toBe(0);
    await click('C', '1', '/', '3', '=');
    expect(await popover.locator('.calc-display').innerText()).toBe('0.33333333');
    await screenshot(page, 'shell-tools-calculator');

    await page.mouse.click(600, 500);
    await popover.waitFor({ state: 'detached' });
    await page.getByTitle('آلة حاسبة (F8)').click();
    expect(await popover.locator('.calc-display').innerText()).toBe('0.33333333');
    await page.keyboard.press('F8');
    await popover.waitFor({ state: 'detached' });
    // Escape closes it too, from a text field as well.
    await focusField(page);
    await page.keyboard.press('F8');
    await popover.waitFor();
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
  });
});

describe('smart alerts', () => {
  test('more than nine alerts read "9+"; clearing all hides them until new ids come', async () => {
    const s = await session.installed();
    for (let i = 1; i <= 10; i++)
      await exec(s, 'INSERT INTO products (name_ar, sell_price, stock_qty) VALUES ($1, 5, 1)', [`صنف ${i}`]);
    const page = await session.signedIn(s, 'cashier');
    const bell = page.getByTestId('smart-alerts');
    const badge = bell.locator('.smart-alerts-badge');
    await page.waitForFunction(() => document.querySelector('.smart-alerts-badge')?.textContent === '9+');

    await bell.getByRole('button', { name: 'التنبيهات' }).click();
    const panel = bell.locator('.smart-alerts-panel');
    expect(await panel.locator('.smart-alerts-title').innerText()).toBe('🔔 التنبيهات الذكية (15)');
    await panel.getByText('🟡 10 تحذير').waitFor();
    await panel.getByText('🔵 5 معلومة').waitFor();
    expect(await panel.getByText('عاجل').count()).toBe(0);
    await screenshot(page, 'shell-tools-alerts');

    await panel.getByRole('button', { name: 'مسح الكل' }).click();
    expect(await badge.count()).toBe(0);
    await panel.getByText('🎉 لا توجد تنبيهات — كل شيء تمام!').waitFor();

    // A new product out of stock: its id is new, the dismissed ones stay hidden.
    await exec(s, 'INSERT INTO products (name_ar, sell_price, stock_qty, min_stock) VALUES ($1, 5, 0, 2)', ['جديد']);
    await page.mouse.click(600, 500);
    await panel.waitFor({ state: 'detached' });
    await bell.getByRole('button', { name: 'التنبيهات' }).click();
    await page.waitForFunction(() => document.querySelector('.smart-alerts-title')?.textContent === '🔔 التنبيهات الذكية (1)');
    expect(await badge.innerText()).toBe('1');
    expect(await panel.locator('.smart-alert-row').getAttribute('data-alert-id')).toBe('stock-جديد');
  });
});

// A press needs its step shown and settled: the overlay faded in and the tooltip done sliding
// (no transition left running on either), or a press aimed at the tooltip's old place lands on
// the backdrop, which skips the tour.
const tourStepSettled = (page: Page, id: string) =>
  page.waitForFunction((want) => {
    const overlay = document.querySelector<HTMLElement>('[data-testid="tour-overlay"]');
    const tip = document.querySelector<HTMLElement>('[data-testid="tour-tooltip"]');
    return (
      overlay?.getAttribute('data-step') === want &&
      getComputedStyle(overlay).opacity === '1' &&
      overlay.getAnimations().length === 0 &&
      !!tip &&
      tip.getAnimations().length === 0
    );
  }, id);

// A notice shows for two or three seconds, which a busy machine can spend before the test looks;
// so every notice is written down by the page itself the moment it appears.
async function recordTourNotices(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { tourNotices: string[] }).tourNotices = seen;
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="tour-notice"]')?.textContent;
      if (text && seen[seen.length - 1] !== text) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return () => page.evaluate(() => (window as unknown as { tourNotices: string[] }).tourNotices);
}

describe('guided tour', () => {
  test('starts for an administrator who has not seen it; sections finish; skipping records it', async () => {
    const s = await session.installed({ tour_completed: '' });
    const page = await session.signedIn(s, 'admin');
    const overlay = page.getByTestId('tour-overlay');
    const tooltip = page.getByTestId('tour-tooltip');
    await page.waitForFunction(() => document.querySelector('[data-testid="tour-overlay"]')?.getAttribute('data-step') === 'dash-1');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid="tour-overlay"]')!).opacity === '1');
    expect(await tooltip.innerText()).toContain('يلا نبدأ! دي لوحة التحكم الرئيسية — بتشوف منها ملخص يومك');
    expect(await tooltip.innerText()).toContain('1/15 • لوحة التحكم');
    expect(await tooltip.locator('.tour-counter').innerText()).toBe('1/29');

    // The spotlight frames the sidebar item, and the tooltip sits beside it without covering it.
    const item = (await page.locator('[data-tour-id="nav-dashboard"]').boundingBox())!;
    const frame = (await page.locator('.tour-frame').boundingBox())!;
    expect(frame.x).toBeCloseTo(item.x - 11, 0);
    expect(frame.width).toBeCloseTo(item.width + 22, 0);
    const tip = (await tooltip.boundingBox())!;
    expect(tip.x + tip.width).toBeLessThanOrEqual(frame.x + 3);
    await screenshot(page, 'shell-tools-tour');

    const next = tooltip.locator('.tour-next');
    const stepIs = (id: string) => tourStepSettled(page, id);
    const notices = await recordTourNotices(page);
    await stepIs('dash-1');
    await next.click();
    await stepIs('dash-2');
    await next.click();
    await stepIs('dash-3');
    await next.click();
    await expect.poll(notices).toEqual(['✅ لوحة التحكم — تم!']);
    await stepIs('sale-1');
    // The dashboard's dot turns green (after its 0.3 s transition).
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('[data-section="dashboard"]')!).backgroundColor === 'rgb(34, 197, 94)',
    );

    // A dot jumps to its section's first step in the full list.
    await overlay.locator('[data-section="settings"]').click();
    await expect.poll(notices).toEqual(['✅ لوحة التحكم — تم!', '✅ الورديات — تم!']);
    await stepIs('set-1');

    await tooltip.getByRole('button', { name: 'تخطي' }).click();
    await overlay.waitFor({ state: 'detached' });
    // The overlay leaves at once; the setting is written after it.
    await expect.poll(() => settingOf(s, 'tour_completed')).toBe('true');
  });

  test('the last step ends the tour after its notice', async () => {
    const s = await session.installed({ tour_completed: '' });
    const page = await session.signedIn(s, 'manager');
    const overlay = page.getByTestId('tour-overlay');
    await overlay.waitFor();
    await overlay.locator('[data-section="settings"]').click();
    await tourStepSettled(page, 'set-1');
    await page.getByTestId('tour-tooltip').locator('.tour-next').click();
    await tourStepSettled(page, 'set-2');
    const finish = page.getByTestId('tour-tooltip').locator('.tour-next');
    expect(await finish.innerText()).toBe('إنهاء 🎉');
    const notices = await recordTourNotices(page);
    await finish.click();
    // The notice shows inside the overlay, which leaves only after it.
    await expect.poll(notices).toEqual(['🎉 مبروك! خلصت الجولة التعريفية']);
    await overlay.waitFor({ state: 'detached', timeout: 60_000 });
    await expect.poll(() => settingOf(s, 'tour_completed')).toBe('true');
  });

  test('its dots stay clear of the sidebar in both languages, and its chevrons point the way Arabic reads', async () => {
    for (const language of ['ar', 'en']) {
      const s = await session.installed({ tour_completed: '', language });
      const page = await session.signedIn(s, 'admin', { viewport: WIDE, language });
      const dots = page.getByTestId('tour-dots');
      await tourStepSettled(page, 'dash-1');
      await page.getByTestId('tour-tooltip').locator('.tour-next').click();
      await tourStepSettled(page, 'dash-2');
      const sidebar = (await page.locator('.app-sidebar').boundingBox())!;
      const column = (await dots.boundingBox())!;
      const apart = column.x + column.width <= sidebar.x || column.x >= sidebar.x + sidebar.width;
      expect(apart, `${language}: dots ${JSON.stringify(column)}, sidebar ${JSON.stringify(sidebar)}`).toBe(true);
      // "التالي" leads on to the left, "السابق" back to the right, as the tooltip reads right to left.
      const sides = await page.getByTestId('tour-tooltip').evaluate((tip) => {
        const side = (button: Element) => {
          const icon = button.querySelector('svg')!.getBoundingClientRect();
          const label = button.getBoundingClientRect();
          return icon.x + icon.width / 2 < label.x + label.width / 2 ? 'left' : 'right';
        };
        const buttons = [...tip.querySelectorAll('button')];
        const next = tip.querySelector('.tour-next')!;
        const back = buttons.find((b) => b.textContent!.includes('السابق'))!;
        return {
          next: [side(next), next.querySelector('svg')!.getAttribute('class')],
          back: [side(back), back.querySelector('svg')!.getAttribute('class')],
        };
      });
      expect(sides.next[0]).toBe('left');
      expect(sides.next[1]).toContain('chevron-left');
      expect(sides.back[0]).toBe('right');
      expect(sides.back[1]).toContain('chevron-right');
      await session.close();
    }
  });

  test('never starts by itself for a cashier', async () => {
    const s = await session.installed({ tour_completed: '' });
    const page = await session.signedIn(s, 'cashier');
    await waitForPage(page, 'sales');
    // The automatic start would come 1.5 s after the shell mounts; give it well beyond that.
    await page.waitForTimeout(2_500);
    expect(await page.getByTestId('tour-overlay').count()).toBe(0);
    expect(await settingOf(s, 'tour_completed')).toBe('');
  });
});
