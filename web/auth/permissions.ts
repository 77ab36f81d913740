// Role permission model: which pages each role may open, as built-in defaults overlaid by the
// shop's own choices stored as JSON in the settings row `role_permissions`.
import { getDb } from '../core/db';

export type Role = 'admin' | 'manager' | 'cashier';
export const ROLES: readonly Role[] = ['cashier', 'manager', 'admin'];

export type PermissionSection = 'main' | 'manage' | 'system';

export interface PermissionEntry {
  id: string;
  label: string;
  section: PermissionSection;
}

/** Permission id to flag; key order decides the first allowed page. */
export type RolePermissionMap = Record<string, boolean>;
export type RolePermissions = Record<Role, RolePermissionMap>;

/** The capability that is not a page. */
export const VIEW_PROFIT = 'view-profit';

export const permissionPages: readonly PermissionEntry[] = [
  { id: 'dashboard', label: 'لوحة التحكم', section: 'main' },
  { id: 'sales', label: 'نقطة البيع', section: 'main' },
  { id: 'products', label: 'المنتجات', section: 'main' },
  { id: 'categories', label: 'التصنيفات', section: 'main' },
  { id: 'inventory', label: 'المخزون', section: 'main' },
  { id: 'invoices', label: 'الفواتير', section: 'manage' },
  { id: 'customers', label: 'العملاء', section: 'manage' },
  { id: 'expenses', label: 'المصروفات', section: 'manage' },
  { id: 'reports', label: 'التقارير', section: 'manage' },
  { id: 'profit-loss', label: 'الأرباح والخسائر', section: 'manage' },
  { id: 'end-of-day', label: 'تقرير نهاية اليوم', section: 'manage' },
  { id: 'stock-report', label: 'تقرير المخزون', section: 'manage' },
  { id: 'debt-report', label: 'تقرير المديونيات', section: 'manage' },
  { id: 'voucher-report', label: 'تقرير السندات', section: 'manage' },
  { id: 'fiscal-year', label: 'السنة المالية', section: 'manage' },
  { id: 'zakat', label: 'تقرير الزكاة', section: 'manage' },
  { id: 'users', label: 'المستخدمين', section: 'manage' },
  { id: 'suppliers', label: 'الموردين', section: 'manage' },
  { id: 'shifts', label: 'الورديات', section: 'manage' },
  { id: 'returns', label: 'المرتجعات', section: 'manage' },
  { id: 'discounts', label: 'الخصومات', section: 'manage' },
  { id: 'purchase-orders', label: 'أوامر الشراء', section: 'manage' },
  { id: 'product-analytics', label: 'تحليل المنتجات', section: 'manage' },
  { id: 'vouchers', label: 'السندات', section: 'manage' },
  { id: 'import', label: 'استيراد البيانات', section: 'system' },
  { id: 'stocktake', label: 'الجرد', section: 'system' },
  { id: 'barcode-labels', label: 'طباعة باركود', section: 'system' },
  { id: 'backup', label: 'النسخ الاحتياطي', section: 'system' },
  { id: 'activity', label: 'سجل النشاط', section: 'system' },
  { id: 'settings', label: 'الإعدادات', section: 'system' },
  { id: 'roles', label: 'الصلاحيات', section: 'system' },
  { id: 'tables', label: 'الطاولات', section: 'main' },
  { id: 'kitchen', label: 'المطبخ', section: 'main' },
  { id: VIEW_PROFIT, label: 'عرض الأرباح', section: 'manage' },
];

const STAFF_ORDER = [
  'dashboard', 'sales', 'products', 'categories', 'inventory', 'invoices', 'customers', 'expenses',
  'reports', 'profit-loss', 'end-of-day', 'users', 'suppliers', 'shifts', 'returns', 'discounts',
  'purchase-orders', 'product-analytics', 'import', 'stocktake', 'barcode-labels', 'backup', 'activity',
  'settings', 'roles', 'stock-report', 'debt-report', 'voucher-report', 'fiscal-year', 'zakat',
  'vouchers', 'tables', 'kitchen', VIEW_PROFIT,
];
const CASHIER_ORDER = [
  'dashboard', 'sales', 'products', 'invoices', 'returns',
  ...STAFF_ORDER.filter((id) => !['dashboard', 'sales', 'products', 'invoices', 'returns'].includes(id)),
];

