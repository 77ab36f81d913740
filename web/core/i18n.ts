// Translations (Arabic first, English beside it) and the interface language.
// The language is kept in the setting `language` and in local storage under `pos-language`;
// the document's `dir` and `lang` follow it.
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { getConfigSync, setConfig } from './config';

export type LanguageCode = 'ar' | 'en';

export const LANGUAGE_STORAGE_KEY = 'pos-language';
export const FALLBACK_LANGUAGE: LanguageCode = 'ar';

/**
 * Why a received change was set aside, by the code stored with it: [Arabic, English]. A code
 * without a line here is shown by the English text stored with it.
 */
const setAsideReasons = {
  'new-administrator': [
    'مدير من جهاز آخر وتعديلاته: لكل جهاز مديروه، فلا يُضاف هنا',
    "Another till's administrator and its changes: each till keeps its own administrators, so it is not added here",
  ],
  'raise-to-administrator': [
    'مستخدم جُعل مديراً على جهاز آخر: يُجعل المستخدم مديراً على كل جهاز بنفسه',
    'A user made an administrator on another till: make a user an administrator on each till itself',
  ],
  'administrator-pin': [
    'رمز PIN لمدير تغيّر على جهاز آخر: يُغيَّر رمز المدير على كل جهاز بنفسه',
    "An administrator's PIN changed on another till: change it on each till itself",
  ],
  'keep-an-administrator': ['تعديل كان سيترك هذا الجهاز بلا مدير نشط', 'A change that would leave this till without an active administrator'],
  'pin-not-salted': ['رمز PIN وصل بغير صيغة الحفظ الآمنة', 'A PIN that arrived in other than its safe stored form'],
  'pin-not-own-form': [
    'رمز PIN وصل بصيغة حفظ غير التي يكتبها البرنامج (عدد تكرار أو طول مختلف)',
    'A PIN that arrived stored otherwise than this program writes it (another iteration count or length)',
  ],
  malformed: ['تعديل بقيمة أو عملية لا تناسب بيانات هذا الجهاز', "A change with a value or an action that does not fit this till's data"],
  'missing-parent': ['تعديل يشير إلى سجل لم يصل إلى هذا الجهاز', 'A change that refers to a record that never arrived on this till'],
  database: [
    'تعديل رفضته قاعدة بيانات هذا الجهاز (كباركود يحمله صنف آخر)',
    "A change this till's database refused (a barcode another product holds, say)",
  ],
  'earlier-set-aside': ['تعديل لاحق لسجل استُبعد تعديل سابق له', 'A later change of a record whose earlier change was set aside'],
  waiting: ['تعديل انتظر تعديلاً سابقاً لسجله حتى نفدت محاولاته', 'A change that waited behind an earlier change of its record until its tries ran out'],
  'account-moved': [
    'عميل حُذف على جهاز آخر لم يكن قد وصله ما تغيّر في حسابه هنا (بيع آجل أو دفعة أو مرتجع): بقي العميل بحسابه وأُعيد إلى الأجهزة الأخرى',
    'A customer deleted on another till that had not received what changed in his account here (a sale on account, a payment or a return): he is kept with his account and sent back to the other tills',
  ],
} satisfies Record<string, readonly [string, string]>;

type SetAsideReasonTexts = Record<keyof typeof setAsideReasons, string>;

function reasonsIn(language: 0 | 1): SetAsideReasonTexts {
  return Object.fromEntries(Object.entries(setAsideReasons).map(([code, texts]) => [code, texts[language]])) as SetAsideReasonTexts;
}

