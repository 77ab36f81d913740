// The page table: every page id, the file that holds its screen and the name it is exported
// under. Screens are found with import.meta.glob and each is loaded as a chunk of its own on
// first use; a file that does not exist yet leaves its page to the "Coming soon" panel.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

export const PAGE_IDS = [
  'dashboard', 'sales', 'products', 'categories', 'inventory', 'invoices', 'customers', 'expenses',
  'reports', 'profit-loss', 'end-of-day', 'stock-report', 'debt-report', 'voucher-report', 'fiscal-year',
  'zakat', 'users', 'suppliers', 'shifts', 'returns', 'discounts', 'purchase-orders', 'product-analytics',
  'vouchers', 'import', 'stocktake', 'barcode-labels', 'backup', 'activity', 'settings', 'roles', 'tables',
  'kitchen',
] as const;

export type PageId = (typeof PAGE_IDS)[number];

/** What a screen may be given, by the name of the property. */
export type PageProp = 'userRole' | 'userName' | 'userId' | 'onNavigate' | 'onOpenOrder';

export interface PageEntry {
  file: string;
  exportName: string;
  props: readonly PageProp[];
}

export const PAGE_TABLE: Record<PageId, PageEntry> = {
  dashboard: { file: '../pages/reports/DashboardPage.tsx', exportName: 'DashboardPage', props: ['userRole'] },
  sales: { file: '../pages/sales/SalesPage.tsx', exportName: 'SalesPage', props: ['userRole', 'userName', 'userId'] },
  products: { file: '../pages/catalogue/ProductsPage.tsx', exportName: 'ProductsPage', props: ['userRole'] },
  categories: { file: '../pages/catalogue/CategoriesPage.tsx', exportName: 'CategoriesPage', props: [] },
  inventory: { file: '../pages/stock/InventoryPage.tsx', exportName: 'InventoryPage', props: [] },
  invoices: { file: '../pages/customers/InvoicesPage.tsx', exportName: 'InvoicesPage', props: ['userRole'] },
  customers: { file: '../pages/customers/CustomersPage.tsx', exportName: 'CustomersPage', props: [] },
  expenses: { file: '../pages/finance/ExpensesPage.tsx', exportName: 'ExpensesPage', props: [] },
  reports: { file: '../pages/reports/ReportsPage.tsx', exportName: 'ReportsPage', props: ['onNavigate'] },
  'profit-loss': { file: '../pages/reports/ProfitLossPage.tsx', exportName: 'ProfitLossPage', props: [] },
  'end-of-day': { file: '../pages/finance/EndOfDayPage.tsx', exportName: 'EndOfDayPage', props: [] },
  'stock-report': { file: '../pages/reports/CurrentStockReport.tsx', exportName: 'CurrentStockReport', props: [] },
  'debt-report': { file: '../pages/reports/CustomerDebtReport.tsx', exportName: 'CustomerDebtReport', props: [] },
  'voucher-report': { file: '../pages/reports/VoucherReport.tsx', exportName: 'VoucherReport', props: [] },
  'fiscal-year': { file: '../pages/finance/FiscalYearPage.tsx', exportName: 'FiscalYearPage', props: [] },
  zakat: { file: '../pages/reports/ZakatReportPage.tsx', exportName: 'ZakatReportPage', props: [] },
  users: { file: '../auth/UsersPage.tsx', exportName: 'UsersPage', props: [] },
  suppliers: { file: '../pages/stock/SuppliersPage.tsx', exportName: 'SuppliersPage', props: [] },
  shifts: { file: '../pages/finance/ShiftsPage.tsx', exportName: 'ShiftsPage', props: ['userId'] },
  returns: { file: '../pages/customers/ReturnsPage.tsx', exportName: 'ReturnsPage', props: [] },
  discounts: { file: '../pages/sales/DiscountsPage.tsx', exportName: 'DiscountsPage', props: [] },
  'purchase-orders': { file: '../pages/stock/PurchaseOrdersPage.tsx', exportName: 'PurchaseOrdersPage', props: [] },
  'product-analytics': {
    file: '../pages/reports/ProductAnalyticsPage.tsx',
    exportName: 'ProductAnalyticsPage',
    props: [],
  },
  vouchers: { file: '../pages/finance/VouchersPage.tsx', exportName: 'VouchersPage', props: [] },
  import: { file: '../backup/DataImportPage.tsx', exportName: 'DataImportPage', props: [] },
  stocktake: { file: '../pages/stock/StocktakePage.tsx', exportName: 'StocktakePage', props: [] },
  'barcode-labels': { file: '../pages/catalogue/BarcodeLabelPage.tsx', exportName: 'BarcodeLabelPage', props: [] },
  backup: { file: '../backup/BackupPage.tsx', exportName: 'BackupPage', props: [] },
  activity: { file: '../auth/ActivityLogPage.tsx', exportName: 'ActivityLogPage', props: [] },
  settings: { file: '../pages/settings/SettingsPage.tsx', exportName: 'SettingsPage', props: [] },
  roles: { file: '../auth/RolesPermissionsPage.tsx', exportName: 'RolesPermissionsPage', props: [] },
  tables: { file: '../pages/sales/TablesPage.tsx', exportName: 'TablesPage', props: ['onOpenOrder'] },
  kitchen: { file: '../pages/sales/KitchenPage.tsx', exportName: 'KitchenPage', props: [] },
};

