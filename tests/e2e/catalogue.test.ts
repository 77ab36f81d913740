// The catalogue screens in Chromium against a real pos-serve, reached through sign-in and the shell,
// and the CSV export as a browser download when the host has no save dialog.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { INSTALLED, USERS, fileHostSession, WIDE } from '../support/session';
import { sqlOn } from '../support/sql';
import { csvFileName } from '../../web/core/export';

let serve: PosServe;
const saveDir = mkdtempSync(path.join(tmpdir(), 'pos-cat-csv-'));
const savePath = path.join(saveDir, 'products.csv');

const { select, exec } = sqlOn(() => serve);

// Plain four-digit PINs: the older stored form that sign-in still accepts.
const session = fileHostSession({
  seed: { settings: INSTALLED, users: [{ name: 'مدير', pin: '1111', role: 'admin' }, USERS.cashier] },
  options: { env: { POS_TEST_SAVE_PATH: savePath } },
  ready: (s) => (serve = s),
  done: () => rmSync(saveDir, { recursive: true, force: true }),
});

async function signedIn(pin: string, pageId: 'products' | 'categories', language?: 'en'): Promise<Page> {
  return session.signedInAt(serve, { pin }, pageId, { viewport: WIDE, acceptDownloads: true, acceptDialogs: true, language });
}

const field = (page: Page, name: string) => page.locator(`[data-testid="product-form"] [data-field="${name}"]`).first();

async function productRow(page: Page, name: string) {
  const row = page.getByTestId('product-row').filter({ has: page.getByTestId('product-name').getByText(name, { exact: true }) });
  await row.waitFor();
  return row;
}

