// The stock and purchasing screens and the label sheet in Chromium against a real pos-serve,
// reached through sign-in and the shell; printed labels are read back with zbarimg.
import { describe, expect, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { WIDE, browserSession } from '../support/session';
import { exec, select } from '../support/sql';
import { firstPrinted, recordPrints } from '../support/print';

const session = browserSession();

async function product(s: PosServe, name: string, fields: Record<string, unknown> = {}): Promise<number> {
  const row = { sell_price: 10, stock_qty: 0, ...fields };
  const keys = Object.keys(row);
  const r = await exec(
    s,
    `INSERT INTO products (name_ar, ${keys.join(', ')}) VALUES ($1, ${keys.map((_, i) => `$${i + 2}`).join(', ')})`,
    [name, ...Object.values(row)],
  );
  return r.lastInsertId;
}
const stockOf = async (s: PosServe, id: number) =>
  (await select<{ q: number }>(s, 'SELECT stock_qty AS q FROM products WHERE id = $1', [id]))[0].q;

async function screen(s: PosServe, pageId: string): Promise<Page> {
  return session.signedInAt(s, 'admin', pageId, { viewport: WIDE, acceptDialogs: true });
}
const toast = (page: Page, text: string) => page.locator('.toast').getByText(text, { exact: true }).waitFor();

describe('inventory', () => {
  test('stock 7 typed 5 with the reason تلف: stock 5, a −2 damage movement listed, the reason kept', async () => {
    const s = await session.installed();
    const id = await product(s, 'حليب', { stock_qty: 7, min_stock: 2 });
    await product(s, 'نفد', { stock_qty: 0, min_stock: 3 });
    const page = await screen(s, 'inventory');
    await expect.poll(() => page.getByTestId('count-out').textContent()).toBe('1');
    const row = page.getByTestId('stock-row').filter({ hasText: 'حليب' });
    await row.getByTestId('adjust').click();
    expect(await page.getByTestId('current-qty').textContent()).toBe('الكمية الحالية: 7');
    expect(await page.getByTestId('new-qty').inputValue()).toBe('7');
    await page.getByTestId('new-qty').fill('5');
    await page.getByTestId('adjust-reason').selectOption({ label: 'تلف' });
    await page.getByTestId('adjust-save').click();
    await page.getByTestId('adjust-dialog').waitFor({ state: 'detached' });
    await expect.poll(() => row.getByTestId('stock-qty').textContent()).toBe('5');
    expect(await stockOf(s, id)).toBe(5);
    expect(await select(s, 'SELECT change_qty, reason, reference_type FROM stock_log WHERE product_id = $1', [id])).toEqual([
      { change_qty: -2, reason: 'damage', reference_type: null },
    ]);
    const movement = page.getByTestId('movement').first();
    expect(await movement.textContent()).toContain('حليب');
    expect(await movement.getByTestId('movement-detail').textContent()).toMatch(/^تلف • \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    expect(await movement.getByTestId('movement-change').textContent()).toBe('-2');
    await screenshot(page, 'stock-inventory');
    // The next dialog of the visit starts with the reason chosen last.
    await row.getByTestId('adjust').click();
    expect(await page.getByTestId('adjust-reason').inputValue()).toBe('damage');
  });
});

describe('stocktake', () => {
  test('counts 8, 13, 4 against 10, 10, 4 close with two variances; an uncounted item stops the close', async () => {
    const s = await session.installed();
    const x = await product(s, 'X', { stock_qty: 10 });
    const y = await product(s, 'Y', { stock_qty: 10 });
    const z = await product(s, 'Z', { stock_qty: 4 });
    const page = await screen(s, 'stocktake');
    await page.getByTestId('stocktakes-empty').waitFor();
    await page.getByTestId('stocktake-new').click();
    await toast(page, 'تم إنشاء جرد جديد — 3 منتج');
    await page.getByTestId('stocktake-row').click();
    const item = (name: string) => page.getByTestId('stocktake-item').filter({ hasText: name });
    await item('X').getByTestId('count-input').fill('8');
    await item('Y').getByTestId('count-input').fill('13');
    await expect.poll(() => item('Y').getByTestId('variance').textContent()).toBe('+3');
    await page.getByTestId('stocktake-close').click();
    await toast(page, 'هناك 1 منتج لم يتم عدّه بعد');
    expect([await stockOf(s, x), await stockOf(s, y)]).toEqual([10, 10]);

    await item('Z').getByTestId('count-input').fill('4');
    await expect.poll(() => page.getByTestId('stocktake-progress').textContent()).toBe('3/3 تم عدّه — 2 فروقات');
    await screenshot(page, 'stock-stocktake');
    await page.getByTestId('stocktake-close').click();
    await toast(page, 'تم إغلاق الجرد — 2 فرق محاسبي');
    await expect.poll(() => page.getByTestId('stocktake-status').textContent()).toBe('مكتمل');
    expect(await page.getByTestId('variance-badge').textContent()).toBe('2 فرق');
    expect([await stockOf(s, x), await stockOf(s, y), await stockOf(s, z)]).toEqual([8, 13, 4]);
    const [st] = await select<{ id: number; name: string; variance_count: number; variance_value: number }>(
      s,
      'SELECT id, name, variance_count, variance_value FROM stocktakes',
    );
    expect(st).toMatchObject({ variance_count: 2, variance_value: 5 });
    expect(
      await select(s, "SELECT product_id, change_qty, reason FROM stock_log WHERE reference_type = 'stocktake' AND reference_id = $1 ORDER BY id", [
        st.id,
      ]),
    ).toEqual([
      { product_id: x, change_qty: -2, reason: `تعديل جرد: ${st.name}` },
      { product_id: y, change_qty: 3, reason: `تعديل جرد: ${st.name}` },
    ]);
    // A completed stocktake opens read-only.
    await page.getByTestId('stocktake-row').click();
    await page.getByTestId('stocktake-title').waitFor();
    expect(await page.getByTestId('stocktake-close').count()).toBe(0);
    expect(await page.getByTestId('count-input').count()).toBe(0);
  });
});

describe('purchase orders', () => {
  test('2.5 at 4 is a 10.00 EGP draft; receiving adds 2.5 to stock and marks it received', async () => {
    const s = await session.installed();
    await exec(s, "INSERT INTO suppliers (name) VALUES ('مورد النور')");
    const flour = await product(s, 'دقيق', { stock_qty: 1, cost_price: 4 });
    const page = await screen(s, 'purchase-orders');
    await page.getByTestId('po-new').click();
    await page.getByTestId('po-supplier-choice').selectOption({ label: 'مورد النور' });
    await page.getByTestId('po-add-line').click();
    expect(await page.getByTestId('po-create').isDisabled()).toBe(true);
    // The line's product is searched as it is typed: only matching active products are offered.
    await product(s, 'دقيق ذرة', { cost_price: 6, is_active: 0 });
    await product(s, 'سكر', { cost_price: 2 });
    await page.getByTestId('line-product').fill('دقي');
    await expect.poll(() => page.getByTestId('line-product-option').allTextContents()).toEqual(['— اختر —', 'دقيق']);
    await page.getByTestId('line-product').press('ArrowDown');
    await page.getByTestId('line-product').press('Enter');
    expect(await page.getByTestId('line-product').inputValue()).toBe('دقيق');
    expect(await page.getByTestId('line-cost').inputValue()).toBe('4');
    // The empty choice leaves the name and cost but no product; choosing again by mouse brings it back.
    await page.getByTestId('line-product').click();
    await page.getByTestId('line-product-option').first().click();
    expect(await page.getByTestId('po-create').isDisabled()).toBe(true);
    await page.getByTestId('line-product').fill('دقيق');
    await page.getByTestId('line-product-option').filter({ hasText: 'دقيق' }).click();
    await page.getByTestId('line-qty').fill('2.5');
    await expect.poll(() => page.getByTestId('po-form-total').textContent()).toBe('10.00 EGP');
    await page.getByTestId('po-create').click();
    await page.getByTestId('po-form').waitFor({ state: 'detached' });
    const [order] = await select<{ po_number: string }>(s, 'SELECT po_number FROM purchase_orders');
    expect(order.po_number).toMatch(/^PO-[0-9A-Z]{8}$/);
    await toast(page, `تم إنشاء أمر الشراء ${order.po_number}`);
    const row = page.getByTestId('po-row').first();
    await expect.poll(() => row.getByTestId('po-total').textContent()).toBe('10.00');
    expect(await row.getByTestId('po-status').textContent()).toBe('مسودة');
    await screenshot(page, 'stock-purchase-orders');

    await row.click();
    await page.getByTestId('po-receive').click();
    await toast(page, 'تم استلام أمر الشراء — تم تحديث المخزون');
    await expect.poll(() => page.getByTestId('po-row').first().getByTestId('po-status').textContent()).toBe('تم الاستلام');
    expect(await stockOf(s, flour)).toBe(3.5);
    expect(await select(s, "SELECT change_qty, reason FROM stock_log WHERE reference_type = 'purchase_order'")).toEqual([
      { change_qty: 2.5, reason: `أمر شراء ${order.po_number}` },
    ]);
    await page.getByTestId('po-row').first().click();
    await page.getByTestId('po-detail').waitFor();
    expect(await page.getByTestId('po-receive').count()).toBe(0);
  });
});

describe('suppliers', () => {
  test('a supplier is added as typed, found by phone, edited and deleted', async () => {
    const s = await session.installed();
    const page = await screen(s, 'suppliers');
    await page.getByTestId('supplier-add').click();
    const field = (name: string) => page.locator(`[data-testid="supplier-form"] [data-field="${name}"]`);
    expect(await page.getByTestId('supplier-save').isDisabled()).toBe(true);
    await field('name').fill(' شركة الأمل ');
    await field('phone').fill('01001234567');
    await page.getByTestId('supplier-save').click();
    await page.getByTestId('supplier-form').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByTestId('suppliers-heading').textContent()).toBe('الموردين (1)');
    expect(await select(s, 'SELECT name, phone, company FROM suppliers')).toEqual([
      { name: ' شركة الأمل ', phone: '01001234567', company: '' },
    ]);
    await page.getByTestId('supplier-search').fill('0100');
    await expect.poll(() => page.getByTestId('supplier-row').count()).toBe(1);
    await page.getByTestId('supplier-search').fill('لا يوجد');
    await expect.poll(() => page.getByTestId('supplier-row').count()).toBe(0);
    await page.getByTestId('supplier-search').fill('');
    await page.getByTestId('supplier-edit').click();
    await field('company').fill('الأمل للتجارة');
    await page.getByTestId('supplier-save').click();
    await expect.poll(async () => (await select(s, 'SELECT company FROM suppliers'))[0]?.company).toBe('الأمل للتجارة');
    await page.getByTestId('supplier-delete').click();
    await expect.poll(() => page.getByTestId('supplier-row').count()).toBe(0);
    expect(await select(s, 'SELECT id FROM suppliers')).toEqual([]);
  });
});

describe('barcode labels', () => {
  test('A, B, C with 2, 1, 3 copies print six labels in order, each read back by zbarimg; prices in the shop\'s currency', async () => {
    const s = await session.installed({ currency: 'SAR' });
    await product(s, 'أ صابون', { barcode: '6221000000017', sell_price: 5 });
    await product(s, 'ب شامبو', { sku: 'SKU-B-42', sell_price: 7.5 });
    await product(s, 'ج معجون', { barcode: 'C128-<&>', sell_price: 1 });
    await product(s, 'د بلا رمز', { sell_price: 2 });
    const page = await screen(s, 'barcode-labels');
    expect(await page.getByTestId('label-counter').textContent()).toBe('0 منتج — 0 ملصق');
    expect(await page.getByTestId('label-print').isDisabled()).toBe(true);
    const pick = (name: string) => page.getByTestId('label-product').filter({ hasText: name }).click();
    const chosen = (name: string) => page.getByTestId('label-chosen').filter({ hasText: name });
    await pick('أ صابون');
    await pick('ب شامبو');
    await pick('ج معجون');
    await chosen('أ صابون').getByTestId('label-plus').click();
    for (let i = 0; i < 2; i++) await chosen('ج معجون').getByTestId('label-plus').click();
    expect(await page.getByTestId('label-counter').textContent()).toBe('3 منتج — 6 ملصق');

    await recordPrints(page, 'html');
    await page.getByTestId('label-print').click();
    const sheet = await firstPrinted(page, 0);
    await pick('د بلا رمز');
    await page.getByTestId('label-print').click();
    const withUncoded = await firstPrinted(page, 1);

    const reader = await session.blankPage({ deviceScaleFactor: 4, viewport: { width: 900, height: 900 } });
    await reader.setContent(sheet);
    const labels = reader.locator('.label');
    expect(await labels.count()).toBe(6);
    expect(await labels.locator('.name').allTextContents()).toEqual(['أ صابون', 'أ صابون', 'ب شامبو', 'ج معجون', 'ج معجون', 'ج معجون']);
    const dir = mkdtempSync(path.join(tmpdir(), 'labels-'));
    try {
      const read: string[] = [];
      for (let i = 0; i < 6; i++) {
        const file = path.join(dir, `label-${i}.png`);
        await labels.nth(i).locator('.barcode').screenshot({ path: file });
        read.push(execFileSync('zbarimg', ['--raw', '-q', file], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim());
      }
      expect(read).toEqual(['6221000000017', '6221000000017', 'SKU-B-42', 'C128-<&>', 'C128-<&>', 'C128-<&>']);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    await reader.setContent(withUncoded);
    const last = reader.locator('.label').nth(6);
    expect(await last.locator('.code').textContent()).toBe('—');
    expect(await last.locator('svg').count()).toBe(0);
    expect(await last.locator('.price').textContent()).toBe('2.00 SAR');
    expect(await labels.first().locator('.price').textContent()).toBe('5.00 SAR');
  });
});

describe('times on the stock and shift screens', () => {
  test('a time stored at 22:30 UTC on 1 January shows as 2 January (01:30) in Riyadh', async () => {
    const s = await session.installed();
    const stored = '2025-01-01 22:30:00';
    const id = await product(s, 'تمر', { stock_qty: 4 });
    await exec(s, "INSERT INTO stock_log (product_id, change_qty, reason, reference_type, created_at) VALUES ($1, 4, 'جرد', 'adjustment', $2)", [id, stored]);
    await exec(s, "INSERT INTO stocktakes (name, total_items, created_at) VALUES ('جرد يناير', 1, $1)", [stored]);
    await exec(s, "INSERT INTO purchase_orders (po_number, total, created_at) VALUES ('PO-TZ1', 10, $1)", [stored]);
    await exec(s, "INSERT INTO shifts (user_id, opening_cash, status, opened_at) VALUES (1, 0, 'open', $1)", [stored]);
    const at = (pageId: string) => session.signedInAt(s, 'admin', pageId, { viewport: WIDE, acceptDialogs: true, timezoneId: 'Asia/Riyadh' });

    const inventory = await at('inventory');
    await expect.poll(() => inventory.getByTestId('movement-detail').first().textContent()).toBe('جرد • 2025-01-02 01:30');
    const stocktake = await at('stocktake');
    await stocktake.getByText('1 منتج — 2025-01-02', { exact: true }).waitFor();
    const orders = await at('purchase-orders');
    await expect.poll(() => orders.getByTestId('po-row').first().innerText()).toContain('2025-01-02');
    const shifts = await at('shifts');
    await expect.poll(() => shifts.getByTestId('open-banner').innerText()).toContain('2025-01-02 01:30');
    expect(await shifts.getByTestId('shift-row').first().innerText()).toContain('2025-01-02 01:30');
  });
});
