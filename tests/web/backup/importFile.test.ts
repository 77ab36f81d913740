import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { startCoreHost } from '../../support/coreHost';
import { exec, select } from '../../support/sql';
import { encodedAs } from '../../support/codePage';
import { buildCsv } from '../../../web/core/export';
import {
  decodeImportBytes,
  ImportFileRefused,
  importProducts,
  parseImportFile,
  parseImportText,
  readNumber,
  refusedRows,
  TEMPLATE_TEXT,
  type ImportRow,
} from '../../../web/backup/importFile';

test.each([
  ['12.5', 12.5],
  ['  7', 7],
  ['1e2', 100],
  ['.5', 0.5],
  ['+3', 3],
  ['', 0],
  ['   ', 0],
  // Thousands separators, in groups of three only.
  ['1,450.00', 1450],
  ['12,345,678.5', 12345678.5],
  // Arabic-Indic and Persian digits, the Arabic decimal and thousands separators.
  ['١٥', 15],
  ['١٬٤٥٠٫٧٥', 1450.75],
  ['۲۵.۵', 25.5],
  // A direction mark around a number copied from right-to-left text.
  ['\u200F١٥\u200F', 15],
  // Minus signs: the hyphen, U+2212, a dash; and the amount in parentheses.
  ['-5', -5],
  ['\u22124.00', -4],
  ['\u20132', -2],
  ['(3.00)', -3],
  ['(١٬٢٠٠)', -1200],
  // Not a number as a whole: refused, never read as its leading part or 0.
  ['abc', null],
  ['-3.25kg', null],
  ['15 EGP', null],
  ['12,5', null],
  ['1,45', null],
  ['1.2.3', null],
  ['(-3)', null],
  ['(3', null],
  ['--3', null],
  ['Infinity', null],
  ['1e999', null],
  [true, null],
  [{}, null],
  // JSON values: a number as itself, absent values as 0.
  [-4, -4],
  [19.99, 19.99],
  [undefined, 0],
  [null, 0],
  [false, 0],
])('number cell %j reads %s', (cell, value) => {
  expect(readNumber(cell)).toBe(value);
});

describe('CSV reading', () => {
  test('the template gives its one sample product', () => {
    expect(parseImportText('pos_import_template.csv', TEMPLATE_TEXT)).toEqual([
      {
        name_ar: 'منتج تجريبي',
        name_en: 'Test Product',
        barcode: '6281000000001',
        sku: 'SKU001',
        cost_price: 10,
        sell_price: 15,
        stock_qty: 100,
        category: 'طعام',
      },
    ]);
  });

  test('quoted cells keep their commas, quotes and apostrophes; CRLF lines and blank lines are fine', () => {
    const text = 'name,price,category\r\n"Cola, 1L",12.5,"Soft ""fizzy"" drinks"\r\n\r\nChildren\'s juice,3,\r\n';
    const rows = parseImportText('a.csv', text)!;
    expect(rows.map((r) => [r.name_ar, r.sell_price, r.category])).toEqual([
      ['Cola, 1L', 12.5, 'Soft "fizzy" drinks'],
      ["Children's juice", 3, ''],
    ]);
  });

  test.each([
    ['Product_Name,Price\nشاي,5', 'شاي', 5],
    ['"Price",Title\n5,شاي', '5', 5],
    ['name_ar,name\nأ,ب', 'أ', 0],
    ['name,name_ar\nأ,ب', 'أ', 0],
    ['اسم المنتج,سعر البيع\nأرز,30', 'أرز', 30],
  ])('header %j: name %s, price %d', (text, name, price) => {
    const [row] = parseImportText('x.csv', text)!;
    expect(row.name_ar).toBe(name);
    expect(row.sell_price).toBe(price);
  });

  test('a line with an empty name is skipped; a short line leaves its missing text fields empty', () => {
    const rows = parseImportText('x.csv', 'name,barcode,sku,category\n,1,2,3\nشاي,629\n')!;
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ name_ar: 'شاي', barcode: '629', sku: null, category: null });
  });

  test('fewer than two lines gives nothing to preview', () => {
    expect(parseImportText('x.csv', 'name,price\n\n')).toBeNull();
  });

  test('a file named .JSON in capitals is read as CSV', () => {
    expect(parseImportText('X.JSON', 'name\nشاي')!.map((r) => r.name_ar)).toEqual(['شاي']);
  });

  test('our own CSV export of products reads back', () => {
    const csv = buildCsv(
      [
        { key: 'name_ar', label: 'name_ar' },
        { key: 'barcode', label: 'barcode' },
        { key: 'sell_price', label: 'sell_price' },
      ],
      [
        { name_ar: 'قهوة, تركي', barcode: '6220000000001', sell_price: 45.5 },
        { name_ar: '=SUM(A1)', barcode: null, sell_price: 1 },
      ],
    );
    expect(parseImportText('export.csv', csv)!.map((r) => [r.name_ar, r.barcode, r.sell_price])).toEqual([
      ['قهوة, تركي', '6220000000001', 45.5],
      ["'=SUM(A1)", '', 1],
    ]);
  });
});