describe('products', () => {
  test('a new product shows its margin and is stored with exactly its base unit', async () => {
    const page = await signedIn('1111', 'products');
    await page.getByTestId('add-product').click();
    await field(page, 'name_ar').fill('شاي');
    await field(page, 'sell_price').fill('10');
    await field(page, 'cost_price').fill('7');
    await field(page, 'barcode').fill('6221234567890');
    expect(await field(page, 'unit').inputValue()).toBe('piece');
    await expect.poll(() => page.getByTestId('margin-profit').textContent()).toBe('الربح: 3.00');
    expect(await page.getByTestId('margin-percent').textContent()).toBe('هامش: 30.0%');
    expect(await page.getByTestId('units-heading').textContent()).toBe('وحدات البيع (0)');
    await screenshot(page, 'catalogue-product-form');
    await page.getByTestId('save-product').click();
    await page.getByTestId('product-form').waitFor({ state: 'detached' });
    const row = await productRow(page, 'شاي');
    expect(await row.getByTestId('product-barcode').textContent()).toBe('6221234567890');
    expect(await row.getByTestId('product-sell').textContent()).toBe('10.00');

    const [product] = await select<{ id: number }>('SELECT id FROM products WHERE name_ar = $1', ['شاي']);
    expect(
      await select(
        'SELECT unit_name, unit_name_en, barcode, conversion_factor, is_base_unit, is_default, sort_order, sell_price, cost_price ' +
          'FROM product_units WHERE product_id = $1',
        [product.id],
      ),
    ).toEqual([
      { unit_name: 'حبة', unit_name_en: 'piece', barcode: '6221234567890', conversion_factor: 1, is_base_unit: 1,
        is_default: 1, sort_order: 0, sell_price: 10, cost_price: 7 },
    ]);
  });

  test('a carton of 12 without its own price shows the automatic price and its factor hint', async () => {
    const page = await signedIn('1111', 'products');
    await page.getByTestId('add-product').click();
    await field(page, 'name_ar').fill('مياه');
    await field(page, 'sell_price').fill('10');
    await field(page, 'cost_price').fill('7');
    await page.getByTestId('add-unit').click();
    const panel = page.getByTestId('unit-panel').first();
    expect(await panel.getByTestId('unit-title').textContent()).toBe('وحدة 1');
    await panel.locator('[data-field="unit_name"]').fill('كرتونة');
    await panel.locator('[data-field="conversion_factor"]').fill('12');
    expect(await panel.getByTestId('unit-sell-label').textContent()).toContain('(تلقائي)');
    await expect.poll(() => panel.locator('[data-field="sell_price"]').getAttribute('placeholder')).toBe('120.00');
    expect(await panel.locator('[data-field="cost_price"]').getAttribute('placeholder')).toBe('84.00');
    expect(await panel.getByTestId('unit-hint').textContent()).toBe('= 12 حبة');
    // The hint follows the product's price as it is typed.
    await field(page, 'sell_price').fill('11');
    await expect.poll(() => panel.locator('[data-field="sell_price"]').getAttribute('placeholder')).toBe('132.00');
    await screenshot(page, 'catalogue-units-editor');
    await page.getByTestId('save-product').click();
    await page.getByTestId('product-form').waitFor({ state: 'detached' });
    await productRow(page, 'مياه');
    const rows = await select(
      'SELECT u.unit_name, u.conversion_factor, u.sell_price, u.is_base_unit FROM product_units u ' +
        'JOIN products p ON p.id = u.product_id WHERE p.name_ar = $1 ORDER BY u.id',
      ['مياه'],
    );
    expect(rows).toEqual([
      { unit_name: 'حبة', conversion_factor: 1, sell_price: 11, is_base_unit: 1 },
      { unit_name: 'كرتونة', conversion_factor: 12, sell_price: null, is_base_unit: 0 },
    ]);
  });

  test('a factor of 0 is refused with a message and the dialog keeps what was typed', async () => {
    const page = await signedIn('1111', 'products');
    const before = await select<{ n: number }>('SELECT count(*) AS n FROM products');
    await page.getByTestId('add-product').click();
    await field(page, 'name_ar').fill('صفر');
    await field(page, 'sell_price').fill('3');
    await page.getByTestId('add-unit').click();
    await page.locator('[data-testid="unit-panel"] [data-field="conversion_factor"]').fill('0');
    await page.getByTestId('save-product').click();
    await page.getByText('المعامل يجب أن يكون رقماً أكبر من صفر', { exact: false }).waitFor();
    expect(await field(page, 'name_ar').inputValue()).toBe('صفر');
    expect(await select('SELECT count(*) AS n FROM products')).toEqual(before);
  });

  test('a delete that an order line refuses keeps the product and says why', async () => {
    const { lastInsertId: productId } = await exec("INSERT INTO products (name_ar, sell_price) VALUES ('مطلوب', 8)");
    const { lastInsertId: poId } = await exec("INSERT INTO purchase_orders (po_number) VALUES ('PO-CAT1')");
    await exec(
      "INSERT INTO purchase_order_items (po_id, product_id, product_name, quantity, unit_cost, total) VALUES ($1, $2, 'مطلوب', 1, 5, 5)",
      [poId, productId],
    );
    const page = await signedIn('1111', 'products');
    const row = await productRow(page, 'مطلوب');
    await row.getByTestId('delete-product').click();
    await page.getByText('لا يمكن حذف المنتج لأنه مستخدم في أمر شراء أو جرد أو مرتجع').waitFor();
    expect(await select('SELECT count(*) AS n FROM products WHERE id = $1', [productId])).toEqual([{ n: 1 }]);
    expect(await page.getByTestId('product-name').getByText('مطلوب', { exact: true }).count()).toBe(1);
  });

  test('a cashier sees no add button, no cost column and no actions, and exports seven columns', async () => {
    await exec("INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('سكر', 30, 25, 4)");
    const page = await signedIn('3333', 'products');
    await productRow(page, 'سكر');
    expect(await page.getByTestId('add-product').count()).toBe(0);
    expect(await page.getByTestId('cost-header').count()).toBe(0);
    expect(await page.getByTestId('edit-product').count()).toBe(0);
    expect(await page.locator('[data-testid="products-table"] thead th').count()).toBe(5);

    const download = page.waitForEvent('download', { timeout: 60_000 }).then((d) => d.path()).catch(() => null);
    await page.getByTestId('export-csv').click();
    const file = await Promise.race([
      download,
      expect.poll(() => existsSync(savePath), { timeout: 60_000 }).toBe(true).then(() => savePath),
    ]);
    const text = readFileSync(file!, 'utf8');
    const [header, ...lines] = text.replace(/^\uFEFF/, '').split('\n');
    expect(header).toBe('"الاسم","الباركود","SKU","التصنيف","سعر البيع","المخزون","الوحدة"');
    const sugar = lines.find((l) => l.startsWith('"سكر"'))!;
    expect(sugar.split(',')).toHaveLength(7);
    expect(sugar).not.toContain('25.00');
  });
});

