// Device sync turned on from the settings screens of two installations, in Chromium against two real
// pos-serve hosts and the real pos-cloud: the panel's values, joining with the shop as it is, the
// device list, "مزامنة الآن" with the service stopped, and turning sync off again; each till's
// cash drawer counted apart; a working day on both tills whose sums, references and coupon end
// the same on both; a sale on account that follows its customer to the other till; and a customer
// deleted on one till while the other sells to him on account, who stays on both with his debt.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { WIDE, browserSession, openScreen } from '../support/session';
import { SYNC_DONE, reasonLines, showSyncPanel as showPanel, syncNow, toast, turnSyncOn as turnOn } from '../support/syncPanel';
import { exec, select } from '../support/sql';
import { startRealCloud, type RealCloud } from '../support/cloud';
import { closeShiftWith, customerCard, deleteCustomerOn, openShiftWith, payExpense, returnOne, sell, sellInCash } from '../support/till';
import { ADD_DISCOUNTS_NAME } from '../../web/core/schema';

const session = browserSession();

const cell = (page: Page, id: string) => page.locator(`#${id}`);

/** Signs in as the administrator (dialogs accepted) and opens the connection tab of the settings screen. */
async function openPanel(s: PosServe): Promise<Page> {
  const page = await session.signedIn(s, 'admin', { viewport: WIDE, acceptDialogs: true });
  await showPanel(page);
  return page;
}

test('two tills turn sync on from their settings screens and hold the same shop; a stopped service is reported', async () => {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const [a, b] = await Promise.all([session.installed({ license_key: key, api_url: cloud.url }), session.installed({ license_key: key, api_url: cloud.url })]);
  // Till A sold 3 of a product stocked with 50 before sync was on.
  await exec(a, "INSERT INTO products (name_ar, sell_price, stock_qty, barcode) VALUES ('أرز', 20, 47, '6221000')");
  await exec(a, "INSERT INTO stock_log (product_id, change_qty, reason) SELECT id, -3, 'sale (base ×3)' FROM products");

  const pageA = await openPanel(a);
  expect(await cell(pageA, 'sync-mode').textContent()).toBe('مستقل — المزامنة متوقفة');
  expect(await cell(pageA, 'sync-device-id').textContent()).toMatch(/^[0-9a-f-]{36}$/);
  await turnOn(pageA, 'الكاشير', 'primary');
  expect(await cell(pageA, 'sync-mode').textContent()).toBe('رئيسي');
  expect(await cell(pageA, 'sync-device-name').textContent()).toBe('الكاشير');
  await syncNow(pageA, '✅ تمت المزامنة بنجاح');
  await expect.poll(() => cell(pageA, 'sync-pending').textContent()).toBe('0');

  // A change B set aside earlier is counted for the owner, its reason said in the shop's language.
  await exec(
    b,
    "INSERT INTO sync_failed (table_name, uid, data, error, reason, attempts, set_aside) VALUES ('products', 'x', '{}', 'UNIQUE constraint failed: products.barcode', 'database', 3, 1)",
  );
  const pageB = await openPanel(b);
  await expect.poll(() => cell(pageB, 'sync-set-aside').textContent()).toBe('1');
  expect(await reasonLines(pageB)).toEqual([['database', '0', '⚠️ تعديل رفضته قاعدة بيانات هذا الجهاز (كباركود يحمله صنف آخر) (1)']]);
  await turnOn(pageB, 'المخزن', 'secondary');
  await syncNow(pageB, '✅ تمت المزامنة بنجاح');
  expect(await select(b, 'SELECT name_ar, stock_qty FROM products')).toEqual([{ name_ar: 'أرز', stock_qty: 47 }]);
  // The device list shows both tills of the account, this one marked.
  await expect.poll(() => pageB.getByTestId('sync-device').allTextContents()).toEqual(
    expect.arrayContaining([expect.stringContaining('الكاشير — رئيسي'), expect.stringContaining('المخزن (هذا الجهاز) — ثانوي')]),
  );

  // With the service stopped and changes waiting, the sync reports the failure, never a success.
  await cloud.stop();
  await exec(a, "INSERT INTO customers (name) VALUES ('كريم'), ('سلمى')");
  await pageA.getByTestId('sync-now').click();
  await toast(pageA, '❌ فشلت المزامنة: تعذّر الوصول إلى خدمة المزامنة — تحقق من اتصال الإنترنت ومن «رابط سيرفر الإدارة» في تبويب «الاتصال بالسيرفر»').waitFor();
  await expect.poll(() => cell(pageA, 'sync-pending').textContent()).toBe('2');
  await cloud.restart();
  await syncNow(pageA, '✅ تمت المزامنة بنجاح');
  await syncNow(pageB, '✅ تمت المزامنة بنجاح');
  expect(await select(b, 'SELECT name FROM customers ORDER BY name')).toEqual([{ name: 'سلمى' }, { name: 'كريم' }]);

  // Off again: standalone at once, and nothing more is noted for sending.
  await pageB.getByTestId('sync-turn-off').click();
  await toast(pageB, 'تم إيقاف المزامنة على هذا الجهاز').waitFor();
  expect(await cell(pageB, 'sync-mode').textContent()).toBe('مستقل — المزامنة متوقفة');
  await exec(b, "INSERT INTO customers (name) VALUES ('محلي')");
  expect(await select(b, "SELECT COUNT(*) AS n FROM sync_dirty WHERE table_name = 'customers'")).toEqual([{ n: 0 }]);
}, 180_000);