const CASHIER_ON = new Set(['sales', 'products', 'invoices', 'returns']);
const MANAGER_OFF = new Set([
  'profit-loss', 'fiscal-year', 'zakat', 'users', 'discounts', 'import', 'backup', 'activity',
  'settings', 'roles', VIEW_PROFIT,
]);

function buildMap(order: readonly string[], on: (id: string) => boolean): RolePermissionMap {
  const map: RolePermissionMap = {};
  for (const id of order) map[id] = on(id);
  return map;
}

export const defaultRolePermissions: RolePermissions = Object.freeze({
  cashier: Object.freeze(buildMap(CASHIER_ORDER, (id) => CASHIER_ON.has(id))),
  manager: Object.freeze(buildMap(STAFF_ORDER, (id) => !MANAGER_OFF.has(id))),
  admin: Object.freeze(buildMap(STAFF_ORDER, () => true)),
}) as RolePermissions;

/** A fresh, writable copy of the defaults. */
export function copyDefaultRolePermissions(): RolePermissions {
  return {
    cashier: { ...defaultRolePermissions.cashier },
    manager: { ...defaultRolePermissions.manager },
    admin: { ...defaultRolePermissions.admin },
  };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * Overlays a stored map (already parsed JSON) on the defaults: a stored id takes the stored value
 * (taken by its truth), a missing id keeps its default, an unknown stored id is kept behind the
 * default keys; roles other than the three are dropped and a missing role gets its defaults.
 */
export function mergeRolePermissions(stored: unknown): RolePermissions {
  const result = copyDefaultRolePermissions();
  if (!isRecord(stored)) return result;
  for (const role of ROLES) {
    const entries = stored[role];
    if (!isRecord(entries)) continue;
    for (const [id, value] of Object.entries(entries)) result[role][id] = Boolean(value);
  }
  return result;
}

/** Reads the stored map over the defaults; never fails (a missing or broken row gives the defaults). */
export async function loadRolePermissions(): Promise<RolePermissions> {
  try {
    const db = await getDb();
    const rows = await db.select<{ value: string | null }>("SELECT value FROM settings WHERE key = 'role_permissions'");
    const text = rows[0]?.value;
    if (!text) return copyDefaultRolePermissions();
    return mergeRolePermissions(JSON.parse(text));
  } catch {
    return copyDefaultRolePermissions();
  }
}

/** Stores the whole map; fails with the database error when the write fails. */
export async function saveRolePermissions(permissions: RolePermissions): Promise<void> {
  const db = await getDb();
  await db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('role_permissions', $1)", [
    JSON.stringify(permissions),
  ]);
}

function mapForRole(permissions: RolePermissions, role: string): RolePermissionMap {
  return (ROLES as readonly string[]).includes(role) ? permissions[role as Role] : permissions.cashier;
}

/** Permission ids that are on for the role, in the map's key order; an unknown role counts as cashier. */
export function allowedPagesForRole(permissions: RolePermissions, role: string): string[] {
  const map = mapForRole(permissions, role) ?? {};
  return Object.keys(map).filter((id) => Boolean(map[id]));
}

/** Page ids the role may land on: the allowed ids without the capability `view-profit`. */
export function landingPagesForRole(permissions: RolePermissions, role: string): string[] {
  return allowedPagesForRole(permissions, role).filter((id) => id !== VIEW_PROFIT);
}

/** The page a role starts on, or null when the role may open no page at all. */
export function firstPageForRole(permissions: RolePermissions, role: string): string | null {
  return landingPagesForRole(permissions, role)[0] ?? null;
}

/** The role a screen acts for; an unknown or missing role gets the least rights. */
export function effectiveRole(role: string | null | undefined): Role {
  return role === 'admin' || role === 'manager' ? role : 'cashier';
}

/** Whether the role has a permission (a page or `view-profit`). */
export function hasPermission(permissions: RolePermissions, role: string, id: string): boolean {
  return Boolean(mapForRole(permissions, role)?.[id]);
}

/** Message for a signed-in role that may open no page. */
export const NO_PAGE_ALLOWED_TEXT = 'لا توجد صفحات مسموح بها لهذه الصلاحية — تواصل مع مدير النظام';