describe('products list', () => {
  test("a new search's rows take the places of the rows shown: the same row elements show the new products", async () => {
    await exec("INSERT INTO products (name_ar, sell_price) VALUES ('حليب كامل الدسم', 12), ('خبز أسمر', 3)");
    const page = await signedIn('1111', 'products');
    await expect.poll(() => page.getByTestId('product-name').first().textContent()).toBe('خبز أسمر');
    await page.evaluate(() => {
      (window as unknown as { heldRow: Element | null }).heldRow = document.querySelector('[data-testid="product-row"]');
    });
    await page.getByTestId('product-search').fill('حليب كامل');
    await expect.poll(() => page.getByTestId('product-name').allTextContents()).toEqual(['حليب كامل الدسم']);
    const kept = await page.evaluate(() => {
      const held = (window as unknown as { heldRow: Element | null }).heldRow;
      return held !== null && held.isConnected && held === document.querySelector('[data-testid="product-row"]');
    });
    expect(kept).toBe(true);
  });
});

describe('export without a save dialog', () => {
  test('under pos-serve the CSV lands in the browser as a download', async () => {
    const plain = await session.start({ settings: INSTALLED, users: [{ name: 'مدير', pin: '1111', role: 'admin' }] });
    await plain.invoke('plugin:sql|execute', {
      db: 'sqlite:pos.db',
      query: "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('عسل', 120, 90, 3)",
      values: [],
    });
    const page = await session.signedInAt(plain, { pin: '1111' }, 'products', { viewport: WIDE, acceptDownloads: true });
    await productRow(page, 'عسل');
    const download = page.waitForEvent('download');
    await page.getByTestId('export-csv').click();
    const file = await download;
    expect(file.suggestedFilename()).toBe(csvFileName('منتجات'));
    const text = readFileSync((await file.path())!, 'utf8');
    expect(text.startsWith('\uFEFF"الاسم"')).toBe(true);
    expect(text).toContain('"عسل"');
  });
});

interface IpcBody {
  cmd?: string;
  args?: { query?: string; values?: unknown[] };
}