const ar = {
  app: {
    name: 'نظام نقاط البيع',
    tagline: 'نظام POS ذكي للمشاريع الصغيرة',
  },
  common: {
    save: 'حفظ',
    cancel: 'إلغاء',
    delete: 'حذف',
    edit: 'تعديل',
    add: 'إضافة',
    search: 'بحث...',
    loading: 'جاري التحميل...',
    confirm: 'تأكيد',
    back: 'رجوع',
    next: 'التالي',
    finish: 'إنهاء',
    yes: 'نعم',
    no: 'لا',
    close: 'إغلاق',
    actions: 'إجراءات',
    noData: 'لا توجد بيانات',
    required: 'مطلوب',
    optional: 'اختياري',
    all: 'الكل',
    active: 'نشط',
    inactive: 'غير نشط',
    status: 'الحالة',
    date: 'التاريخ',
    total: 'الإجمالي',
    amount: 'المبلغ',
    price: 'السعر',
    quantity: 'الكمية',
    name: 'الاسم',
    description: 'الوصف',
    notes: 'ملاحظات',
    phone: 'الهاتف',
    email: 'البريد الإلكتروني',
    address: 'العنوان',
    success: 'تمت العملية بنجاح',
    error: 'حدث خطأ',
    warning: 'تنبيه',
  },
  nav: {
    dashboard: 'لوحة التحكم',
    sales: 'نقطة البيع',
    products: 'المنتجات',
    categories: 'التصنيفات',
    inventory: 'المخزون',
    reports: 'التقارير',
    expenses: 'المصروفات',
    partners: 'الشراكة',
    settings: 'الإعدادات',
    users: 'المستخدمين',
    shifts: 'الورديات',
    import: 'استيراد بيانات',
    invoices: 'الفواتير',
    customers: 'العملاء',
    suppliers: 'الموردين',
    returns: 'المرتجعات',
    backup: 'النسخ الاحتياطي',
    activity: 'سجل النشاط',
    discounts: 'الخصومات',
    'profit-loss': 'الأرباح والخسائر',
    'barcode-labels': 'طباعة باركود',
    'end-of-day': 'تقرير نهاية اليوم',
    'purchase-orders': 'أوامر الشراء',
    stocktake: 'جرد المخزون',
    'product-analytics': 'تحليل المنتجات',
    roles: 'الصلاحيات',
    vouchers: 'السندات',
    'stock-report': 'تقرير المخزون',
    'debt-report': 'تقرير المديونيات',
    'fiscal-year': 'السنة المالية',
    'voucher-report': 'تقرير السندات',
    tables: 'الطاولات',
    kitchen: 'المطبخ',
    zakat: 'حاسبة الزكاة',
  },
  setup: {
    welcome: 'مرحباً بك في نظام نقاط البيع',
    welcomeDesc: 'خلينا نظبط النظام مع بعض في دقائق',
    selectLanguage: 'اختر لغة النظام',
    businessInfo: 'معلومات النشاط',
    businessName: 'اسم المحل / النشاط',
    businessPhone: 'رقم الهاتف',
    businessAddress: 'العنوان',
    currency: 'العملة',
    taxRate: 'نسبة الضريبة %',
    businessType: 'نوع النشاط',
    businessTypeDesc: 'هنظبط النظام تلقائي بناءً على نوع نشاطك',
    types: {
      retail: 'بقالة / سوبرماركت',
      clothing: 'محل ملابس',
      restaurant: 'مطعم',
      cafe: 'كافيه',
      pharmacy: 'صيدلية',
      general: 'نشاط عام',
    },
    importData: 'استيراد بيانات',
    importDataDesc: 'عندك بيانات من نظام قديم؟ استوردها هنا',
    skipImport: 'تخطي',
    importFile: 'اختر ملف',
    ready: 'النظام جاهز!',
    readyDesc: 'كل حاجة تمام، يلا نبدأ!',
    startNow: 'ابدأ الآن',
  },
  sales: {
    title: 'نقطة البيع',
    searchProducts: 'ابحث عن منتج بالاسم أو الباركود...',
    cart: 'السلة',
    emptyCart: 'السلة فاضية',
    addProducts: 'أضف منتجات للسلة',
    subtotal: 'المجموع الفرعي',
    discount: 'الخصم',
    tax: 'الضريبة',
    total: 'الإجمالي',
    pay: 'ادفع',
    holdInvoice: 'تعليق الفاتورة',
    heldInvoices: 'فواتير معلقة',
    profit: 'الربح',
    todayProfit: 'ربح اليوم',
    paymentMethod: 'طريقة الدفع',
    cash: 'كاش',
    visa: 'فيزا',
    vodafoneCash: 'فودافون كاش',
    instapay: 'إنستاباي',
    splitPayment: 'دفع مُجزّأ',
    paidAmount: 'المبلغ المدفوع',
    changeAmount: 'الباقي',
    completeSale: 'إتمام البيع',
    printReceipt: 'طباعة الفاتورة',
    newSale: 'بيع جديد',
    needsOpenShift: 'افتح وردية أولاً قبل إتمام البيع',
  },
  products: {
    title: 'المنتجات',
    addProduct: 'إضافة منتج',
    editProduct: 'تعديل منتج',
    productName: 'اسم المنتج',
    productNameEn: 'اسم المنتج (إنجليزي)',
    sku: 'كود المنتج',
    barcode: 'الباركود',
    costPrice: 'سعر الشراء',
    sellPrice: 'سعر البيع',
    stockQty: 'الكمية المتاحة',
    minStock: 'حد التنبيه',
    unit: 'الوحدة',
    units: {
      piece: 'قطعة',
      kg: 'كيلو',
      liter: 'لتر',
      meter: 'متر',
      box: 'علبة',
      pack: 'عبوة',
    },
    category: 'التصنيف',
    image: 'الصورة',
    hasVariants: 'يحتوي على تنويعات',
    lowStock: 'مخزون منخفض',
    outOfStock: 'نفد من المخزون',
  },
  categories: {
    title: 'التصنيفات',
    addCategory: 'إضافة تصنيف',
    editCategory: 'تعديل تصنيف',
    parentCategory: 'التصنيف الأب',
    rootCategory: 'تصنيف رئيسي',
    noCategories: 'لا توجد تصنيفات',
  },
  reports: {
    title: 'التقارير',
    dashboard: 'لوحة التحكم',
    todaySales: 'مبيعات اليوم',
    todayProfit: 'أرباح اليوم',
    todayInvoices: 'فواتير اليوم',
    topProducts: 'الأكثر مبيعاً',
    lowStockAlert: 'تنبيه مخزون منخفض',
    salesChart: 'رسم المبيعات',
    comparedToYesterday: 'مقارنة بالأمس',
    thisWeek: 'هذا الأسبوع',
    thisMonth: 'هذا الشهر',
    custom: 'مخصص',
    increase: 'زيادة',
    decrease: 'انخفاض',
  },
  settings: {
    title: 'الإعدادات',
    general: 'عام',
    appearance: 'المظهر',
    language: 'اللغة',
    theme: 'السمة',
    dark: 'داكن',
    light: 'فاتح',
    printer: 'الطابعة',
    printerSetup: 'إعداد الطابعة الحرارية',
    modules: 'الموديولز',
    modulesDesc: 'تفعيل وتعطيل الموديولز',
    backup: 'النسخ الاحتياطي',
    backupNow: 'نسخ احتياطي الآن',
    restore: 'استعادة',
    importData: 'استيراد بيانات',
    connection: 'الاتصال بالسيرفر',
    accountKey: 'مفتاح الحساب',
    deviceToken: 'رمز الجهاز',
    apiUrl: 'رابط سيرفر الإدارة',
  },
  shifts: {
    title: 'الورديات',
    openShift: 'فتح وردية',
    closeShift: 'إقفال وردية',
    openingCash: 'الرصيد الافتتاحي',
    closingCash: 'الرصيد الفعلي',
    expectedCash: 'الرصيد المتوقع',
    difference: 'الفرق',
    currentShift: 'الوردية الحالية',
    cashNeedsShift: 'افتح وردية أولاً: لا يُقبض نقد في الدرج ولا يُصرف منه بدون وردية مفتوحة على هذا الجهاز',
  },
  auth: {
    enterPin: 'أدخل رمز PIN',
    pinPrompt: 'أدخل رقمك السري المكون من 4 أرقام',
    wrongPin: 'رمز PIN غير صحيح',
  },
  import: {
    title: 'استيراد بيانات',
    dropFile: 'اختر ملف أو اسحبه هنا',
    downloadTemplate: 'تحميل نموذج الاستيراد',
    refused: {
      encoding:
        'لم يُستورد شيء من الملف: حروفه ليست بترميز UTF-8 ولا بترميز Windows العربي، فلا تُقرأ أسماؤه كما كُتبت. افتحه في Excel واختر «حفظ باسم» بنوع «CSV UTF-8 (محدد بفاصلة)»، ثم اختر الملف الجديد.',
      noKnownColumn:
        'لم يُستورد شيء من الملف: سطره الأول لا يسمّي أي عمود معروف، فلا يُعرف أين الاسم والسعر والكمية. اكتب في السطر الأول أسماء الأعمدة، مثل «الاسم» و«سعر البيع» و«الكمية» أو name و sell_price و stock_qty، أو ابدأ من نموذج الاستيراد.',
    },
  },
  users: {
    adminPinThisTill:
      'تغيّر رمز PIN للمدير «{{name}}» على هذا الجهاز فقط — غيّره على كل جهاز بنفسه، فرموز المديرين لا تنتقل بالمزامنة',
  },
  sync: {
    failed: '❌ فشلت المزامنة: {{reason}}',
    failure: {
      'no-account-key': 'لا يوجد مفتاح حساب — اكتبه في حقل «{{keyField}}» في تبويب «{{tab}}»',
      'account-key-refused': 'الخدمة لا تعرف مفتاح الحساب أو أوقفته — تحقق من حقل «{{keyField}}» في تبويب «{{tab}}»',
      'credentials-refused': 'رفضت الخدمة بيانات الحساب — تحقق من حقلي «{{keyField}}» و«{{tokenField}}» في تبويب «{{tab}}»',
      'device-token-required':
        'حساب المتجر يطلب رمز جهاز — اكتب الرمز الذي أصدره مزود الخدمة في حقل «{{tokenField}}» في تبويب «{{tab}}»',
      'device-token-invalid': 'رمز الجهاز غير صحيح لهذا الحساب — صحّحه في حقل «{{tokenField}}» في تبويب «{{tab}}»',
      unreachable: 'تعذّر الوصول إلى خدمة المزامنة — تحقق من اتصال الإنترنت ومن «{{addressField}}» في تبويب «{{tab}}»',
      'timed-out': 'لم ترد خدمة المزامنة في الوقت — الخط بطيء أو الخدمة مشغولة، وستُعاد المحاولة تلقائياً',
      'not-the-service': 'العنوان لا يرد كخدمة مزامنة — تحقق من «{{addressField}}» في تبويب «{{tab}}»',
      'service-unavailable': 'خدمة المزامنة غير متاحة الآن — ستُعاد المحاولة تلقائياً',
      'service-error': 'حدث خطأ في خدمة المزامنة فلم يتم الطلب — ستُعاد المحاولة تلقائياً',
      'too-large': 'الطلب أكبر مما تقبله خدمة المزامنة',
      refused: 'رفضت خدمة المزامنة الطلب',
      'still-pending': '{{count}} تعديل لم يُرسل بعد',
      'snapshot-failed': 'تعذّر إرسال نسخة المتجر إلى السحابة',
      unexpected: 'تعذّرت المزامنة لسبب غير متوقع',
    },
    setAside: {
      count: 'تعديلات مستبعدة تعذّر تطبيقها',
      title: 'التعديلات المستلمة التي لم تُطبَّق على هذا الجهاز:',
      byDesign: 'ℹ️ ما لم يُطبَّق بحكم التصميم لا يُحسب ضمن ما تعذّر تطبيقه ولا يحتاج إلى إجراء',
      reason: reasonsIn(0),
    },
    mode: {
      standalone: 'مستقل — المزامنة متوقفة',
      primary: 'رئيسي',
      secondary: 'ثانوي',
    },
    device: {
      thisDevice: ' (هذا الجهاز)',
      online: 'متصل',
      offline: 'غير متصل',
      unknown: 'لا تُعرف حالته الآن',
      stale: 'تعذّرت آخر مزامنة، فهذه قائمة آخر اتصال ناجح',
    },
    sidebar: {
      cloud: 'نسخة المتجر في السحابة',
      cloudRunning: 'جاري المزامنة...',
      cloudActive: 'المزامنة نشطة',
      cloudStopped: 'المزامنة متوقفة',
      cloudButton: 'مزامنة مع السحابة',
      cloudLast: 'آخر مزامنة: {{time}}',
      devices: 'مزامنة الأجهزة',
      devicesSynced: 'متصل — {{count}} جهاز',
      devicesSyncing: 'جاري المزامنة...',
      devicesOffline: 'غير متصل',
      devicesPending: ' — {{count}} تعديل معلق',
    },
  },
};

