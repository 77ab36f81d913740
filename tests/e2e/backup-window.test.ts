// Backup and restore in the real window (under Xvfb): the host writes the file chosen in its save
// dialog and reads the one chosen in its open dialog after the program's own question; the page
// only asks and shows the result.
import { afterEach, expect, test } from 'vitest';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPosServe } from '../support/posServe';
import { DB, addUsers, exec, putSettings } from '../support/sql';
import { PAGE_HELPERS, runWindowProbe } from '../support/windowProbe';

let home = '';
afterEach(() => {
  if (home) rmSync(home, { recursive: true, force: true });
  home = '';
});

test('the window saves the backup where its dialog chose and restores the chosen file after its question', async () => {
  home = mkdtempSync(path.join(tmpdir(), 'pos-backup-window-'));
  const serve = await startPosServe({ dataHome: home });
  try {
    await serve.invoke('plugin:sql|load', { db: DB });
    await putSettings(serve, { setup_completed: 'true', tour_completed: 'true' });
    await addUsers(serve, [{ name: 'مدير', pin: '1111', role: 'admin' }]);
    await exec(serve, "INSERT INTO products (id, name_ar, sell_price, stock_qty) VALUES (1, 'شاي', 10, 5)");
  } finally {
    await serve.stop();
  }
  const file = path.join(home, 'نسخة المحل.json');
  const { value, dialogs } = await runWindowProbe<{ exported: string; asked: string; restored: string; after: unknown; document: { status: number; products: unknown[] }; upload: unknown }>(
    home,
    `${PAGE_HELPERS}
     const call = async (cmd, args) => (await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json();
     const sql = (query) => call('plugin:sql|select', { db: 'sqlite:pos.db', query, values: [] });
     await signIn('1111');
     await openScreen('backup');
     (await until('the export card', () => document.querySelector('[data-testid="backup-export"]'))).click();
     const exported = await until('the export result', () => toastText(/^(تم إنشاء|فشل إنشاء)/));
     await call('plugin:sql|execute', { db: 'sqlite:pos.db', query: "UPDATE products SET name_ar = 'قهوة', stock_qty = 99", values: [] });
     document.querySelector('[data-testid="backup-restore"]').click();
     const asked = (await until('the restore question', () => document.querySelector('[data-testid="restore-confirm-message"]'))).textContent;
     document.querySelector('[data-testid="restore-confirm-ok"]').click();
     const restored = await until('the restore result', () => toastText(/^(تم استعادة|فشل استعادة)/));
     const after = (await sql('SELECT name_ar, stock_qty FROM products')).value;
     // The document and a restore of one sent by the page, as the encrypted copies use them.
     const doc = await fetch('/backup/document?id=w1');
     const text = await doc.text();
     const upload = await (await fetch('/backup/restore?id=w2', { method: 'POST', body: text })).json();
     return { exported, asked, restored, after, document: { status: doc.status, products: JSON.parse(text).tables.products }, upload };`,
    { env: { POS_TEST_SAVE_PATH: file, POS_TEST_OPEN_PATH: file, POS_TEST_CONFIRM: 'no' } },
  );
  const doc = JSON.parse(readFileSync(file, 'utf8')) as { tables: { products: Record<string, unknown>[] } };
  expect(doc.tables.products).toEqual([expect.objectContaining({ id: 1, name_ar: 'شاي', stock_qty: 5 })]);
  expect(value.exported).toMatch(/^تم إنشاء نسخة احتياطية \(\d+(\.\d)? (B|KB)\)$/);
  // The question is the program's own; no box of the web view's was shown.
  expect(value.asked).toBe('⚠️ سيتم استبدال جميع البيانات الحالية بالبيانات من النسخة الاحتياطية. هل أنت متأكد؟');
  expect(dialogs).toEqual([]);
  expect(value.restored).toMatch(/^تم استعادة \d+ سجل من \d+ جدول$/);
  expect(value.after).toEqual([{ name_ar: 'شاي', stock_qty: 5 }]);
  expect(value.document).toEqual({ status: 200, products: [expect.objectContaining({ id: 1, name_ar: 'شاي' })] });
  expect(value.upload).toMatchObject({ ok: true, value: { tablesRestored: expect.any(Number) } });
}, 180_000);
