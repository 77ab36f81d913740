// The activity timeline's entries: texts, amounts and the merge order of the three kinds.
import { describe, expect, test } from 'vitest';
import { expenseEntry, mergeTimeline, saleEntry, stockEntry, type ActivityEntry } from '../../../web/auth/activityTimeline';

describe('entry texts', () => {
  // The change stands isolated left to right (LRI … PDI), so its sign stays in front inside Arabic text.
  test.each([
    { row: { id: 1, change_qty: 3, reason: 'purchase', created_at: 't', name_ar: 'أرز' }, text: '\u2066+3\u2069 أرز (شراء بضاعة)' },
    { row: { id: 2, change_qty: -1, reason: 'sale (base ×1)', created_at: 't', name_ar: 'سكر' }, text: '\u2066-1\u2069 سكر (بيع (الوحدة الأساسية ×1))' },
    { row: { id: 3, change_qty: 2.5, reason: '', created_at: 't', name_ar: 'جبن' }, text: '\u2066+2.5\u2069 جبن' },
    { row: { id: 4, change_qty: 0, reason: null, created_at: 't', name_ar: 'x' }, text: '\u20660\u2069 x' },
    // Product row gone: the quantity, two spaces, then the reason.
    { row: { id: 5, change_qty: 4, reason: 'جرد', created_at: 't', name_ar: null }, text: '\u2066+4\u2069  (جرد)' },
  ])('stock movement → "$text"', ({ row, text }) => {
    expect(stockEntry(row)).toMatchObject({ type: 'stock', icon: 'package', description: text, amount: null });
  });

  test('sales show the last six characters of the number; expenses are negated with their category in parentheses', () => {
    expect(saleEntry({ id: 9, invoice_number: 'INV-1712345678901', total: 55.5, created_at: 't' }))
      .toMatchObject({ description: 'فاتورة #678901', amount: 55.5, icon: 'cart' });
    expect(expenseEntry({ id: 1, title: 'كهرباء', amount: 120, category: 'فواتير', created_at: 't' }))
      .toMatchObject({ description: 'كهرباء (فواتير)', amount: -120 });
    expect(expenseEntry({ id: 2, title: 'نثريات', amount: 10, category: null, created_at: 't' }).description).toBe('نثريات ()');
    const zero = expenseEntry({ id: 3, title: 'صفر', amount: 0, category: '', created_at: 't' }).amount!;
    expect(zero >= 0 && zero.toFixed(2) === '0.00').toBe(true);
  });
});

describe('merge', () => {
  const entry = (type: ActivityEntry['type'], id: number, created_at: string): ActivityEntry => ({
    id, type, icon: 'cart', description: '', amount: null, created_at,
  });

  test('newest first; equal times keep sale, stock, expense order; missing times last', () => {
    const merged = mergeTimeline([
      entry('sale', 1, '2025-01-02 10:00:00'),
      entry('sale', 2, ''),
      entry('stock', 1, '2025-01-02 10:00:00'),
      entry('stock', 2, '2025-01-03 09:00:00'),
      entry('expense', 1, '2025-01-02 10:00:00'),
    ]);
    expect(merged.map((e) => `${e.type}${e.id}`)).toEqual(['stock2', 'sale1', 'stock1', 'expense1', 'sale2']);
  });

  test('keeps the 50 newest of 60', () => {
    const all: ActivityEntry[] = [];
    for (const type of ['sale', 'stock', 'expense'] as const) {
      for (let i = 0; i < 20; i++) all.push(entry(type, i, `2025-01-01 00:${String(i * 3 + ['sale', 'stock', 'expense'].indexOf(type)).padStart(2, '0')}:00`));
    }
    const merged = mergeTimeline(all);
    expect(merged).toHaveLength(50);
    const times = merged.map((e) => e.created_at);
    expect([...times].sort().reverse()).toEqual(times);
    expect(merged.at(-1)!.created_at).toBe('2025-01-01 00:10:00');
  });
});
