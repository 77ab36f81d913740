// The role permission map: defaults, the overlay of a stored map, and the pages a role may open.
import { describe, expect, test } from 'vitest';
import {
  allowedPagesForRole,
  copyDefaultRolePermissions,
  defaultRolePermissions,
  firstPageForRole,
  mergeRolePermissions,
  permissionPages,
  type RolePermissions,
} from '../../../web/auth/permissions';

const onCount = (p: RolePermissions, role: keyof RolePermissions) => Object.values(p[role]).filter(Boolean).length;

describe('defaults', () => {
  test('34 entries in three sections of 7, 20 and 7, every one present in every role', () => {
    expect(permissionPages).toHaveLength(34);
    expect(new Set(permissionPages.map((p) => p.id)).size).toBe(34);
    const bySection = (s: string) => permissionPages.filter((p) => p.section === s).length;
    expect([bySection('main'), bySection('manage'), bySection('system')]).toEqual([7, 20, 7]);
    for (const role of ['cashier', 'manager', 'admin'] as const) {
      expect(Object.keys(defaultRolePermissions[role]).sort()).toEqual(permissionPages.map((p) => p.id).sort());
    }
  });

  test('summaries 4/34, 23/34, 34/34 and the allowed lists in key order', () => {
    expect([onCount(defaultRolePermissions, 'cashier'), onCount(defaultRolePermissions, 'manager'), onCount(defaultRolePermissions, 'admin')])
      .toEqual([4, 23, 34]);
    expect(allowedPagesForRole(defaultRolePermissions, 'cashier')).toEqual(['sales', 'products', 'invoices', 'returns']);
    const managerOff = ['profit-loss', 'fiscal-year', 'zakat', 'users', 'discounts', 'import', 'backup', 'activity', 'settings', 'roles', 'view-profit'];
    const manager = allowedPagesForRole(defaultRolePermissions, 'manager');
    expect(manager).toHaveLength(23);
    for (const id of managerOff) expect(manager).not.toContain(id);
    const admin = allowedPagesForRole(defaultRolePermissions, 'admin');
    expect(admin.slice(0, 3)).toEqual(['dashboard', 'sales', 'products']);
    expect(admin.at(-1)).toBe('view-profit');
    expect(firstPageForRole(defaultRolePermissions, 'cashier')).toBe('sales');
    expect(firstPageForRole(defaultRolePermissions, 'manager')).toBe('dashboard');
    expect(firstPageForRole(defaultRolePermissions, 'admin')).toBe('dashboard');
  });

  test('the cashier map lists invoices and returns right after products', () => {
    expect(Object.keys(defaultRolePermissions.cashier).slice(0, 6)).toEqual(['dashboard', 'sales', 'products', 'invoices', 'returns', 'categories']);
  });

  test('copies are independent of the built-in defaults', () => {
    const copy = copyDefaultRolePermissions();
    copy.cashier.dashboard = true;
    expect(defaultRolePermissions.cashier.dashboard).toBe(false);
  });
});

describe('merging a stored map', () => {
  const defaults = copyDefaultRolePermissions();
  test.each([
    { name: 'nothing stored', stored: undefined },
    { name: 'JSON null', stored: null },
    { name: 'a list', stored: [1, 2] },
    { name: 'a number', stored: 7 },
    { name: 'an empty object', stored: {} },
  ])('$name gives the defaults', ({ stored }) => {
    expect(mergeRolePermissions(stored)).toEqual(defaults);
  });

  test('a stored id overrides its default; other roles keep theirs', () => {
    const merged = mergeRolePermissions({ cashier: { dashboard: true } });
    expect(allowedPagesForRole(merged, 'cashier')).toEqual(['dashboard', 'sales', 'products', 'invoices', 'returns']);
    expect(firstPageForRole(merged, 'cashier')).toBe('dashboard');
    expect(merged.manager).toEqual(defaults.manager);
    expect(merged.admin).toEqual(defaults.admin);
  });

  test('unknown ids stay behind the defaults, unknown roles are dropped, values count by their truth', () => {
    const merged = mergeRolePermissions({
      manager: { 'made-up': 1, dashboard: 0, sales: 'yes' },
      owner: { dashboard: true },
    });
    expect(Object.keys(merged)).toEqual(['cashier', 'manager', 'admin']);
    const keys = Object.keys(merged.manager);
    expect(keys.at(-1)).toBe('made-up');
    expect(keys).toHaveLength(35);
    expect(firstPageForRole(merged, 'manager')).toBe('sales');
    expect(allowedPagesForRole(merged, 'manager')).toContain('made-up');
  });

  test('a role outside the three gets the cashier permissions', () => {
    const merged = mergeRolePermissions({ cashier: { dashboard: true } });
    expect(allowedPagesForRole(merged, 'owner')).toEqual(allowedPagesForRole(merged, 'cashier'));
  });

  test('every flag off gives no page; view-profit alone is never a landing page', () => {
    const allOff = Object.fromEntries(permissionPages.map((p) => [p.id, false]));
    const none = mergeRolePermissions({ cashier: allOff });
    expect(allowedPagesForRole(none, 'cashier')).toEqual([]);
    expect(firstPageForRole(none, 'cashier')).toBeNull();
    const profitOnly = mergeRolePermissions({ cashier: { ...allOff, 'view-profit': true } });
    expect(allowedPagesForRole(profitOnly, 'cashier')).toEqual(['view-profit']);
    expect(firstPageForRole(profitOnly, 'cashier')).toBeNull();
  });
});
