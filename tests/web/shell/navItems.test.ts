// Which sidebar items a role sees, in which sections, and which item is lit.
import { describe, expect, test } from 'vitest';
import { isNavItemActive, visibleNavItems } from '../../../web/shell/navItems';
import { allowedPagesForRole, defaultRolePermissions } from '../../../web/auth/permissions';

const ids = (groups: ReturnType<typeof visibleNavItems>) =>
  Object.fromEntries(Object.entries(groups).map(([k, v]) => [k, v.map((i) => i.id)]));

describe('visible items', () => {
  test.each([
    ['cashier', ['sales', 'products', 'invoices', 'returns']],
    ['admin', null],
  ])('with the default map a %s sees %j', (role, want) => {
    const groups = visibleNavItems(allowedPagesForRole(defaultRolePermissions, role), role, false);
    const flat = Object.values(groups).flat().map((i) => i.id);
    if (want) expect(flat).toEqual(want);
    else expect(flat).toHaveLength(23);
  });

  test('before the map arrives the items follow their own role lists; a missing role counts as cashier', () => {
    expect(ids(visibleNavItems(null, 'cashier', false))).toEqual({
      main: ['dashboard', 'sales', 'products'],
      manage: ['invoices', 'returns'],
      system: [],
      restaurant: [],
    });
    expect(ids(visibleNavItems(undefined, '', false))).toEqual(ids(visibleNavItems(null, 'cashier', false)));
  });

  test.each([
    [true, ['tables', 'kitchen']],
    [false, []],
  ])('restaurant mode %s shows restaurant items %j', (mode, want) => {
    expect(visibleNavItems(null, 'admin', mode).restaurant.map((i) => i.id)).toEqual(want);
  });

  test('an empty permission list shows no items', () => {
    expect(Object.values(visibleNavItems([], 'admin', true)).flat()).toEqual([]);
  });
});

test.each([
  ['reports', 'zakat', true],
  ['reports', 'end-of-day', true],
  ['reports', 'reports', true],
  ['dashboard', 'reports', false],
  ['settings', 'zakat', false],
])('item %s lit on page %s: %s', (item, page, lit) => {
  expect(isNavItemActive(item, page)).toBe(lit);
});