type Resource = typeof ar;

const en: Resource = {
  app: {
    name: 'POS System',
    tagline: 'Smart POS for Small Businesses',
  },
  common: {
    save: 'Save',
    cancel: 'Cancel',
    delete: 'Delete',
    edit: 'Edit',
    add: 'Add',
    search: 'Search...',
    loading: 'Loading...',
    confirm: 'Confirm',
    back: 'Back',
    next: 'Next',
    finish: 'Finish',
    yes: 'Yes',
    no: 'No',
    close: 'Close',
    actions: 'Actions',
    noData: 'No data available',
    required: 'Required',
    optional: 'Optional',
    all: 'All',
    active: 'Active',
    inactive: 'Inactive',
    status: 'Status',
    date: 'Date',
    total: 'Total',
    amount: 'Amount',
    price: 'Price',
    quantity: 'Quantity',
    name: 'Name',
    description: 'Description',
    notes: 'Notes',
    phone: 'Phone',
    email: 'Email',
    address: 'Address',
    success: 'Operation successful',
    error: 'An error occurred',
    warning: 'Warning',
  },
  nav: {
    dashboard: 'Dashboard',
    sales: 'Point of Sale',
    products: 'Products',
    categories: 'Categories',
    inventory: 'Inventory',
    reports: 'Reports',
    expenses: 'Expenses',
    partners: 'Partners',
    settings: 'Settings',
    users: 'Users',
    shifts: 'Shifts',
    import: 'Import Data',
    invoices: 'Invoices',
    customers: 'Customers',
    suppliers: 'Suppliers',
    returns: 'Returns',
    backup: 'Backup',
    activity: 'Activity Log',
    discounts: 'Discounts',
    'profit-loss': 'Profit & Loss',
    'barcode-labels': 'Barcode Labels',
    'end-of-day': 'End of Day',
    'purchase-orders': 'Purchase Orders',
    stocktake: 'Stocktake',
    'product-analytics': 'Product Analytics',
    roles: 'Roles & Permissions',
    vouchers: 'Vouchers',
    'stock-report': 'Stock Report',
    'debt-report': 'Debt Report',
    'fiscal-year': 'Fiscal Year',
    'voucher-report': 'Voucher Report',
    tables: 'Tables',
    kitchen: 'Kitchen',
    zakat: 'Zakat Calculator',
  },
  setup: {
    welcome: 'Welcome to POS System',
    welcomeDesc: "Let's set up everything together in minutes",
    selectLanguage: 'Select System Language',
    businessInfo: 'Business Information',
    businessName: 'Business / Store Name',
    businessPhone: 'Phone Number',
    businessAddress: 'Address',
    currency: 'Currency',
    taxRate: 'Tax Rate %',
    businessType: 'Business Type',
    businessTypeDesc: "We'll auto-configure the system based on your business type",
    types: {
      retail: 'Grocery / Supermarket',
      clothing: 'Clothing Store',
      restaurant: 'Restaurant',
      cafe: 'Café',
      pharmacy: 'Pharmacy',
      general: 'General',
    },
    importData: 'Import Data',
    importDataDesc: 'Have data from an old system? Import it here',
    skipImport: 'Skip',
    importFile: 'Choose File',
    ready: 'System is Ready!',
    readyDesc: "Everything is set up, let's go!",
    startNow: 'Start Now',
  },
  sales: {
    title: 'Point of Sale',
    searchProducts: 'Search products by name or barcode...',
    cart: 'Cart',
    emptyCart: 'Cart is empty',
    addProducts: 'Add products to cart',
    subtotal: 'Subtotal',
    discount: 'Discount',
    tax: 'Tax',
    total: 'Total',
    pay: 'Pay',
    holdInvoice: 'Hold Invoice',
    heldInvoices: 'Held Invoices',
    profit: 'Profit',
    todayProfit: "Today's Profit",
    paymentMethod: 'Payment Method',
    cash: 'Cash',
    visa: 'Visa',
    vodafoneCash: 'Vodafone Cash',
    instapay: 'InstaPay',
    splitPayment: 'Split Payment',
    paidAmount: 'Paid Amount',
    changeAmount: 'Change',
    completeSale: 'Complete Sale',
    printReceipt: 'Print Receipt',
    newSale: 'New Sale',
    needsOpenShift: 'Open a shift first before completing the sale',
  },
  products: {
    title: 'Products',
    addProduct: 'Add Product',
    editProduct: 'Edit Product',
    productName: 'Product Name',
    productNameEn: 'Product Name (English)',
    sku: 'Product Code',
    barcode: 'Barcode',
    costPrice: 'Cost Price',
    sellPrice: 'Sell Price',
    stockQty: 'Stock Quantity',
    minStock: 'Alert Threshold',
    unit: 'Unit',
    units: {
      piece: 'Piece',
      kg: 'Kg',
      liter: 'Liter',
      meter: 'Meter',
      box: 'Box',
      pack: 'Pack',
    },
    category: 'Category',
    image: 'Image',
    hasVariants: 'Has Variants',
    lowStock: 'Low Stock',
    outOfStock: 'Out of Stock',
  },
  categories: {
    title: 'Categories',
    addCategory: 'Add Category',
    editCategory: 'Edit Category',
    parentCategory: 'Parent Category',
    rootCategory: 'Root Category',
    noCategories: 'No categories',
  },
  reports: {
    title: 'Reports',
    dashboard: 'Dashboard',
    todaySales: "Today's Sales",
    todayProfit: "Today's Profit",
    todayInvoices: "Today's Invoices",
    topProducts: 'Top Selling',
    lowStockAlert: 'Low Stock Alert',
    salesChart: 'Sales Chart',
    comparedToYesterday: 'vs Yesterday',
    thisWeek: 'This Week',
    thisMonth: 'This Month',
    custom: 'Custom',
    increase: 'Increase',
    decrease: 'Decrease',
  },
  settings: {
    title: 'Settings',
    general: 'General',
    appearance: 'Appearance',
    language: 'Language',
    theme: 'Theme',
    dark: 'Dark',
    light: 'Light',
    printer: 'Printer',
    printerSetup: 'Thermal Printer Setup',
    modules: 'Modules',
    modulesDesc: 'Enable and disable modules',
    backup: 'Backup',
    backupNow: 'Backup Now',
    restore: 'Restore',
    importData: 'Import Data',
    connection: 'Server connection',
    accountKey: 'Account key',
    deviceToken: 'Device token',
    apiUrl: 'Management server address',
  },
  shifts: {
    title: 'Shifts',
    openShift: 'Open Shift',
    closeShift: 'Close Shift',
    openingCash: 'Opening Cash',
    closingCash: 'Actual Cash',
    expectedCash: 'Expected Cash',
    difference: 'Difference',
    currentShift: 'Current Shift',
    cashNeedsShift: 'Open a shift first: no cash is paid into or out of the drawer while this till has no open shift',
  },
  auth: {
    enterPin: 'Enter PIN',
    pinPrompt: 'Enter your 4-digit security code',
    wrongPin: 'Wrong PIN',
  },
  import: {
    title: 'Import Data',
    dropFile: 'Choose a file or drag it here',
    downloadTemplate: 'Download Import Template',
    refused: {
      encoding:
        'Nothing was imported: the file is neither UTF-8 nor Arabic Windows text, so its names cannot be read as written. Open it in Excel, choose “Save As” with the type “CSV UTF-8 (Comma delimited)”, then choose the new file.',
      noKnownColumn:
        'Nothing was imported: the first line of the file names no known column, so the name, price and quantity cannot be found. Write the column names on the first line, such as name, sell_price and stock_qty (or الاسم, سعر البيع, الكمية), or start from the import template.',
    },
  },
  users: {
    adminPinThisTill:
      "The PIN of administrator “{{name}}” changed on this till only — change it on each till: administrators' PINs do not travel with sync",
  },
  sync: {
    failed: '❌ Sync failed: {{reason}}',
    failure: {
      'no-account-key': 'There is no account key — type it in the “{{keyField}}” field on the “{{tab}}” tab',
      'account-key-refused': 'The service does not know the account key or has disabled it — check the “{{keyField}}” field on the “{{tab}}” tab',
      'credentials-refused': 'The service refused the account’s credentials — check the “{{keyField}}” and “{{tokenField}}” fields on the “{{tab}}” tab',
      'device-token-required':
        'The shop’s account requires a device token — type the token your service provider issued in the “{{tokenField}}” field on the “{{tab}}” tab',
      'device-token-invalid': 'The device token is not valid for this account — correct it in the “{{tokenField}}” field on the “{{tab}}” tab',
      unreachable: 'The sync service cannot be reached — check the internet connection and the “{{addressField}}” on the “{{tab}}” tab',
      'timed-out': 'The sync service did not answer in time — the line is slow or the service busy; it will be tried again by itself',
      'not-the-service': 'The address does not answer as the sync service — check the “{{addressField}}” on the “{{tab}}” tab',
      'service-unavailable': 'The sync service is not available now — it will be tried again by itself',
      'service-error': 'The sync service failed to handle the request — it will be tried again by itself',
      'too-large': 'The request is larger than the sync service accepts',
      refused: 'The sync service refused the request',
      'still-pending': 'Changes not sent yet: {{count}}',
      'snapshot-failed': 'The shop’s copy could not be sent to the cloud',
      unexpected: 'Sync failed for an unexpected reason',
    },
    setAside: {
      count: 'Set-aside changes that failed',
      title: 'Received changes not applied on this till:',
      byDesign: 'ℹ️ What is not applied by design is not counted as failed and needs nothing done',
      reason: reasonsIn(1),
    },
    mode: {
      standalone: 'Standalone — sync is off',
      primary: 'Primary',
      secondary: 'Secondary',
    },
    device: {
      thisDevice: ' (this till)',
      online: 'Connected',
      offline: 'Not connected',
      unknown: 'status unknown now',
      stale: 'The last sync failed: this is the list of the last good connection',
    },
    sidebar: {
      cloud: 'Shop copy in the cloud',
      cloudRunning: 'Syncing...',
      cloudActive: 'Sync active',
      cloudStopped: 'Sync stopped',
      cloudButton: 'Sync with the cloud',
      cloudLast: 'Last sync: {{time}}',
      devices: 'Device sync',
      devicesSynced: 'Connected — {{count}} devices',
      devicesSyncing: 'Syncing...',
      devicesOffline: 'Not connected',
      devicesPending: ' — {{count}} pending changes',
    },
  },
};