type ScreenModule = Record<string, unknown>;

// The literal list is what lets the bundler split each existing screen into its own chunk.
const screenFiles: Record<string, () => Promise<ScreenModule>> = import.meta.glob<ScreenModule>([
  '../pages/reports/DashboardPage.tsx',
  '../pages/sales/SalesPage.tsx',
  '../pages/catalogue/ProductsPage.tsx',
  '../pages/catalogue/CategoriesPage.tsx',
  '../pages/stock/InventoryPage.tsx',
  '../pages/customers/InvoicesPage.tsx',
  '../pages/customers/CustomersPage.tsx',
  '../pages/finance/ExpensesPage.tsx',
  '../pages/reports/ReportsPage.tsx',
  '../pages/reports/ProfitLossPage.tsx',
  '../pages/finance/EndOfDayPage.tsx',
  '../pages/reports/CurrentStockReport.tsx',
  '../pages/reports/CustomerDebtReport.tsx',
  '../pages/reports/VoucherReport.tsx',
  '../pages/finance/FiscalYearPage.tsx',
  '../pages/reports/ZakatReportPage.tsx',
  '../auth/UsersPage.tsx',
  '../pages/stock/SuppliersPage.tsx',
  '../pages/finance/ShiftsPage.tsx',
  '../pages/customers/ReturnsPage.tsx',
  '../pages/sales/DiscountsPage.tsx',
  '../pages/stock/PurchaseOrdersPage.tsx',
  '../pages/reports/ProductAnalyticsPage.tsx',
  '../pages/finance/VouchersPage.tsx',
  '../backup/DataImportPage.tsx',
  '../pages/stock/StocktakePage.tsx',
  '../pages/catalogue/BarcodeLabelPage.tsx',
  '../backup/BackupPage.tsx',
  '../auth/ActivityLogPage.tsx',
  '../pages/settings/SettingsPage.tsx',
  '../auth/RolesPermissionsPage.tsx',
  '../pages/sales/TablesPage.tsx',
  '../pages/sales/KitchenPage.tsx',
]);

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type ScreenComponent = ComponentType<any>;
type Screen = LazyExoticComponent<ScreenComponent>;
const screens = new Map<PageId, Screen>();
const loads = new Map<PageId, Promise<ScreenComponent>>();
const loaded = new Map<PageId, ScreenComponent>();

export function isPageId(id: string): id is PageId {
  return Object.prototype.hasOwnProperty.call(PAGE_TABLE, id);
}

/** True when the page's screen file exists in this build. */
export function hasScreen(id: PageId): boolean {
  return PAGE_TABLE[id].file in screenFiles;
}

/**
 * Loads the screen file of a page (once) and gives its component; rejects when the file is not
 * built, fails to load or lacks the component. A failed load is forgotten, so the next one
 * fetches the file again.
 */
export function loadScreen(id: PageId): Promise<ScreenComponent> {
  const entry = PAGE_TABLE[id];
  let load = loads.get(id);
  if (!load) {
    load = (async () => {
      const file = screenFiles[entry.file];
      if (!file) throw new Error(`${entry.file} is not built`);
      const component = (await file())[entry.exportName];
      if (typeof component !== 'function' && typeof component !== 'object') {
        throw new Error(`${entry.file} does not export ${entry.exportName}`);
      }
      loaded.set(id, component as ScreenComponent);
      return component as ScreenComponent;
    })();
    load.catch(() => {
      loads.delete(id);
      screens.delete(id);
    });
    loads.set(id, load);
  }
  return load;
}

/**
 * The page's screen once its file has loaded (see loadScreen). Drawn as it is, it shows at once:
 * the lazy one suspends for a moment even when its file is in, and React holds back what a
 * suspended screen shows until 300 ms after its stand-in appeared.
 */
export function loadedScreen(id: PageId): ScreenComponent | undefined {
  return loaded.get(id);
}

/**
 * The lazily loaded screen of a page, or null when its file is not built yet. A load that
 * fails is forgotten, so the crash screen's retry fetches the file again.
 */
export function screenFor(id: PageId): Screen | null {
  if (!hasScreen(id)) return null;
  let screen = screens.get(id);
  if (!screen) {
    screen = lazy(async () => ({ default: await loadScreen(id) }));
    screens.set(id, screen);
  }
  return screen;
}
