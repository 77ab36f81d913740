// Fixed lists and small rules of the setup wizard.

/** Currency code to the symbol stored beside it; other codes are their own symbol. */
export const currencySymbols: Record<string, string> = {
  EGP: 'ج.م',
  SAR: 'ر.س',
  AED: 'د.إ',
  USD: '$',
  EUR: '€',
  KWD: 'د.ك',
};

export function currencySymbolOf(code: string): string {
  return currencySymbols[code] ?? code;
}

/** The currencies offered on the business step, with their labels. */
export const currencyChoices: ReadonlyArray<readonly [string, string]> = [
  ['EGP', 'EGP — جنيه مصري'],
  ['SAR', 'SAR — ريال سعودي'],
  ['AED', 'AED — درهم إماراتي'],
  ['USD', 'USD — دولار'],
];

export const offlineFeatures = [
  'نقطة البيع — بيع وشراء',
  'إدارة المنتجات والمخزون',
  'إدارة العملاء والموردين',
  'الفواتير والإيصالات',
  'المصروفات والمرتجعات',
  'التقارير وأرباح اليوم',
  'طباعة الباركود والإيصالات',
  'سندات القبض والصرف',
  'الورديات وإدارة الكاشير',
];

export const onlineFeatures = [
  'إرسال فواتير عبر واتساب / SMS',
  'مزامنة الأجهزة المتعددة',
  'التحديثات التلقائية للبرنامج',
  'ربط جهاز فرعي جديد',
];

/** A tax rate as stored: decimal text without trailing zeros (14 gives "14"). */
export function taxRateText(rate: number): string {
  return Number.isFinite(rate) ? String(rate === 0 ? 0 : rate) : '0';
}

/** Whether a tax rate can be stored: a finite percentage from 0 to 100. */
export function isValidTaxRate(rate: number): boolean {
  return Number.isFinite(rate) && rate >= 0 && rate <= 100;
}