describe('the characters of a file', () => {
  const arabic = 'الاسم,سعر البيع,الكمية\nسكر ناعم,4.50,12\nشاي،أخضر,3,1';
  // Letters of Persian and Urdu and the French ones the Arabic code page has keep their places.
  const mixed = 'name,price\nNescafé Crème قهوة,5\nچاي گرم,2';
  const refused = Symbol('refused');
  test.each<[string, Uint8Array, string | typeof refused]>([
    ['UTF-8 with its byte-order mark', Buffer.from(`\uFEFF${arabic}`), arabic],
    ['UTF-8 without it', Buffer.from(arabic), arabic],
    ['plain ASCII', Buffer.from('name,price\ntea,5'), 'name,price\ntea,5'],
    ['an empty file', new Uint8Array(0), ''],
    // Letters already lost in an earlier conversion are in the file itself: read as they are.
    ['UTF-8 holding the replacement character', Buffer.from('name\n\uFFFD\uFFFD'), 'name\n\uFFFD\uFFFD'],
    ['Arabic Windows (1256)', encodedAs(arabic, 'CP1256'), arabic],
    ['Arabic Windows with Latin, Persian and Urdu letters', encodedAs(mixed, 'CP1256'), mixed],
    // Not UTF-8, and not Arabic Windows text either: refused, never read as it happens to come out.
    ['Western Windows (1252) with ñ', encodedAs('name,price\nJalapeño,5', 'CP1252'), refused],
    ['Western Windows (1252) with ö and ß', encodedAs('name\nGröße', 'CP1252'), refused],
    ['UTF-16 with its mark', encodedAs(arabic, 'UTF-16'), refused],
    ['UTF-16 little-endian without a mark', encodedAs(arabic, 'UTF-16LE'), refused],
    ['UTF-16 big-endian without a mark', encodedAs(arabic, 'UTF-16BE'), refused],
    ['a control character beside a byte that is not UTF-8', Uint8Array.from([0x6e, 0x61, 0x01, 0xc7, 0x0a]), refused],
  ])('%s', (_, bytes, expected) => {
    if (expected === refused) {
      expect(() => decodeImportBytes(bytes)).toThrow(expect.objectContaining({ problem: 'encoding' }));
    } else expect(decodeImportBytes(bytes)).toBe(expected);
  });

  test('a file saved by Excel on an Arabic Windows comes in as written, in CSV and JSON alike', async () => {
    const csv = new File([encodedAs('الاسم,سعر البيع,الكمية,التصنيف\r\nسكر ناعم,4.50,12,بقالة\r\n', 'CP1256')], 'سكر.csv');
    const json = new File([encodedAs('[{"الاسم":"سكر ناعم","السعر":"4.50","الكمية":12,"التصنيف":"بقالة"}]', 'CP1256')], 'سكر.json');
    for (const file of [csv, json]) {
      expect(await parseImportFile(file)).toEqual([
        { name_ar: 'سكر ناعم', name_en: '', barcode: '', sku: '', cost_price: 0, sell_price: 4.5, stock_qty: 12, category: 'بقالة' },
      ]);
    }
    const latin = new File([encodedAs('name,price\nJalapeño,5', 'CP1252')], 'x.csv');
    await expect(parseImportFile(latin)).rejects.toThrow(ImportFileRefused);
  });

  test('a text holding the replacement character refuses its row, with the reason; the other rows are read', () => {
    const rows = parseImportText('x.csv', 'name,price,category,barcode\n\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD,4.50,,\nسكر,3,\uFFFD\uFFFD,\nشاي,2,بقالة,12\uFFFD')!;
    expect(rows.filter((r) => !r.refusal).map((r) => r.name_ar)).toEqual([]);
    expect(refusedRows(rows)).toEqual([
      { row: 1, name: '\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD', reason: 'الاسم فيه حروف تالفة (\uFFFD)' },
      { row: 2, name: 'سكر', reason: 'التصنيف فيه حروف تالفة (\uFFFD)' },
      { row: 3, name: 'شاي', reason: 'الباركود فيه حروف تالفة (\uFFFD)' },
    ]);
    const [json] = parseImportText('x.json', '[{"name":"\uFFFD\uFFFD","name_en":"ok","price":5}]')!;
    expect(json.refusal).toBe('الاسم فيه حروف تالفة (\uFFFD)');
  });
});

