// @vitest-environment jsdom
// Label selection and the printed sheet's document; the product query against a real pos-serve.
import { describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { sqlOn } from '../../support/sql';
import {
  buildLabelSheetHtml,
  changeLabelCopies,
  defaultSheetSettings,
  labelCounter,
  searchLabelProducts,
  toggleLabelProduct,
  type LabelProduct,
  type LabelSelection,
} from '../../../web/pages/catalogue/labels';

const A: LabelProduct = { id: 1, name_ar: 'أ', barcode: '6221000000017', sell_price: 5, sku: '' };
const B: LabelProduct = { id: 2, name_ar: 'ب <b>&</b>', barcode: '', sell_price: 7.5, sku: 'SKU-B' };
const C: LabelProduct = { id: 3, name_ar: 'ج', barcode: '', sell_price: 1, sku: '' };

function choose(...steps: [LabelProduct, number][]): LabelSelection {
  let s: LabelSelection = [];
  for (const [p, copies] of steps) {
    s = toggleLabelProduct(s, p);
    for (let i = 1; i < copies; i++) s = changeLabelCopies(s, p.id, 1);
  }
  return s;
}

function labelsOf(html: string): { name: string | null; code: string | null; bars: number; price: string | null }[] {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  return [...doc.querySelectorAll('.label')].map((l) => ({
    name: l.querySelector('.name')?.textContent ?? null,
    code: l.querySelector('.code')?.textContent ?? null,
    bars: l.querySelectorAll('svg rect').length,
    price: l.querySelector('.price')?.textContent ?? null,
  }));
}

describe('selection', () => {
  test('A, B, C with 2, 1, 3 copies count 3 products and 6 labels and print A, A, B, C, C, C', () => {
    const s = choose([A, 2], [B, 1], [C, 3]);
    expect(labelCounter(s)).toBe('3 منتج — 6 ملصق');
    expect(labelsOf(buildLabelSheetHtml(s, defaultSheetSettings())).map((l) => l.name)).toEqual([
      'أ', 'أ', 'ب <b>&</b>', 'ج', 'ج', 'ج',
    ]);
  });

  test('copies never fall below 1; a dropped product comes back with 1 copy; nothing chosen counts 0', () => {
    let s = choose([A, 3]);
    s = changeLabelCopies(changeLabelCopies(changeLabelCopies(s, A.id, -1), A.id, -1), A.id, -1);
    expect(s[0].qty).toBe(1);
    s = toggleLabelProduct(changeLabelCopies(s, A.id, 1), A);
    expect(s).toEqual([]);
    expect(labelCounter(s)).toBe('0 منتج — 0 ملصق');
    expect(toggleLabelProduct(s, A)).toEqual([{ product: A, qty: 1 }]);
  });
});

describe('the sheet', () => {
  test('the code is the barcode, else the SKU, else "—" without bars; markup in a name stays text', () => {
    const labels = labelsOf(buildLabelSheetHtml(choose([A, 1], [B, 1], [C, 1]), defaultSheetSettings()));
    expect(labels.map((l) => [l.code, l.bars > 0, l.price])).toEqual([
      ['6221000000017', true, '5.00 EGP'],
      ['SKU-B', true, '7.50 EGP'],
      ['—', false, '1.00 EGP'],
    ]);
    expect(buildLabelSheetHtml(choose([B, 1]), defaultSheetSettings())).not.toContain('<b>');
  });

  test('without name and price a label holds only the bars and the code; size and columns reach the style', () => {
    const html = buildLabelSheetHtml(choose([A, 1]), { size: 'large', perRow: 5, showName: false, showPrice: false });
    expect(labelsOf(html)).toEqual([{ name: null, code: '6221000000017', bars: expect.any(Number), price: null }]);
    expect(html).toContain('repeat(5, 70mm)');
    expect(html).toContain('viewBox="0 0 220 50"');
    expect(html).toContain('<html dir="rtl"');
  });
});

describe('the product query', () => {
  let serve: PosServe;
  const db = sqlOn(() => serve);
  coreHostForTests(async (s) => {
    serve = s;
    for (let i = 0; i < 55; i++)
      await db.exec('INSERT INTO products (name_ar, sell_price, barcode) VALUES ($1, 1, $2)', [`صنف ${String(i).padStart(2, '0')}`, `B${i}`]);
    await db.exec("INSERT INTO products (name_ar, sell_price, sku, is_active) VALUES ('موقوف', 1, 'OFF-1', 0)");
    await db.exec("INSERT INTO products (name_ar, sell_price, sku) VALUES ('شاي أبو ''نخلة''', 3, 'TEA-1')");
  });

  test('lists at most 50 active products by name, empty codes as empty text; searches name, barcode and SKU', async () => {
    const all = await searchLabelProducts('');
    expect(all).toHaveLength(50);
    expect(all[0].name_ar).toBe('شاي أبو \'نخلة\'');
    expect(all[0]).toMatchObject({ barcode: '', sku: 'TEA-1' });
    expect((await searchLabelProducts("'نخلة")).map((p) => p.name_ar)).toEqual(["شاي أبو 'نخلة'"]);
    expect((await searchLabelProducts('B54')).map((p) => p.name_ar)).toEqual(['صنف 54']);
    expect(await searchLabelProducts('OFF-1')).toEqual([]);
  });
});