export const translationResources = {
  ar: { translation: ar },
  en: { translation: en },
};

function readStoredLanguage(): string {
  try {
    return localStorage.getItem(LANGUAGE_STORAGE_KEY) ?? '';
  } catch {
    return '';
  }
}

/** Starting language: the setting `language`, then local storage, then Arabic. */
export function startingLanguage(): string {
  return getConfigSync('language', '') || readStoredLanguage() || FALLBACK_LANGUAGE;
}

/** `dir` is rtl for Arabic and ltr for any other code; `lang` is the code itself. */
export function applyDocumentLanguage(code: string): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.setAttribute('dir', code === 'ar' ? 'rtl' : 'ltr');
  root.setAttribute('lang', code);
}

function onLanguageChanged(code: string): void {
  applyDocumentLanguage(code);
  void setConfig('language', code);
  try {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch {
    /* the change still holds on screen */
  }
}

export const i18n = i18next.createInstance();

void i18n.use(initReactI18next).init({
  resources: translationResources,
  lng: startingLanguage(),
  fallbackLng: FALLBACK_LANGUAGE,
  keySeparator: '.',
  nsSeparator: false,
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
  showSupportNotice: false,
});
applyDocumentLanguage(i18n.language);
// Attached after the start, so the start itself writes nothing.
i18n.on('languageChanged', onLanguageChanged);

/** Brings the stored setting into force once the settings are loaded. */
export function applyStoredLanguage(): void {
  const stored = getConfigSync('language', '');
  if (stored && stored !== i18n.language) void i18n.changeLanguage(stored);
}

/** Changes the interface language ("ar" or "en"). */
export function changeLanguage(code: string): Promise<unknown> {
  return i18n.changeLanguage(code);
}

/** The current language code. */
export function currentLanguage(): string {
  return i18n.language;
}

export default i18n;