describe('a CSV header that names no known column', () => {
  // Read on, every row would come in with its first cell as the name and prices and stock of 0.
  test.each([
    ['header of unknown names', 'Item,Cost Price,Selling Price\nشاي,2,3'],
    ['no header: the first product in its place', 'سكر ناعم,4.50,12\nشاي,3,5'],
    ['a header whose letters were lost', '\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD,\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\n\uFFFD\uFFFD\uFFFD,4.50'],
  ])('%s: the file is refused whole', (_, text) => {
    expect(() => parseImportText('x.csv', text)).toThrow(expect.objectContaining({ problem: 'no-known-column' }));
  });

  test.each([
    ['one known column beside unknown ones', 'Item,price\nشاي,3', ['شاي', 3]],
    ['the name alone', 'الاسم\nشاي', ['شاي', 0]],
  ])('%s: read as before', (_, text, [name, price]) => {
    const [row] = parseImportText('x.csv', text)!;
    expect([row.name_ar, row.sell_price]).toEqual([name, price]);
  });
});

describe('JSON reading', () => {
  test.each([
    ['[{"name":"أ","price":"5"}]', ['أ']],
    ['{"items":[{"name":"ب"}]}', ['ب']],
    ['{"products":[],"items":[{"name":"ب"}]}', []],
    ['{"data":[{"الاسم":"ج","السعر":2}]}', ['ج']],
    ['{"other":[1]}', []],
  ])('%s', (text, names) => {
    expect(parseImportText('f.json', text)!.map((r) => r.name_ar)).toEqual(names);
  });

  test('numbers as text, a barcode given as a number; a quantity loses its fraction', () => {
    const [row] = parseImportText('f.json', '[{"name":"أ","barcode":6281000000001,"price":"1,450.00","cost":"٩٥٠","qty":3,"stock":"7.9"}]')!;
    expect(row).toEqual({ name_ar: 'أ', name_en: '', barcode: '6281000000001', sku: '', category: '', sell_price: 1450, cost_price: 950, stock_qty: 7 });
  });

  test.each(['not json', 'null', '{"products": 5}'])('%s cannot be read', (text) => {
    expect(() => parseImportText('f.json', text)).toThrow();
  });
});

