// The business types and their starting catalogues, checked against the table they were written from,
// and the statements that seed them.
import { describe, expect, test } from 'vitest';
import { businessTemplates, businessTypeIds, businessTypeLabels } from '../../../web/setup/templates';
import { seedStatements } from '../../../web/setup/seed';

// id, label, categories, sample products
const expected: [string, string, number, number][] = [
  ['supermarket', 'سوبر ماركت / بقالة', 10, 20],
  ['pharmacy', 'صيدلية', 6, 11],
  ['restaurant', 'مطعم', 6, 11],
  ['cafe', 'كافيه', 5, 9],
  ['clothing', 'ملابس', 6, 9],
  ['electronics', 'إلكترونيات', 5, 5],
  ['hardware', 'أدوات بناء', 5, 5],
  ['cosmetics', 'مستحضرات تجميل', 4, 5],
  ['stationery', 'مكتبات', 5, 5],
  ['pet_shop', 'محل حيوانات', 4, 4],
  ['auto_parts', 'قطع غيار سيارات', 5, 5],
  ['mobile_shop', 'محل موبايلات', 5, 5],
  ['bookstore', 'مكتبة', 4, 4],
  ['bakery', 'مخبز', 5, 5],
  ['general', 'متجر عام (فارغ)', 0, 0],
];

describe('business types', () => {
  test('ids in order, with their labels', () => {
    expect([...businessTypeIds]).toEqual(expected.map((e) => e[0]));
    for (const [id, label] of expected) expect(businessTypeLabels[id as keyof typeof businessTypeLabels]).toBe(label);
  });

  test.each(expected)('%s: categories and products as listed', (id, _label, categories, products) => {
    const t = businessTemplates[id as keyof typeof businessTemplates];
    expect(t.categories).toHaveLength(categories);
    expect(t.products).toHaveLength(products);
    expect(t.unit).toBe('piece');
    expect(new Set(t.categories).size).toBe(t.categories.length);
    // Every product names a category of its own template, and one category's products stand together.
    const seen: string[] = [];
    for (const [, category] of t.products) {
      expect(t.categories).toContain(category);
      if (seen.at(-1) !== category) {
        expect(seen).not.toContain(category);
        seen.push(category);
      }
    }
  });

  test('75 categories and 103 sample products in all', () => {
    const all = Object.values(businessTemplates);
    expect(all.reduce((n, t) => n + t.categories.length, 0)).toBe(75);
    expect(all.reduce((n, t) => n + t.products.length, 0)).toBe(103);
  });

  test('spot checks of names, orders and empty categories', () => {
    const s = businessTemplates.supermarket;
    expect(s.categories).toEqual([
      'مشروبات', 'ألبان', 'منظفات', 'مواد غذائية', 'حلويات', 'مياه', 'عصائر', 'خضار وفاكهة', 'معلبات', 'منتجات ورقية',
    ]);
    expect(s.products[0]).toEqual(['كوكاكولا', 'مشروبات']);
    expect(s.products.at(-1)).toEqual(['مناديل', 'منتجات ورقية']);
    const withoutProducts = (id: keyof typeof businessTemplates) =>
      businessTemplates[id].categories.filter((c) => !businessTemplates[id].products.some(([, pc]) => pc === c));
    expect(withoutProducts('supermarket')).toEqual(['عصائر', 'خضار وفاكهة']);
    expect(withoutProducts('restaurant')).toEqual(['إضافات']);
    expect(withoutProducts('electronics')).toEqual(['أجهزة منزلية']);
    expect(businessTemplates.electronics.products.map((p) => p[0])).toEqual([
      'سامسونج A15', 'شاحن سريع', 'سماعة بلوتوث', 'جراب موبايل', 'اسكرينة',
    ]);
    const names = Object.values(businessTemplates).flatMap((t) => t.products.map((p) => p[0]));
    for (const n of ['ورق A4', 'أوميجا 3', 'آيفون 15']) expect(names).toContain(n);
  });
});

describe('seed statements', () => {
  test.each([['general'], ['no_such_type'], ['']])('%j writes nothing', (id) => {
    expect(seedStatements(id, 0)).toEqual([]);
  });

  test('categories by position, then products naming their category and the id floor', () => {
    const list = seedStatements('electronics', 41);
    const t = businessTemplates.electronics;
    expect(list).toHaveLength(t.categories.length + t.products.length);
    t.categories.forEach((name, i) => {
      expect(list[i].sql).toMatch(/^INSERT INTO categories \(name_ar, name_en, sort_order, is_active\) VALUES \(\$1, \$2, \$3, 1\)$/);
      expect(list[i].values).toEqual([name, name, i]);
      expect(list[i].ignoreErrors).toBe(true);
    });
    list.slice(t.categories.length).forEach((st, i) => {
      const [name, category] = t.products[i];
      expect(st.sql).toContain('VALUES ($1, $2, NULL, NULL, 0, 0, 0, 5, $3, ');
      expect(st.values).toEqual([name, name, 'piece', category, 41]);
      expect(st.ignoreErrors).toBe(true);
    });
  });
});
