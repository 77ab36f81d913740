// Guided tour: the steps, their sections and labels, and the overlay's geometry as a pure
// function of the spotlight rectangle, the placement and the window size.
export type TourPlacement = 'bottom' | 'top' | 'left' | 'right';

export interface TourStep {
  id: string;
  section: string;
  target: string;
  title: string;
  description: string;
  placement: TourPlacement;
  navigateTo?: string;
}

const nav = (page: string) => `[data-tour-id="nav-${page}"]`;

export const tourSteps: readonly TourStep[] = [
  { id: 'dash-1', section: 'dashboard', target: nav('dashboard'), placement: 'right', title: 'لوحة التحكم', description: 'يلا نبدأ! دي لوحة التحكم الرئيسية — بتشوف منها ملخص يومك' },
  { id: 'dash-2', section: 'dashboard', target: '.stat-card:first-child', placement: 'bottom', navigateTo: 'dashboard', title: 'إحصائيات اليوم', description: 'هنا بتشوف مبيعات وأرباح اليوم مقارنة بالأمس' },
  { id: 'dash-3', section: 'dashboard', target: '.chart-wrapper', placement: 'top', navigateTo: 'dashboard', title: 'رسم المبيعات', description: 'ده الجراف الأسبوعي — بيوريك حركة المبيعات والأرباح يوم بيوم' },
  { id: 'sale-1', section: 'sales', target: nav('sales'), placement: 'right', title: 'نقطة البيع', description: 'دي أهم شاشة — هتستخدمها في كل عملية بيع' },
  { id: 'sale-2', section: 'sales', target: '#sales-search', placement: 'bottom', navigateTo: 'sales', title: 'البحث عن منتج', description: 'اكتب اسم المنتج أو امسح الباركود — النتائج تظهر فوراً' },
  { id: 'sale-3', section: 'sales', target: '.product-grid', placement: 'bottom', navigateTo: 'sales', title: 'شبكة المنتجات', description: 'اضغط على أي منتج عشان يتضاف في السلة تلقائياً' },
  { id: 'sale-4', section: 'sales', target: '.cart-section', placement: 'left', navigateTo: 'sales', title: 'سلة المشتريات', description: 'هنا المنتجات اللي اخترتها — تقدر تعدل الكمية أو تحذف' },
  { id: 'sale-5', section: 'sales', target: '.checkout-btn', placement: 'top', navigateTo: 'sales', title: 'إتمام البيع', description: 'لما تخلص — اضغط ادفع واختار طريقة الدفع (كاش/فيزا/آجل)' },
  { id: 'prod-1', section: 'products', target: nav('products'), placement: 'right', title: 'المنتجات', description: 'هنا تضيف وتعدل وتحذف منتجاتك' },
  { id: 'prod-2', section: 'products', target: '.card:first-child', placement: 'bottom', navigateTo: 'products', title: 'قائمة المنتجات', description: 'كل المنتجات بتظهر هنا — اضغط على أي منتج للتعديل' },
  { id: 'cat-1', section: 'categories', target: nav('categories'), placement: 'right', title: 'الأصناف والتصنيفات', description: 'نظم منتجاتك في أصناف — مشروبات، حلويات، إلخ' },
  { id: 'inv-1', section: 'inventory', target: nav('inventory'), placement: 'right', title: 'المخزون', description: 'تابع حركات المخزون — إضافة وسحب وجرد' },
  { id: 'inv-2', section: 'inventory', target: '.stat-card:first-child', placement: 'bottom', navigateTo: 'inventory', title: 'ملخص المخزون', description: 'بتشوف إجمالي قيمة المخزون والمنتجات المنخفضة' },
  { id: 'invo-1', section: 'invoices', target: nav('invoices'), placement: 'right', title: 'الفواتير', description: 'كل الفواتير محفوظة هنا — تقدر تطبع أو تشارك' },
  { id: 'invo-2', section: 'invoices', target: '.card table, .card', placement: 'bottom', navigateTo: 'invoices', title: 'قائمة الفواتير', description: 'اضغط على أي فاتورة لعرض التفاصيل — طباعة أو مشاركة واتساب' },
  { id: 'cust-1', section: 'customers', target: nav('customers'), placement: 'right', title: 'العملاء', description: 'أضف عملاءك وتابع مديونياتهم ونقاط الولاء' },
  { id: 'cust-2', section: 'customers', target: '.stat-card', placement: 'bottom', navigateTo: 'customers', title: 'إحصائيات العملاء', description: 'عدد العملاء — المشتريات — نقاط الولاء — المديونيات' },
  { id: 'exp-1', section: 'expenses', target: nav('expenses'), placement: 'right', title: 'المصروفات', description: 'سجل مصروفات المحل — إيجار، كهرباء، رواتب' },
  { id: 'exp-2', section: 'expenses', target: '.stat-card:first-child', placement: 'bottom', navigateTo: 'expenses', title: 'ملخص المصروفات', description: 'إجمالي مصروفات الشهر مقارنة بالشهر اللي فات' },
  { id: 'vch-1', section: 'vouchers', target: nav('vouchers'), placement: 'right', title: 'سندات القبض والصرف', description: 'سند قبض = فلوس داخلة • سند صرف = فلوس خارجة' },
  { id: 'vch-2', section: 'vouchers', target: '.stat-card:first-child', placement: 'bottom', navigateTo: 'vouchers', title: 'ملخص السندات', description: 'المقبوضات مقابل المصروفات — وصافي التدفق النقدي' },
  { id: 'ret-1', section: 'returns', target: nav('returns'), placement: 'right', title: 'المرتجعات', description: 'سجل مرتجعات العملاء — اختار الفاتورة والمنتج اللي اترجع' },
  { id: 'sup-1', section: 'suppliers', target: nav('suppliers'), placement: 'right', title: 'الموردين', description: 'أضف الموردين وتابع حساباتهم ومشترياتك منهم' },
  { id: 'po-1', section: 'purchases', target: nav('purchase-orders'), placement: 'right', title: 'طلبات الشراء', description: 'أنشئ أوامر شراء للموردين — وعند الاستلام يتحدث المخزون تلقائياً' },
  { id: 'rep-1', section: 'reports', target: nav('reports'), placement: 'right', title: 'التقارير', description: 'كل التقارير في مكان واحد — مبيعات، أرباح، مخزون، مديونيات' },
  { id: 'rep-2', section: 'reports', target: '.stat-card:first-child', placement: 'bottom', navigateTo: 'reports', title: 'ملخص التقارير', description: 'إجمالي المبيعات والأرباح — مع فلترة بالفترة (أسبوع/شهر/مخصص)' },
  { id: 'sh-1', section: 'shifts', target: nav('shifts'), placement: 'right', title: 'الورديات', description: 'افتح وردية في بداية يومك واقفلها آخر اليوم — لكل كاشير وردية مستقلة' },
  { id: 'set-1', section: 'settings', target: nav('settings'), placement: 'right', title: 'الإعدادات', description: 'ضبط المحل — اسم، عملة، ضريبة، طابعة، مزامنة' },
  { id: 'set-2', section: 'settings', target: '.card:first-child', placement: 'bottom', navigateTo: 'settings', title: 'بيانات المحل', description: 'غير اسم المحل والعنوان والتليفون — دول بيظهروا على الإيصالات' },
];