describe('number cells in CSV and JSON files alike', () => {
  // The same products, each cell as a shop's file may write it; JSON gives some as numbers.
  const products: [string, unknown, unknown, unknown][] = [
    ['Gauze', '1,200.00', '1,450.00', 10],
    ['Minus', 1, '\u22124.00', 5],
    ['Paren', '(3.00)', 5, 1],
    ['Arabic', '١٠', '١٥', '٢٠'],
    ['Word', 2, 'abc', 1],
    ['NegativeJson', 2, -5, 1],
    ['Stock', 2, 3, '-1'],
    ['Both', 'x', '(2)', 1],
    ['Empty', '', '', ''],
  ];
  const csvCell = (v: unknown) => (typeof v === 'string' && v.includes(',') ? `"${v}"` : String(v));
  const files: [string, string][] = [
    ['prices.csv', ['name,cost,price,stock', ...products.map((p) => p.map(csvCell).join(','))].join('\n')],
    ['prices.json', JSON.stringify(products.map(([name, cost, price, stock]) => ({ name, cost, price, stock })))],
  ];

  test.each(files)('%s: the numbers are read whole; a cell not a number or below zero refuses its row, with the reason', (name, text) => {
    const rows = parseImportText(name, text)!;
    expect(rows.filter((r) => !r.refusal).map((r) => [r.name_ar, r.cost_price, r.sell_price, r.stock_qty])).toEqual([
      ['Gauze', 1200, 1450, 10],
      ['Arabic', 10, 15, 20],
      ['Empty', 0, 0, 0],
    ]);
    expect(refusedRows(rows)).toEqual([
      { row: 2, name: 'Minus', reason: 'سعر البيع أقل من صفر (-4)' },
      { row: 3, name: 'Paren', reason: 'سعر الشراء أقل من صفر (-3)' },
      { row: 5, name: 'Word', reason: 'سعر البيع ليس رقماً (abc)' },
      { row: 6, name: 'NegativeJson', reason: 'سعر البيع أقل من صفر (-5)' },
      { row: 7, name: 'Stock', reason: 'الكمية أقل من صفر (-1)' },
      { row: 8, name: 'Both', reason: 'سعر الشراء ليس رقماً (x)، سعر البيع أقل من صفر (-2)' },
    ]);
  });
});

describe('importing', () => {
  let serve: PosServe;
  beforeAll(async () => {
    serve = await startCoreHost();
  });
  afterAll(async () => {
    await serve?.stop();
  });
  beforeEach(async () => {
    await exec(serve, 'DELETE FROM product_units');
    await exec(serve, 'DELETE FROM products');
    await exec(serve, 'DELETE FROM categories');
  });

  const row = (over: Partial<ImportRow>): ImportRow => ({
    name_ar: 'منتج',
    name_en: '',
    barcode: '',
    sku: '',
    cost_price: 0,
    sell_price: 0,
    stock_qty: 0,
    category: '',
    ...over,
  });

  test('the template imports one product in a new category; importing it again fails on its barcode', async () => {
    const rows = parseImportText('pos_import_template.csv', TEMPLATE_TEXT)!;
    expect(await importProducts(rows)).toEqual({ imported: 1, failed: 0 });
    expect(await select(serve, 'SELECT p.name_ar, p.name_en, p.barcode, p.sku, p.cost_price, p.sell_price, p.stock_qty, p.unit, c.name_ar AS category FROM products p JOIN categories c ON c.id = p.category_id')).toEqual([
      { name_ar: 'منتج تجريبي', name_en: 'Test Product', barcode: '6281000000001', sku: 'SKU001', cost_price: 10, sell_price: 15, stock_qty: 100, unit: 'piece', category: 'طعام' },
    ]);
    expect(await importProducts(rows)).toEqual({ imported: 0, failed: 1 });
    expect(await select(serve, 'SELECT count(*) AS n FROM categories')).toEqual([{ n: 1 }]);
  });

  test('categories are found by either name and created once; rows without sku or barcode never collide', async () => {
    await exec(serve, "INSERT INTO categories (name_ar, name_en) VALUES ('مشروبات', 'Drinks')");
    const counts = await importProducts([
      row({ name_ar: 'أ', category: 'Drinks' }),
      row({ name_ar: 'ب', category: 'ألبان' }),
      row({ name_ar: 'ج', category: 'ألبان' }),
      row({ name_ar: 'د' }),
      row({ name_ar: 'هـ', barcode: '111' }),
      row({ name_ar: 'و', barcode: '111', category: 'مخبوزات' }),
    ]);
    expect(counts).toEqual({ imported: 5, failed: 1 });
    expect(await select(serve, 'SELECT p.name_ar, c.name_ar AS category FROM products p LEFT JOIN categories c ON c.id = p.category_id ORDER BY p.id')).toEqual([
      { name_ar: 'أ', category: 'مشروبات' },
      { name_ar: 'ب', category: 'ألبان' },
      { name_ar: 'ج', category: 'ألبان' },
      { name_ar: 'د', category: null },
      { name_ar: 'هـ', category: null },
    ]);
    // The category made for the failing row stays.
    expect(await select(serve, 'SELECT name_ar FROM categories ORDER BY id')).toEqual([{ name_ar: 'مشروبات' }, { name_ar: 'ألبان' }, { name_ar: 'مخبوزات' }]);
  });
});