describe('products under a slow or failing host', () => {
  test('an older search that finishes last does not replace the newer result', async () => {
    await exec("INSERT INTO products (name_ar, sell_price) VALUES ('زيت زيتون', 90), ('زيت ذرة', 60)");
    const page = await signedIn('1111', 'products');
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let heldDone!: () => void;
    const heldFinished = new Promise<void>((r) => (heldDone = r));
    let olderSent!: () => void;
    const olderSeen = new Promise<void>((r) => (olderSent = r));
    await page.route('**/ipc', async (route) => {
      const body = route.request().postDataJSON() as IpcBody;
      if (body.cmd === 'plugin:sql|select' && body.args?.values?.[0] === '%زيت%') {
        olderSent();
        await held;
        await route.continue();
        setTimeout(heldDone, 0);
        return;
      }
      await route.continue();
    });
    const search = page.getByTestId('product-search');
    await search.fill('زيت');
    // Typing waits a moment before searching: the older search must be on its way before the newer one.
    await olderSeen;
    await search.fill('زيت ز');
    await expect.poll(() => page.getByTestId('product-name').allTextContents()).toEqual(['زيت زيتون']);
    const olderAnswer = page.waitForResponse((r) => (r.request().postDataJSON() as IpcBody)?.args?.values?.[0] === '%زيت%');
    release();
    await olderAnswer;
    await heldFinished;
    // Give the page a chance to (wrongly) apply the older answer before looking again.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(await page.getByTestId('product-name').allTextContents()).toEqual(['زيت زيتون']);
    expect(await page.getByTestId('products-heading').textContent()).toContain('(1)');
  });

  test('units that could not be read block the save, so the stored units stay', async () => {
    const page = await signedIn('1111', 'products');
    await page.getByTestId('add-product').click();
    await field(page, 'name_ar').fill('أرز');
    await field(page, 'sell_price').fill('20');
    await page.getByTestId('add-unit').click();
    await page.locator('[data-testid="unit-panel"] [data-field="unit_name"]').fill('شوال');
    await page.locator('[data-testid="unit-panel"] [data-field="conversion_factor"]').fill('25');
    await page.getByTestId('save-product').click();
    await page.getByTestId('product-form').waitFor({ state: 'detached' });
    const unitsBefore = await select(
      "SELECT u.* FROM product_units u JOIN products p ON p.id = u.product_id WHERE p.name_ar = 'أرز' ORDER BY u.id",
    );
    expect(unitsBefore).toHaveLength(2);

    await page.route('**/ipc', async (route) => {
      const body = route.request().postDataJSON() as IpcBody;
      if (body.cmd === 'plugin:sql|select' && body.args?.query?.includes('FROM product_units WHERE product_id')) {
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'disk I/O error' }) });
        return;
      }
      await route.continue();
    });
    const row = await productRow(page, 'أرز');
    await row.getByTestId('edit-product').click();
    await page.getByTestId('units-unreadable').waitFor();
    await field(page, 'sell_price').fill('22');
    await page.getByTestId('save-product').click();
    await page.getByText('تعذر قراءة وحدات البيع لهذا المنتج، فلا يمكن حفظه الآن', { exact: false }).waitFor();
    expect(await page.getByTestId('product-form').count()).toBe(1);
    const unitsAfter = await select(
      "SELECT u.* FROM product_units u JOIN products p ON p.id = u.product_id WHERE p.name_ar = 'أرز' ORDER BY u.id",
    );
    expect(unitsAfter).toEqual(unitsBefore);
    expect(await select("SELECT sell_price FROM products WHERE name_ar = 'أرز'")).toEqual([{ sell_price: 20 }]);
  });

  test('a second press while the save runs writes the product once', async () => {
    const page = await signedIn('1111', 'products');
    let batches = 0;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    await page.route('**/ipc', async (route) => {
      const body = route.request().postDataJSON() as IpcBody;
      if (body.cmd === 'plugin:sql|batch') {
        batches++;
        await held;
      }
      await route.continue();
    });
    await page.getByTestId('add-product').click();
    await field(page, 'name_ar').fill('عدس');
    await field(page, 'sell_price').fill('15');
    await page.evaluate(() => {
      const button = document.querySelector<HTMLButtonElement>('[data-testid="save-product"]')!;
      button.click();
      button.click();
    });
    await expect.poll(() => batches).toBe(1);
    release();
    await page.getByTestId('product-form').waitFor({ state: 'detached' });
    await productRow(page, 'عدس');
    expect(batches).toBe(1);
    expect(await select("SELECT count(*) AS n FROM products WHERE name_ar = 'عدس'")).toEqual([{ n: 1 }]);
  });

  test('a large picture is scaled down before it is stored', async () => {
    const page = await signedIn('1111', 'products');
    const png = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 1600;
      c.height = 1000;
      const g = c.getContext('2d')!;
      for (let i = 0; i < 200; i++) {
        g.fillStyle = `hsl(${(i * 37) % 360} 70% 50%)`;
        g.fillRect((i * 53) % 1600, (i * 31) % 1000, 120, 90);
      }
      return c.toDataURL('image/png').split(',')[1];
    });
    const original = Buffer.from(png, 'base64');
    await page.getByTestId('add-product').click();
    await field(page, 'name_ar').fill('صورة');
    await field(page, 'sell_price').fill('5');
    await page.getByTestId('picture-input').setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: original });
    await page.getByTestId('picture-preview').waitFor();
    await page.getByTestId('save-product').click();
    await page.getByTestId('product-form').waitFor({ state: 'detached' });
    const [{ image_path }] = await select<{ image_path: string }>("SELECT image_path FROM products WHERE name_ar = 'صورة'");
    expect(image_path.startsWith('data:image/jpeg;base64,')).toBe(true);
    const size = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, image_path);
    expect(size).toEqual([320, 200]);
    expect(image_path.length).toBeLessThan(png.length);
  });
});

