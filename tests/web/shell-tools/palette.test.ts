// Command palette filtering and what each entry switches to.
import { describe, expect, test } from 'vitest';
import { filterCommands, paletteCommands } from '../../../web/shell/CommandPalette';

describe('filtering', () => {
  test.each([
    ['empty query keeps all seventeen', '', paletteCommands.map((c) => c.id)],
    ['Latin word by id, table order', 'report', ['reports', 'stock-report', 'debt-report']],
    ['capitals: the id test lowers the query', 'ADD', ['add-product', 'add-customer', 'add-expense', 'add-voucher']],
    ['Arabic word by label', 'إضافة', ['add-product', 'add-customer']],
    ['Arabic report pages', 'تقرير', ['stock-report', 'debt-report']],
    ['no match', 'zzz', []],
    ['no trimming: a trailing space is part of the query', 'sales ', []],
  ])('%s', (_name, query, ids) => {
    expect(filterCommands(query).map((c) => c.id)).toEqual(ids);
  });

  test('seventeen entries, pages before actions, every action a page switch', () => {
    expect(paletteCommands).toHaveLength(17);
    expect(paletteCommands.slice(0, 12).every((c) => c.category === 'page')).toBe(true);
    expect(paletteCommands.slice(12).every((c) => c.category === 'action')).toBe(true);
    const asked: string[] = [];
    for (const c of paletteCommands) c.action((id) => asked.push(id));
    expect(asked).toEqual([
      'dashboard', 'sales', 'products', 'customers', 'invoices', 'expenses', 'vouchers', 'reports', 'settings',
      'stock-report', 'debt-report', 'fiscal-year', 'products', 'customers', 'expenses', 'vouchers', 'backup',
    ]);
  });
});
