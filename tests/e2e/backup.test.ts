// The backup and import screens in Chromium against a real pos-serve, reached through sign-in.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startRealCloud } from '../support/cloud';
import { USERS, WIDE, browserSession, openScreen, signIn } from '../support/session';
import { exec, select } from '../support/sql';
import { encodedAs } from '../support/codePage';
import { TEMPLATE_TEXT } from '../../web/backup/importFile';
import { backupFileName, formatFileSize } from '../../web/backup/backupFile';

const session = browserSession();

async function toast(page: Page, text: string | RegExp): Promise<void> {
  await page.getByText(text).first().waitFor();
}

describe('backup file', () => {
  test('export saves the whole database where chosen; restoring it puts changed rows back; a bad file changes nothing', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'pos-backup-'));
    const savePath = path.join(dir, 'chosen.json');
    try {
      const serve = await session.installed({ store_name: 'بقالة النور' }, { env: { POS_TEST_SAVE_PATH: savePath } });
      await exec(serve, "INSERT INTO products (id, name_ar, sell_price, stock_qty) VALUES (1, 'شاي', 10, 5)");
      const page = await session.signedIn(serve, 'admin', { viewport: WIDE, acceptDialogs: true });
      await openScreen(page, 'backup');
      await page.getByText('لم يتم أخذ نسخة احتياطية').waitFor();

      await page.getByTestId('backup-export').click();
      await toast(page, /^تم إنشاء نسخة احتياطية \(\d+(\.\d)? (B|KB|MB)\)$/);
      await page.getByText('النظام محمي').waitFor();
      const text = readFileSync(savePath, 'utf8');
      const doc = JSON.parse(text) as { version: string; app: string; date: string; tables: Record<string, Record<string, unknown>[]> };
      expect(doc.tables.products.map((p) => p.name_ar)).toEqual(['شاي']);
      expect((await select<{ value: string }>(serve, "SELECT value FROM settings WHERE key = 'last_backup'"))[0].value).toBe(doc.date);

      // Changes after the backup are undone by its restore.
      await exec(serve, "UPDATE products SET stock_qty = 99, name_ar = 'قهوة' WHERE id = 1");
      await exec(serve, "INSERT INTO products (name_ar, sell_price) VALUES ('جديد', 1)");
      await page.getByTestId('backup-file-input').setInputFiles({ name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(text) });
      await page.getByTestId('restore-confirm-ok').click();
      await toast(page, /^تم استعادة \d+ سجل من \d+ جدول$/);
      expect(await select(serve, 'SELECT id, name_ar, stock_qty FROM products')).toEqual([{ id: 1, name_ar: 'شاي', stock_qty: 5 }]);

      await page.getByTestId('backup-file-input').setInputFiles({ name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('[]') });
      await page.getByTestId('restore-confirm-ok').click();
      await toast(page, 'فشل استعادة النسخة الاحتياطية — تأكد من صحة الملف');
      expect(await select(serve, 'SELECT id, name_ar, stock_qty FROM products')).toEqual([{ id: 1, name_ar: 'شاي', stock_qty: 5 }]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("the restore asks in the program's own dialog; declined, nothing reaches the host; accepted, its restore is the only one", async () => {
    const serve = await session.installed();
    await exec(serve, "INSERT INTO products (id, name_ar, sell_price) VALUES (1, 'شاي', 10)");
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE });
    const browserBoxes: string[] = [];
    page.on('dialog', (d) => {
      browserBoxes.push(d.message());
      void d.dismiss();
    });
    const restores: string[] = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname === '/backup/restore') restores.push(r.method());
    });
    await openScreen(page, 'backup');
    const doc = JSON.stringify({ version: '1.0', tables: { products: [{ id: 7, name_ar: 'بديل', sell_price: 1 }] } });
    const file = { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(doc) };
    // Cancel, then Escape: the dialog closes and the data stay.
    for (const decline of [() => page.getByTestId('restore-confirm').getByText('إلغاء').click(), () => page.keyboard.press('Escape')]) {
      await page.getByTestId('backup-file-input').setInputFiles(file);
      expect(await page.getByTestId('restore-confirm-message').textContent()).toBe(
        '⚠️ سيتم استبدال جميع البيانات الحالية بالبيانات من النسخة الاحتياطية. هل أنت متأكد؟',
      );
      await decline();
      await page.getByTestId('restore-confirm').waitFor({ state: 'detached' });
      await page.getByTestId('backup-file-input').setInputFiles([]);
    }

    // The same file again, chosen from the card (a browser has no open dialog of the host, so the
    // page's file chooser opens) and accepted: once its result shows, a restore sent for a
    // declined one would have reached the host before it.
    const chooser = page.waitForEvent('filechooser');
    await page.getByTestId('backup-restore').click();
    await (await chooser).setFiles(file);
    await page.getByTestId('restore-confirm-ok').click();
    await toast(page, 'تم استعادة 1 سجل من 1 جدول');
    expect(restores).toEqual(['POST']);
    expect(await select(serve, 'SELECT id, name_ar FROM products')).toEqual([{ id: 7, name_ar: 'بديل' }]);
    expect(browserBoxes).toEqual([]);
  });

  test('without a save dialog the backup is a download of the whole document, and the shown size is its size', async () => {
    const serve = await session.installed({ store_name: 'بقالة النور' });
    await exec(serve, "INSERT INTO products (id, name_ar, sell_price, stock_qty) VALUES (1, 'شاي', 10, 5)");
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE, acceptDownloads: true });
    await openScreen(page, 'backup');
    const downloading = page.waitForEvent('download');
    await page.getByTestId('backup-export').click();
    const download = await downloading;
    const text = readFileSync((await download.path())!, 'utf8');
    await toast(page, `تم إنشاء نسخة احتياطية (${formatFileSize(Buffer.byteLength(text))})`);
    const doc = JSON.parse(text) as { date: string; tables: Record<string, Record<string, unknown>[]> };
    expect(download.suggestedFilename()).toBe(backupFileName(doc.date));
    expect(doc.tables.products.map((p) => p.name_ar)).toEqual(['شاي']);
    await page.getByText('النظام محمي').waitFor();
    expect((await select<{ value: string }>(serve, "SELECT value FROM settings WHERE key = 'last_backup'"))[0].value).toBe(doc.date);
  });

  test('a cloud copy goes to the real service under its Arabic label, comes back over changed data, and is deleted', async () => {
    const cloud = await startRealCloud();
    try {
      const key = await cloud.newAccount('بقالة النور');
      const serve = await session.installed({ api_url: cloud.url, license_key: key });
      await exec(serve, "INSERT INTO products (id, name_ar, sell_price, stock_qty) VALUES (1, 'شاي', 10, 5)");
      const page = await session.signedIn(serve, 'admin', { viewport: WIDE, acceptDialogs: true });
      await openScreen(page, 'backup');
      await page.getByText('لا توجد نسخ سحابية بعد').waitFor();

      await page.getByTestId('backup-cloud-upload').click();
      await page.locator('#cloud-label').fill('قبل التحديث');
      await page.locator('#cloud-pin').fill('2468');
      await page.getByTestId('cloud-upload-submit').click();
      await toast(page, '☁️ تم رفع النسخة الاحتياطية للسحابة بنجاح');
      const entry = page.getByTestId('cloud-entry');
      await entry.getByText('قبل التحديث').waitFor();
      expect(await page.getByTestId('cloud-quota').innerText()).toContain('1/10');

      await exec(serve, "UPDATE products SET name_ar = 'قهوة', stock_qty = 99 WHERE id = 1");
      await entry.getByTestId('cloud-restore').click();
      await page.locator('#restore-pin').fill('2468');
      await page.getByTestId('restore-pin-ok').click();
      await page.getByTestId('restore-confirm-ok').click();
      await toast(page, /^تم استعادة \d+ سجل من السحابة$/);
      expect(await select(serve, 'SELECT id, name_ar, stock_qty FROM products')).toEqual([{ id: 1, name_ar: 'شاي', stock_qty: 5 }]);

      await entry.getByTestId('cloud-delete').click();
      await toast(page, 'تم حذف النسخة');
      await page.getByText('لا توجد نسخ سحابية بعد').waitFor();
    } finally {
      await cloud.close();
    }
  });

  test('a copy larger than the service takes is refused in the shop\'s language with the figures and what to do', async () => {
    const cloud = await startRealCloud(['--max-backup-mb', '1']);
    try {
      const key = await cloud.newAccount('متجر كبير');
      const serve = await session.installed({ api_url: cloud.url, license_key: key });
      // About 1.5 MB of catalogue.
      await exec(
        serve,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) " +
          "INSERT INTO products (name_ar, sell_price) SELECT printf('صنف %d %s', i, hex(randomblob(200))), 1 FROM n",
      );
      const page = await session.signedIn(serve, 'admin', { viewport: WIDE, acceptDialogs: true });
      await openScreen(page, 'backup');
      await page.getByText('لا توجد نسخ سحابية بعد').waitFor();
      await page.getByTestId('backup-cloud-upload').click();
      await page.locator('#cloud-pin').fill('2468');
      await page.getByTestId('cloud-upload-submit').click();
      await toast(page, /^النسخة الاحتياطية \(\d+(\.\d)? MB\) أكبر من الحد الذي تقبله الخدمة السحابية \(1 MB\)\. اطلب من مزوّد الخدمة رفع الحد، أو احفظ نسخة محلية/);
      // The dialog stays open with its PIN, and nothing reached the service.
      expect(await page.locator('#cloud-pin').inputValue()).toBe('2468');
      const list = (await (await fetch(`${cloud.url}/api/backup?licenseKey=${encodeURIComponent(key)}`)).json()) as { backups: unknown[] };
      expect(list.backups).toEqual([]);
    } finally {
      await cloud.close();
    }
  });

  test('cloud copies: encrypted on the device, each upload different, a wrong PIN changes nothing, an older copy still restores', async () => {
    const cloud = await startRealCloud();
    try {
      const key = await cloud.newAccount('صيدلية');
      const serve = await session.installed({ api_url: cloud.url, license_key: key });
      await exec(serve, "INSERT INTO products (id, name_ar, sell_price, stock_qty) VALUES (1, 'شاي', 10, 5)");
      const page = await session.signedIn(serve, 'admin', { viewport: WIDE, acceptDialogs: true });
      const uploads: Record<string, string>[] = [];
      page.on('request', (r) => {
        if (r.url().endsWith('/api/backup/upload')) uploads.push(r.headers());
      });
      await openScreen(page, 'backup');
      await page.getByText('لا توجد نسخ سحابية بعد').waitFor();
      for (const label of ['أولى', 'ثانية']) {
        await page.getByTestId('backup-cloud-upload').click();
        await page.locator('#cloud-label').fill(label);
        await page.locator('#cloud-pin').fill('1234');
        await page.getByTestId('cloud-upload-submit').click();
        await toast(page, '☁️ تم رفع النسخة الاحتياطية للسحابة بنجاح');
        await page.getByTestId('cloud-entry').getByText(label).waitFor();
      }
      expect(uploads.map((h) => h['x-backup-encryption'])).toEqual(['aes-256-gcm', 'aes-256-gcm']);

      // The service holds only ciphertext, and the two copies of unchanged data differ.
      const list = (await (await fetch(`${cloud.url}/api/backup?licenseKey=${encodeURIComponent(key)}`)).json()) as { backups: { id: string }[] };
      const blobs = await Promise.all(
        list.backups.map(async (b) => Buffer.from(await (await fetch(`${cloud.url}/api/backup/${encodeURIComponent(b.id)}?licenseKey=${encodeURIComponent(key)}`)).arrayBuffer())),
      );
      expect(blobs).toHaveLength(2);
      expect(blobs[0].equals(blobs[1])).toBe(false);
      for (const b of blobs) expect(b.includes(Buffer.from('شاي'))).toBe(false);

      await exec(serve, "UPDATE products SET name_ar = 'قهوة' WHERE id = 1");
      await page.getByTestId('cloud-entry').first().getByTestId('cloud-restore').click();
      await page.locator('#restore-pin').fill('9999');
      await page.getByTestId('restore-pin-ok').click();
      await page.getByTestId('restore-confirm-ok').click();
      await toast(page, 'كلمة السر غير صحيحة — فشل فك التشفير');
      expect(await select(serve, 'SELECT name_ar FROM products')).toEqual([{ name_ar: 'قهوة' }]);

      // A copy in the older layout (IV | AES-GCM under SHA-256 of key + PIN + the fixed text).
      const doc = JSON.stringify({ version: '1.0', date: new Date().toISOString(), app: 'POS System', tables: { products: [{ id: 1, name_ar: 'قديم', sell_price: 3 }] } });
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(key + '4321' + 'talvorin-backup-key'));
      const aes = await crypto.subtle.importKey('raw', digest, 'AES-GCM', false, ['encrypt']);
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const sealed = Buffer.from(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, aes, new TextEncoder().encode(doc)));
      const answer = await fetch(`${cloud.url}/api/backup/upload`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream', 'X-License-Key': key, 'X-Backup-Label': encodeURIComponent('قديمة'), 'X-Backup-Tables': '1', 'X-Backup-Encryption': 'aes-256-gcm' },
        body: Buffer.concat([Buffer.from(iv), sealed]),
      });
      expect(answer.ok).toBe(true);
      // A reload signs out: sign in again and open the screen, which lists the new copy.
      await page.reload();
      await signIn(page, USERS.admin.pin);
      await openScreen(page, 'backup');
      await page.getByTestId('cloud-entry').getByText('قديمة').waitFor();
      await page.getByTestId('cloud-entry').filter({ hasText: 'قديمة' }).getByTestId('cloud-restore').click();
      await page.locator('#restore-pin').fill('4321');
      await page.getByTestId('restore-pin-ok').click();
      await page.getByTestId('restore-confirm-ok').click();
      await toast(page, /^تم استعادة 1 سجل من السحابة$/);
      expect(await select(serve, 'SELECT name_ar FROM products')).toEqual([{ name_ar: 'قديم' }]);
    } finally {
      await cloud.close();
    }
  });

  test('the cloud card and list appear only with an account key', async () => {
    const serve = await session.installed();
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE });
    await openScreen(page, 'backup');
    await page.getByTestId('backup-tips').waitFor();
    expect(await page.getByTestId('backup-cloud-upload').count()).toBe(0);
    expect(await page.getByTestId('cloud-list').count()).toBe(0);
    expect(await page.getByTestId('backup-tips').locator('li').count()).toBe(5);
  });
});