export const tourSections: readonly string[] = [
  'dashboard', 'sales', 'products', 'categories', 'inventory', 'invoices', 'customers', 'expenses', 'vouchers',
  'returns', 'suppliers', 'purchases', 'reports', 'shifts', 'settings',
];

export const tourSectionLabels: Readonly<Record<string, string>> = {
  dashboard: 'لوحة التحكم',
  sales: 'نقطة البيع',
  products: 'المنتجات',
  categories: 'الأصناف',
  inventory: 'المخزون',
  invoices: 'الفواتير',
  customers: 'العملاء',
  expenses: 'المصروفات',
  vouchers: 'السندات',
  returns: 'المرتجعات',
  suppliers: 'الموردين',
  purchases: 'طلبات الشراء',
  reports: 'التقارير',
  shifts: 'الورديات',
  settings: 'الإعدادات',
};

export const sectionLabel = (section: string): string => tourSectionLabels[section] ?? section;

export const TOUR_FINAL_NOTICE = '🎉 مبروك! خلصت الجولة التعريفية';
export const sectionDoneNotice = (section: string): string => `✅ ${sectionLabel(section)} — تم!`;

/** The steps in use: all of them, or only those of one section. */
export function stepsInUse(section: string | null): readonly TourStep[] {
  return section === null ? tourSteps : tourSteps.filter((s) => s.section === section);
}

/**
 * The section finished by arriving at index i of the list: the section of step i − 1 when it
 * differs from that of step i (list neighbours, not the step the user came from).
 */
export function finishedSectionAt(list: readonly TourStep[], i: number): string | null {
  if (i <= 0 || i >= list.length) return null;
  return list[i - 1].section !== list[i].section ? list[i - 1].section : null;
}

/** Index in the full step list of a section's first step; -1 for an unknown section. */
export function firstStepOfSection(section: string): number {
  return tourSteps.findIndex((s) => s.section === section);
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface TourGeometry {
  hole: Rect;
  tooltip: { left: number; top: number; width: number };
}

const PAD = 8;
const GAP = 16;

/**
 * Where the spotlight hole and the tooltip go for a target rectangle (null when the target was
 * not found), a placement, and the window's inner width W and height H.
 */
export function tourGeometry(target: Rect | null, placement: string, W: number, H: number): TourGeometry {
  const hole: Rect = target
    ? { left: target.left - PAD, top: target.top - PAD, width: target.width + 2 * PAD, height: target.height + 2 * PAD }
    : { left: W / 2 - 150, top: H / 2 - 60, width: 300, height: 120 };
  const T = Math.min(320, W - 32);
  const right = hole.left + hole.width;
  const bottom = hole.top + hole.height;
  const centreX = hole.left + hole.width / 2;
  const beside = hole.top + hole.height / 2 - 80;
  const centred = Math.max(GAP, Math.min(centreX - T / 2, W - T - GAP));

  let L: number;
  let Tp: number;
  switch (placement) {
    case 'bottom':
      L = centred;
      Tp = bottom + GAP;
      if (Tp + 200 > H) Tp = hole.top - 216;
      break;
    case 'top':
      L = centred;
      Tp = hole.top - 216;
      if (Tp < GAP) Tp = bottom + GAP;
      break;
    case 'left':
      L = hole.left - T - GAP;
      Tp = beside;
      if (L < GAP) L = right + GAP;
      if (L + T > W - GAP) {
        L = Math.max(GAP, centreX - T / 2);
        Tp = bottom + GAP;
      }
      break;
    case 'right':
      L = right + GAP;
      Tp = beside;
      if (L + T > W - GAP) L = hole.left - T - GAP;
      if (L < GAP) {
        L = Math.max(GAP, centreX - T / 2);
        Tp = bottom + GAP;
      }
      break;
    default:
      L = W / 2 - T / 2;
      Tp = H / 2 - 80;
  }
  Tp = Math.max(50, Math.min(Tp, H - 220));
  return { hole, tooltip: { left: L, top: Tp, width: T } };
}