describe('categories', () => {
  test('deleting a main category removes its child and grandchild; their product shows "-"', async () => {
    const page = await signedIn('1111', 'categories');
    const addUnder = async (parent: string | null, name: string) => {
      if (parent === null) await page.getByTestId('add-category').click();
      else
        await page
          .getByTestId('category-row')
          .filter({ has: page.getByTestId('category-name').getByText(parent, { exact: true }) })
          .getByTestId('add-subcategory')
          .click();
      await page.locator('[data-testid="category-form"] [data-field="name_ar"]').fill(name);
      await page.getByTestId('save-category').click();
      await page.getByTestId('category-form').waitFor({ state: 'detached' });
      await page.getByTestId('category-name').getByText(name, { exact: true }).waitFor();
    };
    await addUnder(null, 'أ');
    await addUnder('أ', 'ب');
    await addUnder('ب', 'ج');
    await addUnder(null, 'د');
    const badge = page.getByTestId('category-row').filter({ has: page.getByText('أ', { exact: true }) }).getByTestId('children-badge');
    expect(await badge.textContent()).toBe('1 فرعي');
    await screenshot(page, 'catalogue-category-tree');

    const [c] = await select<{ id: number }>("SELECT id FROM categories WHERE name_ar = 'ج'");
    await exec("INSERT INTO products (name_ar, sell_price, category_id) VALUES ('منتج ج', 5, $1)", [c.id]);

    await page
      .getByTestId('category-row')
      .filter({ has: page.getByTestId('category-name').getByText('أ', { exact: true }) })
      .getByTestId('delete-category')
      .click();
    await page.getByTestId('category-name').getByText('ج', { exact: true }).waitFor({ state: 'detached' });
    expect(await page.getByTestId('category-name').allTextContents()).toEqual(['د']);
    expect(await page.getByTestId('categories-heading').textContent()).toContain('(1)');
    expect(await select("SELECT name_ar FROM categories WHERE name_ar IN ('أ', 'ب', 'ج')")).toEqual([]);

    await page.locator('[data-tour-id="nav-products"]').click();
    const row = await productRow(page, 'منتج ج');
    expect(await row.getByTestId('product-category').textContent()).toBe('-');
  });
});

describe('English interface', () => {
  test('names without an English text fall back to the Arabic name in lists, tree and choices', async () => {
    const { lastInsertId: catId } = await exec("INSERT INTO categories (name_ar, name_en) VALUES ('بقالة', '')");
    await exec("INSERT INTO categories (name_ar, name_en, parent_id) VALUES ('معلبات', 'Canned', $1)", [catId]);
    await exec("INSERT INTO products (name_ar, name_en, sell_price, category_id) VALUES ('فول', NULL, 12, $1)", [catId]);
    await exec("INSERT INTO products (name_ar, name_en, sell_price) VALUES ('حمص', 'Chickpeas', 14)");
    const page = await signedIn('1111', 'categories', 'en');
    expect(await page.evaluate(() => document.documentElement.dir)).toBe('ltr');
    await page.getByTestId('category-name').getByText('Canned', { exact: true }).waitFor();
    expect(await page.getByTestId('category-name').getByText('بقالة', { exact: true }).count()).toBe(1);
    await page.getByTestId('add-category').click();
    const choices = await page.locator('[data-testid="category-form"] [data-field="parent_id"] option').allTextContents();
    expect(choices[0]).toBe('Root Category');
    expect(choices).toEqual(expect.arrayContaining(['بقالة', 'Canned']));
    await page.getByTestId('dialog-close').click();

    await page.locator('[data-tour-id="nav-products"]').click();
    await productRow(page, 'Chickpeas');
    const beans = await productRow(page, 'فول');
    // The category column shows the stored Arabic name of the category.
    expect(await beans.getByTestId('product-category').textContent()).toBe('بقالة');
    expect(await page.getByTestId('products-heading').textContent()).toMatch(/^Products \(\d+\)$/);
  });
});