/** Two installations of a new account on a real pos-cloud started for the test, tax off; the service third. */
async function twoInstalledTills(): Promise<[PosServe, PosServe, RealCloud]> {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const settings = { license_key: key, api_url: cloud.url, tax_enabled: '0' };
  const [a, b] = await Promise.all([session.installed(settings), session.installed(settings)]);
  return [a, b, cloud];
}

/** Turns sync on from the settings screens, A as the primary till, then B, each syncing once. */
async function joinBoth(a: PosServe, b: PosServe): Promise<[Page, Page]> {
  const pageA = await openPanel(a);
  await turnOn(pageA, 'الكاشير', 'primary');
  await syncNow(pageA, SYNC_DONE);
  const pageB = await openPanel(b);
  await turnOn(pageB, 'المخزن', 'secondary');
  await syncNow(pageB, SYNC_DONE);
  return [pageA, pageB];
}

/** Opens the connection tab on a signed-in page and syncs from it. */
async function syncFrom(page: Page): Promise<void> {
  await openScreen(page, 'settings');
  await page.getByTestId('settings-tab-connection').click();
  await page.getByTestId('sync-panel').waitFor();
  await syncNow(page, '✅ تمت المزامنة بنجاح');
}

test("each till's drawer is its own: a refund paid on B for A's sale, and B's expense, count in B's closing only", async () => {
  const [a, b] = await twoInstalledTills();
  await exec(a, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('عصير', 12, 8, 20)");
  const [pageA, pageB] = await joinBoth(a, b);

  // A opens with 100.00 and sells 3 × 12.00 in cash; B opens with 50.00.
  await openShiftWith(pageA, '100');
  await openShiftWith(pageB, '50');
  await sellInCash(pageA, 'عصير', 3);
  const [{ invoice_number }] = await select<{ invoice_number: string }>(a, 'SELECT invoice_number FROM invoices');
  await syncFrom(pageA);
  await syncFrom(pageB);
  // B gives one back in cash from its own drawer and pays 5.00 for ice.
  expect(await returnOne(pageB, invoice_number)).toBe('-12.00 EGP');
  await payExpense(pageB, 'ثلج', '5');
  await syncFrom(pageB);
  await syncFrom(pageA);
  // A holds B's refund and expense, as its records, not as its money.
  expect(await select(a, 'SELECT total FROM returns')).toEqual([{ total: 12 }]);
  expect(await select(a, 'SELECT amount FROM expenses')).toEqual([{ amount: 5 }]);

  // A: 100 + 36 = 136.00. B: 50 − 12 − 5 = 33.00.
  expect(await closeShiftWith(pageA, '136')).toBe('136.00');
  expect(await closeShiftWith(pageB, '33')).toBe('33.00');
}, 300_000);


test("a till's drawer leaves out what another till paid with no shift open there (as an earlier version let it): its expense, voucher and refund", async () => {
  const [a, b] = await twoInstalledTills();
  await exec(a, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('قهوة', 12.6, 8, 20)");
  const [pageA, pageB] = await joinBoth(a, b);

  // A opens with 100.00 and sells a coffee for 12.60 in cash.
  await openShiftWith(pageA, '100');
  await sellInCash(pageA, 'قهوة', 1);
  await syncFrom(pageA);
  await syncFrom(pageB);
  // B, with no shift open, pays 20.00 for ice, takes in a receipt of 30.00 and refunds the coffee in
  // cash, all after A opened: written as an earlier version of the program wrote them on a till
  // without a shift (its device named, no shift), since this one refuses them.
  const B_DEVICE = "(SELECT value FROM settings WHERE key = 'device_id')";
  await exec(b, `INSERT INTO expenses (title, amount, category, notes, device_id) VALUES ('ثلج', 20, 'أخرى', 'cash', ${B_DEVICE})`);
  await exec(b, `INSERT INTO vouchers (voucher_number, type, amount, description, payment_method, device_id) VALUES ('VCH-B1', 'receipt', 30, 'رأس مال', 'cash', ${B_DEVICE})`);
  const [sold] = await select<{ id: number; invoice_number: string; product_id: number; item: number }>(
    b,
    'SELECT i.id, i.invoice_number, ii.product_id, ii.id AS item FROM invoices i JOIN invoice_items ii ON ii.invoice_id = i.id',
  );
  await exec(
    b,
    'INSERT INTO returns (invoice_id, invoice_number, product_id, product_name, quantity, unit_price, total, reason, invoice_item_id, refund_method, account_refund, device_id) ' +
      `VALUES ($1, $2, $3, 'قهوة', 1, 12.6, 12.6, 'تالف', $4, 'cash', 0, ${B_DEVICE})`,
    [sold.id, sold.invoice_number, sold.product_id, sold.item],
  );
  await exec(b, 'UPDATE invoices SET total = ROUND(total - 12.6, 2), profit = profit - 4.6 WHERE id = $1', [sold.id]);
  await syncFrom(pageB);
  await syncFrom(pageA);
  // A holds them as records of B.
  expect(await select(a, 'SELECT shift_id, device_id IS NOT NULL AS named FROM expenses UNION ALL SELECT shift_id, device_id IS NOT NULL FROM vouchers UNION ALL SELECT shift_id, device_id IS NOT NULL FROM returns')).toEqual([
    { shift_id: null, named: 1 },
    { shift_id: null, named: 1 },
    { shift_id: null, named: 1 },
  ]);
  expect(await select(a, 'SELECT total FROM invoices')).toEqual([{ total: 0 }]);

  // A's drawer: 100 + 12.60 sold = 112.60; none of B's money passed through it.
  expect(await closeShiftWith(pageA, '112.6')).toBe('112.60');
}, 300_000);

/** "مزامنة الآن" from the settings screen of each till in turn. */
async function syncAll(...pages: Page[]): Promise<void> {
  for (const page of pages) {
    await showPanel(page);
    await syncNow(page, SYNC_DONE);
  }
}

/** Gives back `q` of the invoice's line on the returns screen; `refund` is what the dialog shows. */
async function giveBack(page: Page, number: string, q: number, refund: string): Promise<void> {
  await openScreen(page, 'returns');
  await page.getByTestId('new-return').click();
  await page.getByTestId('invoice-number').fill(number);
  await page.getByTestId('invoice-number').press('Enter');
  await page.getByTestId('returnable-line').first().click();
  await page.getByTestId('return-quantity').fill(String(q));
  await expect.poll(() => page.getByTestId('refund').textContent()).toBe(refund);
  await page.getByTestId('confirm-return').click();
  await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
}

test('a day on two tills: debt, purchases, points, coupon uses and returns made on both count on both; a voucher deleted on the other till corrects its own customer; the coupon’s name arrives', async () => {
  const [a, b] = await twoInstalledTills();
  // Before sync each till made a customer, id 1 on both; A holds the goods, an earlier sale of
  // 21 × 5.70 = 119.70 (cost 4 each: profit 35.70) and a coupon made on its coupons screen.
  await exec(a, "INSERT INTO customers (id, name) VALUES (1, 'منى')");
  await exec(b, "INSERT INTO customers (id, name) VALUES (1, 'سعيد')");
  await exec(a, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('شاي', 5.7, 4, 100), ('كرتونة', 28.5, 20, 10), ('صندوق', 34.2, 25, 10), ('علبة', 10, 6, 10)");
  const big = 'INV-1765000000100';
  const invoiceId = (
    await exec(a, "INSERT INTO invoices (invoice_number, subtotal, total, profit, payment_method, status) VALUES ($1, 119.7, 119.7, 35.7, 'cash', 'completed')", [big])
  ).lastInsertId;
  await exec(
    a,
    "INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit) SELECT $1, id, 'شاي', 21, 5.7, 4, 119.7, 35.7 FROM products WHERE name_ar = 'شاي'",
    [invoiceId],
  );
  await exec(a, ADD_DISCOUNTS_NAME);
  await exec(a, "INSERT INTO discounts (code, name, type, value, max_uses) VALUES ('EID', 'عيد الفطر', 'fixed', 5, 10)");
  for (const host of [a, b]) await exec(host, "INSERT INTO shifts (user_id, opening_cash, status) SELECT id, 0, 'open' FROM users WHERE role = 'admin'");

  const [pageA, pageB] = await joinBoth(a, b);
  await syncAll(pageA);

  // Between two syncs: سعيد buys 28.50 on account on A and 34.20 on B, and pays 28.50 on B; the
  // coupon is used once on each till; 3 of the 21 are given back on A (17.10) and 5 on B (28.50).
  await sell(pageA, ['كرتونة'], { onAccountTo: 'سعيد' });
  await sell(pageA, ['علبة'], { coupon: 'EID' });
  await sell(pageB, ['صندوق'], { onAccountTo: 'سعيد' });
  await sell(pageB, ['علبة'], { coupon: 'EID' });
  await openScreen(pageB, 'customers');
  await customerCard(pageB, 'سعيد').getByTestId('pay-debt').click();
  await pageB.getByTestId('payment-amount').fill('28.50');
  await pageB.getByTestId('confirm-payment').click();
  await pageB.getByTestId('payment-dialog').waitFor({ state: 'detached' });
  await giveBack(pageA, big, 3, '-17.10 EGP');
  await giveBack(pageB, big, 5, '-28.50 EGP');
  await syncAll(pageA, pageB, pageA);

  // Every till's changes, added up: debt 28.50 + 34.20 − 28.50, purchases 28.50 + 34.20, points
  // 2 + 3, two uses, and the invoice 119.70 − 17.10 − 28.50 with its profit less 8 × 1.70.
  for (const host of [a, b]) {
    const [said] = await select<{ balance: number; total_purchases: number; loyalty_points: number }>(
      host,
      "SELECT balance, total_purchases, loyalty_points FROM customers WHERE name = 'سعيد'",
    );
    expect(said.balance).toBeCloseTo(34.2, 9);
    expect(said.total_purchases).toBeCloseTo(62.7, 9);
    expect(said.loyalty_points).toBe(5);
    expect(await select(host, "SELECT balance FROM customers WHERE name = 'منى'")).toEqual([{ balance: 0 }]);
    expect(await select(host, "SELECT used_count FROM discounts WHERE code = 'EID'")).toEqual([{ used_count: 2 }]);
    const [invoice] = await select<{ total: number; profit: number }>(host, 'SELECT total, profit FROM invoices WHERE invoice_number = $1', [big]);
    expect(invoice.total).toBeCloseTo(74.1, 9);
    expect(invoice.profit).toBeCloseTo(22.1, 9);
    // The coupon's name reached B, whose coupons screen never opened.
    expect(await select(host, "SELECT name FROM discounts WHERE code = 'EID'")).toEqual([{ name: 'عيد الفطر' }]);
  }
  for (const page of [pageA, pageB]) {
    await openScreen(page, 'customers');
    await expect.poll(() => customerCard(page, 'سعيد').getByTestId('customer-debt').textContent()).toBe('34.20 مديونية');
  }

  // A deletes the receipt B wrote for سعيد's payment: سعيد owes the 28.50 again on both tills, منى nothing.
  await openScreen(pageA, 'vouchers');
  const row = pageA.getByTestId('voucher-row');
  await expect.poll(() => row.count()).toBe(1);
  await row.getByTestId('voucher-delete').click();
  await expect.poll(() => row.count()).toBe(0);
  await syncAll(pageA, pageB);
  for (const host of [a, b]) {
    const rows = await select<{ name: string; balance: number }>(host, 'SELECT name, balance FROM customers ORDER BY name');
    expect(rows.map((r) => r.name)).toEqual(['سعيد', 'منى']);
    expect(rows[0].balance).toBeCloseTo(62.7, 9);
    expect(rows[1].balance).toBe(0);
    expect(await select(host, 'SELECT COUNT(*) AS n FROM vouchers')).toEqual([{ n: 0 }]);
  }
}, 300_000);

test('a sale on account to the second of two customers named Sara, made on A, travels with her: B renames her, gives one back off her debt and lists it in her detail; both tills agree', async () => {
  const [a, b] = await twoInstalledTills();
  await exec(a, "INSERT INTO customers (name, phone) VALUES ('Sara', '0100'), ('Sara', '0111')");
  await exec(a, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('كوب', 12, 8, 20)");
  for (const host of [a, b]) await exec(host, "INSERT INTO shifts (user_id, opening_cash, status) SELECT id, 0, 'open' FROM users WHERE role = 'admin'");
  const [pageA, pageB] = await joinBoth(a, b);

  // A: two cups, 24.00, on account to the Sara of 0111, picked from the suggestions.
  await openScreen(pageA, 'sales');
  const cup = pageA.getByTestId('product-card').filter({ has: pageA.getByTestId('card-name').getByText('كوب', { exact: true }) });
  await cup.click();
  await cup.click();
  await pageA.getByTestId('customer-field').fill('Sara');
  await pageA.getByTestId('customer-suggestion').filter({ hasText: '0111' }).click();
  await pageA.getByTestId('pay-button').click();
  await pageA.getByTestId('method-deferred').click();
  await pageA.getByTestId('complete-sale').click();
  await pageA.getByTestId('finish-no-print').click();
  await pageA.getByTestId('success-dialog').waitFor({ state: 'detached' });
  const [{ invoice_number: number }] = await select<{ invoice_number: string }>(a, 'SELECT invoice_number FROM invoices');
  await syncAll(pageA, pageB);

  // B: she becomes "Sara Adel"; one cup back comes off her 24.00.
  await openScreen(pageB, 'customers');
  const saraOf0111 = pageB.getByTestId('customer-card').filter({ hasText: '0111' });
  await saraOf0111.getByTestId('edit-customer').click();
  await pageB.locator('[data-testid="customer-form"] [data-field="name"]').fill('Sara Adel');
  await pageB.getByTestId('save-customer').click();
  await customerCard(pageB, 'Sara Adel').waitFor();
  await openScreen(pageB, 'returns');
  await pageB.getByTestId('new-return').click();
  await pageB.getByTestId('invoice-number').fill(number);
  await pageB.getByTestId('invoice-number').press('Enter');
  await pageB.getByTestId('returnable-line').first().click();
  await expect.poll(() => pageB.getByTestId('refund-way').textContent()).toBe('يُخصم المبلغ كله من مديونية العميل Sara Adel — لا يُرد نقد');
  expect(await Promise.all(['refund', 'refund-account', 'refund-cash'].map((id) => pageB.getByTestId(id).textContent()))).toEqual([
    '-12.00 EGP',
    '12.00 EGP',
    '0.00 EGP',
  ]);
  await pageB.getByTestId('confirm-return').click();
  await pageB.getByTestId('return-dialog').waitFor({ state: 'detached' });
  await openScreen(pageB, 'customers');
  await customerCard(pageB, 'Sara Adel').getByTestId('customer-name').click();
  await pageB.getByTestId('customer-detail').getByTestId('detail-invoice').first().waitFor();
  expect(await pageB.getByTestId('detail-invoice').allTextContents()).toEqual([expect.stringContaining(`#${number}12.00`)]);
  await pageB.getByTestId('customer-detail').getByRole('button', { name: 'إغلاق' }).click();
  await syncAll(pageB, pageA);

  // On both: the Sara of 0100 owes nothing, Sara Adel 12.00, and the invoice names Sara Adel by her uid.
  for (const host of [a, b]) {
    const rows = await select<{ name: string; phone: string; uid: string; balance: number }>(host, 'SELECT name, phone, uid, balance FROM customers ORDER BY phone');
    expect(rows.map((r) => [r.name, r.phone, r.balance])).toEqual([
      ['Sara', '0100', 0],
      ['Sara Adel', '0111', 12],
    ]);
    expect(await select(host, 'SELECT customer_name, customer_uid, total FROM invoices')).toEqual([
      { customer_name: 'Sara', customer_uid: rows[1].uid, total: 12 },
    ]);
  }
}, 300_000);

/** What the customers screen shows of a customer: his debt on his card and the invoices his detail lists. */
async function shownAccount(page: Page, name: string): Promise<{ debt: string | null; invoices: string[] }> {
  await openScreen(page, 'customers');
  const card = customerCard(page, name);
  await card.waitFor();
  const debt = await card.getByTestId('customer-debt').textContent();
  await card.getByTestId('customer-name').click();
  const detail = page.getByTestId('customer-detail');
  await detail.getByTestId('detail-invoice').or(detail.getByTestId('detail-no-invoices')).first().waitFor();
  const invoices = await detail.getByTestId('detail-invoice').allTextContents();
  await detail.getByRole('button', { name: 'إغلاق' }).click();
  await detail.waitFor({ state: 'detached' });
  return { debt, invoices };
}

/** Two tills that hold the customer كريم, owing nothing, and a pen at 11.50, each with a shift open; synced once. */
async function tillsWithKarim(): Promise<{ a: PosServe; b: PosServe; cloud: RealCloud; pageA: Page; pageB: Page }> {
  const [a, b, cloud] = await twoInstalledTills();
  await exec(a, "INSERT INTO customers (name, phone) VALUES ('كريم', '0100')");
  await exec(a, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('قلم', 11.5, 8, 20)");
  for (const host of [a, b]) await exec(host, "INSERT INTO shifts (user_id, opening_cash, status) SELECT id, 0, 'open' FROM users WHERE role = 'admin'");
  const [pageA, pageB] = await joinBoth(a, b);
  expect(await select(b, 'SELECT name, balance FROM customers')).toEqual([{ name: 'كريم', balance: 0 }]);
  return { a, b, cloud, pageA, pageB };
}

/**
 * The panel's lines of set-aside changes but those of the other till's users, which each till keeps
 * out from the start (their PINs in the older plain form, an administrator of its own).
 */
async function reasonsBeyondUsers(page: Page): Promise<(string | null)[][]> {
  const users = ['pin-not-salted', 'new-administrator'];
  await page.getByTestId('sync-set-aside-reasons').waitFor();
  return (await reasonLines(page)).filter(([reason]) => !users.includes(String(reason)));
}

const KEPT_REASON =
  '⚠️ عميل حُذف على جهاز آخر لم يكن قد وصله ما تغيّر في حسابه هنا (بيع آجل أو دفعة أو مرتجع): بقي العميل بحسابه وأُعيد إلى الأجهزة الأخرى (1)';

describe('a customer deleted on one till while the other sells to him on account', () => {
  test.each([
    ["A syncs first: its sale reaches the service before B's delete", ['A', 'B', 'A', 'B']],
    ["B syncs first: its delete reaches the service before A's sale", ['B', 'A', 'B']],
  ])('%s; he stays on both tills owing 23.00, the invoice names him, and A says why it kept him', async (_order, order) => {
    const { a, b, cloud, pageA, pageB } = await tillsWithKarim();
    // Out of touch: B deletes him (he owes nothing there) while A sells him 2 × 11.50 = 23.00 on account.
    await cloud.stop();
    expect(await deleteCustomerOn(pageB, 'كريم')).toBe('تأكيد?');
    await sell(pageA, ['قلم', 'قلم'], { onAccountTo: 'كريم' });
    const [{ invoice_number: number }] = await select<{ invoice_number: string }>(a, 'SELECT invoice_number FROM invoices');
    await cloud.restart();
    await syncAll(...order.map((till) => (till === 'A' ? pageA : pageB)));

    for (const [host, page] of [
      [a, pageA],
      [b, pageB],
    ] as const) {
      const customers = await select<{ name: string; uid: string; balance: number }>(host, 'SELECT name, uid, balance FROM customers');
      expect(customers.map((c) => [c.name, c.balance])).toEqual([['كريم', 23]]);
      expect(await select(host, 'SELECT customer_uid, total FROM invoices')).toEqual([{ customer_uid: customers[0].uid, total: 23 }]);
      expect(await shownAccount(page, 'كريم')).toEqual({ debt: '23.00 مديونية', invoices: [expect.stringContaining(`#${number}23.00`)] });
    }
    // A kept him and says why in the shop's language; B, whose delete did not hold, set nothing aside.
    await showPanel(pageA);
    await expect.poll(() => reasonsBeyondUsers(pageA)).toEqual([['account-moved', '0', KEPT_REASON]]);
    await showPanel(pageB);
    expect(await reasonsBeyondUsers(pageB)).toEqual([]);
  }, 300_000);

  test.each([
    ['owing nothing', null],
    ['owing 23.00 from a sale on A that both tills hold: the question names his debt', '23.00 EGP'],
  ])('a customer %s, deleted on B with the account as both tills hold it, is gone from both', async (_case, debt) => {
    const { a, b, pageA, pageB } = await tillsWithKarim();
    if (debt) {
      await sell(pageA, ['قلم', 'قلم'], { onAccountTo: 'كريم' });
      await syncAll(pageA, pageB);
      expect(await select(b, 'SELECT balance FROM customers')).toEqual([{ balance: 23 }]);
    }
    const asked = await deleteCustomerOn(pageB, 'كريم');
    if (debt) expect(asked).toContain(`عليه مديونية ${debt}`);
    else expect(asked).toBe('تأكيد?');
    await syncAll(pageB, pageA, pageB);

    for (const [host, page] of [
      [a, pageA],
      [b, pageB],
    ] as const) {
      expect(await select(host, 'SELECT COUNT(*) AS n FROM customers')).toEqual([{ n: 0 }]);
      await openScreen(page, 'customers');
      await page.getByTestId('customers-empty').waitFor();
      await showPanel(page);
      expect(await reasonsBeyondUsers(page)).toEqual([]);
    }
  }, 300_000);
});