describe('product import', () => {
  test('the template imports one product; importing it again fails on its barcode', async () => {
    const serve = await session.installed();
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE });
    await openScreen(page, 'import');
    const file = { name: 'pos_import_template.csv', mimeType: 'text/csv', buffer: Buffer.from(TEMPLATE_TEXT) };

    await page.getByTestId('import-file-input').setInputFiles(file);
    await page.getByText('1 منتج جاهز للاستيراد').waitFor();
    await page.getByTestId('import-start').click();
    await page.getByTestId('import-done').waitFor();
    expect((await page.getByTestId('import-counts').innerText()).trim()).toBe('1 منتج تم استيراده');
    expect(await select(serve, 'SELECT p.name_ar, c.name_ar AS category FROM products p JOIN categories c ON c.id = p.category_id')).toEqual([
      { name_ar: 'منتج تجريبي', category: 'طعام' },
    ]);

    await page.getByText('استيراد آخر').click();
    await page.getByTestId('import-file-input').setInputFiles(file);
    await page.getByTestId('import-start').click();
    await page.getByTestId('import-done').waitFor();
    expect((await page.getByTestId('import-counts').innerText()).trim()).toBe('0 منتج تم استيراده — 1 خطأ');
  });

  test('a price below zero is refused with its row and reason; the other rows are imported', async () => {
    const serve = await session.installed();
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE });
    await openScreen(page, 'import');
    const csv = ['name,cost,price,stock', 'Good,4,10,5', 'Minus,1,-5,5', 'CostBelow,-1.5,3,5', 'Zero,0,0,1'].join('\n');
    await page.getByTestId('import-file-input').setInputFiles({ name: 'prices.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await page.getByText('2 منتج جاهز للاستيراد').waitFor();
    const refusals = ['الصف 2 (Minus): سعر البيع أقل من صفر (-5)', 'الصف 3 (CostBelow): سعر الشراء أقل من صفر (-1.5)'];
    expect(await page.getByTestId('import-refusal').allTextContents()).toEqual(refusals);
    await page.getByTestId('import-start').click();
    await page.getByTestId('import-done').waitFor();
    expect((await page.getByTestId('import-counts').innerText()).trim()).toBe('2 منتج تم استيراده — 2 خطأ');
    expect(await page.getByTestId('import-refusal').allTextContents()).toEqual(refusals);
    expect(await select(serve, 'SELECT name_ar, cost_price, sell_price FROM products ORDER BY id')).toEqual([
      { name_ar: 'Good', cost_price: 4, sell_price: 10 },
      { name_ar: 'Zero', cost_price: 0, sell_price: 0 },
    ]);
  });

  test.each([
    [
      'gauze.csv',
      ['name,cost,price,stock', 'شاش,"1,200.00","1,450.00",10', 'قطن,1,\u22124.00,5', 'مطهر,(3.00),9,1', 'كمامة,٩,١٥,٢٠', 'قفاز,1,2.50 ج.م,1'].join('\n'),
      ['الصف 2 (قطن): سعر البيع أقل من صفر (-4)', 'الصف 3 (مطهر): سعر الشراء أقل من صفر (-3)', 'الصف 5 (قفاز): سعر البيع ليس رقماً (2.50 ج.م)'],
    ],
    [
      'gauze.json',
      JSON.stringify({
        products: [
          { name: 'شاش', cost: '1,200.00', price: 1450, stock: 10 },
          { name: 'قطن', cost: 1, price: -4, stock: 5 },
          { name: 'مطهر', cost: '(3.00)', price: 9, stock: 1 },
          { name: 'كمامة', cost: '٩', price: '١٥', stock: '٢٠' },
          { name: 'قفاز', cost: 1, price: '2.50 ج.م', stock: 1 },
        ],
      }),
      ['الصف 2 (قطن): سعر البيع أقل من صفر (-4)', 'الصف 3 (مطهر): سعر الشراء أقل من صفر (-3)', 'الصف 5 (قفاز): سعر البيع ليس رقماً (2.50 ج.م)'],
    ],
  ])('%s: separators, minus signs, brackets and Arabic digits read as written; what is not a number or below zero is refused', async (name, text, refusals) => {
    const serve = await session.installed();
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE });
    await openScreen(page, 'import');
    await page.getByTestId('import-file-input').setInputFiles({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });
    await page.getByText('2 منتج جاهز للاستيراد').waitFor();
    expect(await page.getByTestId('import-refusal').allTextContents()).toEqual(refusals);
    // The preview shows each price as read; the refused rows are marked.
    const preview = await page.getByTestId('import-preview-row').evaluateAll((rows) =>
      rows.map((r) => [...r.querySelectorAll('td')].slice(1, 6).map((c) => c.textContent).concat(r.getAttribute('data-refused') ?? '')),
    );
    expect(preview[0]).toEqual(['شاش', '-', '1200.00', '1450.00', '10', '']);
    expect(preview[3]).toEqual(['كمامة', '-', '9.00', '15.00', '20', '']);
    expect(preview.map((r) => r[5])).toEqual(['', '1', '1', '', '1']);
    await page.getByTestId('import-start').click();
    await page.getByTestId('import-done').waitFor();
    expect((await page.getByTestId('import-counts').innerText()).trim()).toBe('2 منتج تم استيراده — 3 خطأ');
    expect(await select(serve, 'SELECT name_ar, cost_price, sell_price, stock_qty FROM products ORDER BY id')).toEqual([
      { name_ar: 'شاش', cost_price: 1200, sell_price: 1450, stock_qty: 10 },
      { name_ar: 'كمامة', cost_price: 9, sell_price: 15, stock_qty: 20 },
    ]);
  });

  // As Excel saves a sheet with Arabic headers: "CSV" on an Arabic Windows, "CSV UTF-8" with its mark, or without it.
  const SUGAR = 'الاسم,سعر الشراء,سعر البيع,الكمية,التصنيف\r\nسكر ناعم,3.75,4.50,12,بقالة\r\nشاي أخضر,2,3.25,40,بقالة\r\n';
  test.each([
    ['Arabic Windows (1256)', Buffer.from(encodedAs(SUGAR, 'CP1256'))],
    ['UTF-8 with its mark', Buffer.from(`\uFEFF${SUGAR}`)],
    ['UTF-8', Buffer.from(SUGAR)],
  ])('a sheet saved as %s comes in as written', async (_, buffer) => {
    const serve = await session.installed();
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE });
    await openScreen(page, 'import');
    await page.getByTestId('import-file-input').setInputFiles({ name: 'سكر.csv', mimeType: 'text/csv', buffer });
    await page.getByText('2 منتج جاهز للاستيراد').waitFor();
    const preview = await page.getByTestId('import-preview-row').evaluateAll((rows) =>
      rows.map((r) => [...r.querySelectorAll('td')].slice(1).map((c) => c.textContent)),
    );
    expect(preview).toEqual([
      ['سكر ناعم', '-', '3.75', '4.50', '12', 'بقالة'],
      ['شاي أخضر', '-', '2.00', '3.25', '40', 'بقالة'],
    ]);
    await page.getByTestId('import-start').click();
    await page.getByTestId('import-done').waitFor();
    expect((await page.getByTestId('import-counts').innerText()).trim()).toBe('2 منتج تم استيراده');
    expect(await select(serve, 'SELECT p.name_ar, p.cost_price, p.sell_price, p.stock_qty, c.name_ar AS category FROM products p JOIN categories c ON c.id = p.category_id ORDER BY p.id')).toEqual([
      { name_ar: 'سكر ناعم', cost_price: 3.75, sell_price: 4.5, stock_qty: 12, category: 'بقالة' },
      { name_ar: 'شاي أخضر', cost_price: 2, sell_price: 3.25, stock_qty: 40, category: 'بقالة' },
    ]);
  });

  const UNREADABLE =
    'لم يُستورد شيء من الملف: حروفه ليست بترميز UTF-8 ولا بترميز Windows العربي، فلا تُقرأ أسماؤه كما كُتبت. افتحه في Excel واختر «حفظ باسم» بنوع «CSV UTF-8 (محدد بفاصلة)»، ثم اختر الملف الجديد.';
  const NO_KNOWN_COLUMN =
    'لم يُستورد شيء من الملف: سطره الأول لا يسمّي أي عمود معروف، فلا يُعرف أين الاسم والسعر والكمية. اكتب في السطر الأول أسماء الأعمدة، مثل «الاسم» و«سعر البيع» و«الكمية» أو name و sell_price و stock_qty، أو ابدأ من نموذج الاستيراد.';
  test.each([
    ['a file in Western Windows (1252)', 'prices.csv', encodedAs('name,price,stock\nJalapeño,4.50,12\nTea,3,5\n', 'CP1252'), UNREADABLE],
    ['a file in UTF-16', 'prices.csv', encodedAs(SUGAR, 'UTF-16'), UNREADABLE],
    ['a JSON file in UTF-16', 'prices.json', encodedAs('[{"name":"سكر ناعم","price":4.5}]', 'UTF-16'), UNREADABLE],
    ['a file whose first line names no known column', 'prices.csv', Buffer.from('Item,Cost Price,Selling Price\nسكر ناعم,3.75,4.50\n'), NO_KNOWN_COLUMN],
  ])('%s is refused whole with what to do; nothing is stored, and a good file is read after it', async (_, name, bytes, message) => {
    const serve = await session.installed();
    await exec(serve, "INSERT INTO products (id, name_ar, sell_price, stock_qty) VALUES (1, 'قهوة', 10, 5)");
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE });
    await openScreen(page, 'import');
    await page.getByTestId('import-file-input').setInputFiles({ name, mimeType: 'text/plain', buffer: Buffer.from(bytes) });
    expect(await page.getByTestId('import-file-refused').textContent()).toBe(message);
    expect(await page.getByTestId('import-preview').count()).toBe(0);
    expect(await select(serve, 'SELECT id, name_ar, sell_price, stock_qty FROM products')).toEqual([{ id: 1, name_ar: 'قهوة', sell_price: 10, stock_qty: 5 }]);

    await page.getByTestId('import-file-input').setInputFiles({ name: 'سكر.csv', mimeType: 'text/csv', buffer: Buffer.from(SUGAR) });
    await page.getByText('2 منتج جاهز للاستيراد').waitFor();
  });

  test('the preview shows the first 100 of 250 rows, and all 250 are imported', async () => {
    const serve = await session.installed();
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE });
    await openScreen(page, 'import');
    const lines = ['name,price,category', ...Array.from({ length: 250 }, (_, i) => `"منتج ${i + 1}, كبير",${i + 1}.5,قسم ${i % 3}`)];
    await page.getByTestId('import-file-input').setInputFiles({ name: 'many.csv', mimeType: 'text/csv', buffer: Buffer.from(lines.join('\n')) });
    await page.getByText('عرض أول 100 صف من 250').waitFor();
    expect(await page.getByTestId('import-preview-row').count()).toBe(100);
    await page.getByTestId('import-start').click();
    await page.getByTestId('import-done').waitFor();
    expect(await select(serve, 'SELECT count(*) AS n, count(DISTINCT category_id) AS c FROM products')).toEqual([{ n: 250, c: 3 }]);
    expect(await select(serve, "SELECT sell_price FROM products WHERE name_ar = 'منتج 7, كبير'")).toEqual([{ sell_price: 7.5 }]);
  });
});

