// The sidebar's items in display order, and which of them a role sees.
import {
  Activity, Barcode, ChefHat, CircleUser, ClipboardList, Clock, FileChartColumn, FolderTree, HandCoins,
  HardDrive, LayoutDashboard, Package, PackageSearch, Receipt, RotateCcw, Settings, ShieldCheck,
  ShoppingCart, Tag, Truck, Upload, Users, Utensils, Wallet, Warehouse, type LucideIcon,
} from 'lucide-react';

export type NavSection = 'main' | 'manage' | 'system' | 'restaurant';

export interface NavItem {
  id: string;
  icon: LucideIcon;
  section: NavSection;
  /** Roles that see the item before the permission map is loaded. */
  roles: readonly string[];
}

const ALL = ['admin', 'manager', 'cashier'] as const;
const STAFF = ['admin', 'manager'] as const;
const ADMIN = ['admin'] as const;

export const navItems: readonly NavItem[] = [
  { id: 'dashboard', icon: LayoutDashboard, section: 'main', roles: ALL },
  { id: 'sales', icon: ShoppingCart, section: 'main', roles: ALL },
  { id: 'products', icon: Package, section: 'main', roles: ALL },
  { id: 'categories', icon: FolderTree, section: 'main', roles: STAFF },
  { id: 'inventory', icon: Warehouse, section: 'main', roles: STAFF },
  { id: 'invoices', icon: Receipt, section: 'manage', roles: ALL },
  { id: 'customers', icon: Users, section: 'manage', roles: STAFF },
  { id: 'expenses', icon: Wallet, section: 'manage', roles: STAFF },
  { id: 'vouchers', icon: HandCoins, section: 'manage', roles: STAFF },
  { id: 'reports', icon: FileChartColumn, section: 'manage', roles: STAFF },
  { id: 'users', icon: CircleUser, section: 'manage', roles: ADMIN },
  { id: 'suppliers', icon: Truck, section: 'manage', roles: STAFF },
  { id: 'shifts', icon: Clock, section: 'manage', roles: STAFF },
  { id: 'returns', icon: RotateCcw, section: 'manage', roles: ALL },
  { id: 'discounts', icon: Tag, section: 'manage', roles: ADMIN },
  { id: 'purchase-orders', icon: PackageSearch, section: 'manage', roles: STAFF },
  { id: 'import', icon: Upload, section: 'system', roles: ADMIN },
  { id: 'stocktake', icon: ClipboardList, section: 'system', roles: STAFF },
  { id: 'barcode-labels', icon: Barcode, section: 'system', roles: STAFF },
  { id: 'backup', icon: HardDrive, section: 'system', roles: ADMIN },
  { id: 'activity', icon: Activity, section: 'system', roles: ADMIN },
  { id: 'settings', icon: Settings, section: 'system', roles: ADMIN },
  { id: 'roles', icon: ShieldCheck, section: 'system', roles: ADMIN },
  { id: 'tables', icon: Utensils, section: 'restaurant', roles: ALL },
  { id: 'kitchen', icon: ChefHat, section: 'restaurant', roles: ALL },
];

/** Report pages opened from the reports hub; they light the `reports` item. */
export const REPORT_PAGES: readonly string[] = [
  'stock-report', 'debt-report', 'voucher-report', 'fiscal-year', 'zakat', 'profit-loss', 'end-of-day',
  'product-analytics',
];

export const SECTION_ORDER: readonly NavSection[] = ['main', 'manage', 'system', 'restaurant'];

/**
 * The items a role sees, grouped by section in display order: the permission list when it is
 * there, else the items' own role lists (a missing role counts as cashier); the restaurant
 * section only in restaurant mode.
 */
export function visibleNavItems(
  allowedPages: readonly string[] | null | undefined,
  userRole: string | null | undefined,
  restaurantMode: boolean,
): Record<NavSection, NavItem[]> {
  const role = userRole || 'cashier';
  const shown = navItems.filter((item) =>
    allowedPages ? allowedPages.includes(item.id) : item.roles.includes(role),
  );
  const groups: Record<NavSection, NavItem[]> = { main: [], manage: [], system: [], restaurant: [] };
  for (const item of shown) {
    if (item.section === 'restaurant' && !restaurantMode) continue;
    groups[item.section].push(item);
  }
  return groups;
}

/** Whether the item is lit for the current page. */
export function isNavItemActive(itemId: string, activePage: string): boolean {
  return itemId === activePage || (itemId === 'reports' && REPORT_PAGES.includes(activePage));
}
