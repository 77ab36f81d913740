// The business types offered by the setup wizard and the catalogue each one starts with.
// Names are Arabic only and go into both the Arabic and the English name columns.

/** Type ids, in the order the type step shows them. */
export const businessTypeIds = [
  'supermarket',
  'pharmacy',
  'restaurant',
  'cafe',
  'clothing',
  'electronics',
  'hardware',
  'cosmetics',
  'stationery',
  'pet_shop',
  'auto_parts',
  'mobile_shop',
  'bookstore',
  'bakery',
  'general',
] as const;

export type BusinessTypeId = (typeof businessTypeIds)[number];

/** Arabic label of each type; shown and searched in either interface language. */
export const businessTypeLabels: Record<BusinessTypeId, string> = {
  supermarket: 'سوبر ماركت / بقالة',
  pharmacy: 'صيدلية',
  restaurant: 'مطعم',
  cafe: 'كافيه',
  clothing: 'ملابس',
  electronics: 'إلكترونيات',
  hardware: 'أدوات بناء',
  cosmetics: 'مستحضرات تجميل',
  stationery: 'مكتبات',
  pet_shop: 'محل حيوانات',
  auto_parts: 'قطع غيار سيارات',
  mobile_shop: 'محل موبايلات',
  bookstore: 'مكتبة',
  bakery: 'مخبز',
  general: 'متجر عام (فارغ)',
};

export interface BusinessTemplate {
  /** Category names; a name's position becomes its sort_order. */
  categories: string[];
  /** Sample products as [product name, category name], in insertion order. */
  products: [string, string][];
  /** Unit code given to every sample product. */
  unit: string;
}

export const businessTemplates: Record<BusinessTypeId, BusinessTemplate> = {
  supermarket: {
    categories: ['مشروبات', 'ألبان', 'منظفات', 'مواد غذائية', 'حلويات', 'مياه', 'عصائر', 'خضار وفاكهة', 'معلبات', 'منتجات ورقية'],
    products: [
      ['كوكاكولا', 'مشروبات'],
      ['بيبسي', 'مشروبات'],
      ['فانتا', 'مشروبات'],
      ['سبرايت', 'مشروبات'],
      ['حليب جهينة', 'ألبان'],
      ['زبادي', 'ألبان'],
      ['جبنة بيضاء', 'ألبان'],
      ['أرز', 'مواد غذائية'],
      ['سكر', 'مواد غذائية'],
      ['زيت', 'مواد غذائية'],
      ['مكرونة', 'مواد غذائية'],
      ['شاي', 'مواد غذائية'],
      ['تونة', 'معلبات'],
      ['فول', 'معلبات'],
      ['بسكويت', 'حلويات'],
      ['شوكولاتة', 'حلويات'],
      ['مياه معدنية', 'مياه'],
      ['تايد', 'منظفات'],
      ['فيري', 'منظفات'],
      ['مناديل', 'منتجات ورقية'],
    ],
    unit: 'piece',
  },
  pharmacy: {
    categories: ['أدوية', 'مكملات غذائية', 'مستلزمات طبية', 'عناية شخصية', 'أطفال', 'أجهزة طبية'],
    products: [
      ['بنادول', 'أدوية'],
      ['بروفين', 'أدوية'],
      ['أوجمنتين', 'أدوية'],
      ['فيتامين سي', 'مكملات غذائية'],
      ['أوميجا 3', 'مكملات غذائية'],
      ['كمامات', 'مستلزمات طبية'],
      ['قطن طبي', 'مستلزمات طبية'],
      ['شامبو', 'عناية شخصية'],
      ['معجون أسنان', 'عناية شخصية'],
      ['حفاضات', 'أطفال'],
      ['ترمومتر', 'أجهزة طبية'],
    ],
    unit: 'piece',
  },
  restaurant: {
    categories: ['وجبات رئيسية', 'مقبلات', 'مشروبات', 'حلويات', 'إضافات', 'وجبات أطفال'],
    products: [
      ['شاورما لحم', 'وجبات رئيسية'],
      ['شاورما فراخ', 'وجبات رئيسية'],
      ['برجر', 'وجبات رئيسية'],
      ['فتة', 'وجبات رئيسية'],
      ['كشري', 'وجبات رئيسية'],
      ['حمص', 'مقبلات'],
      ['سلطة', 'مقبلات'],
      ['عصير', 'مشروبات'],
      ['بيبسي', 'مشروبات'],
      ['كنافة', 'حلويات'],
      ['ميل كيدز', 'وجبات أطفال'],
    ],
    unit: 'piece',
  },
  cafe: {
    categories: ['مشروبات ساخنة', 'مشروبات باردة', 'عصائر', 'حلويات', 'وجبات خفيفة'],
    products: [
      ['إسبريسو', 'مشروبات ساخنة'],
      ['كابتشينو', 'مشروبات ساخنة'],
      ['لاتيه', 'مشروبات ساخنة'],
      ['شاي', 'مشروبات ساخنة'],
      ['آيس لاتيه', 'مشروبات باردة'],
      ['موهيتو', 'مشروبات باردة'],
      ['عصير مانجو', 'عصائر'],
      ['كيك', 'حلويات'],
      ['كرواسون', 'وجبات خفيفة'],
    ],
    unit: 'piece',
  },
  clothing: {
    categories: ['رجالي', 'حريمي', 'أطفال', 'إكسسوارات', 'أحذية', 'شنط'],
    products: [
      ['تيشيرت رجالي', 'رجالي'],
      ['بنطلون جينز', 'رجالي'],
      ['قميص', 'رجالي'],
      ['فستان', 'حريمي'],
      ['بلوزة', 'حريمي'],
      ['بودي أطفال', 'أطفال'],
      ['حزام', 'إكسسوارات'],
      ['حذاء رياضي', 'أحذية'],
      ['شنطة يد', 'شنط'],
    ],
    unit: 'piece',
  },
  electronics: {
    categories: ['موبايلات', 'إكسسوارات', 'شواحن', 'سماعات', 'أجهزة منزلية'],
    products: [
      ['سامسونج A15', 'موبايلات'],
      ['شاحن سريع', 'شواحن'],
      ['سماعة بلوتوث', 'سماعات'],
      ['جراب موبايل', 'إكسسوارات'],
      ['اسكرينة', 'إكسسوارات'],
    ],
    unit: 'piece',
  },
  hardware: {
    categories: ['دهانات', 'سباكة', 'كهرباء', 'أدوات يدوية', 'خردوات'],
    products: [
      ['دهان جوتن', 'دهانات'],
      ['حنفية', 'سباكة'],
      ['سلك كهرباء', 'كهرباء'],
      ['مفك', 'أدوات يدوية'],
      ['مسامير', 'خردوات'],
    ],
    unit: 'piece',
  },
  cosmetics: {
    categories: ['عناية بالبشرة', 'مكياج', 'عناية بالشعر', 'عطور'],
    products: [
      ['غسول وجه', 'عناية بالبشرة'],
      ['كريم مرطب', 'عناية بالبشرة'],
      ['روج', 'مكياج'],
      ['شامبو', 'عناية بالشعر'],
      ['عطر رجالي', 'عطور'],
    ],
    unit: 'piece',
  },
  stationery: {
    categories: ['أقلام', 'دفاتر', 'أدوات مكتبية', 'طباعة', 'هدايا'],
    products: [
      ['قلم جاف', 'أقلام'],
      ['كشكول', 'دفاتر'],
      ['دباسة', 'أدوات مكتبية'],
      ['ورق A4', 'طباعة'],
      ['ميدالية', 'هدايا'],
    ],
    unit: 'piece',
  },
  pet_shop: {
    categories: ['طعام قطط', 'طعام كلاب', 'إكسسوارات', 'مستلزمات'],
    products: [
      ['ويسكاس', 'طعام قطط'],
      ['رويال كانين', 'طعام كلاب'],
      ['طوق', 'إكسسوارات'],
      ['رمل قطط', 'مستلزمات'],
    ],
    unit: 'piece',
  },
  auto_parts: {
    categories: ['زيوت', 'فلاتر', 'إطارات', 'إكسسوارات', 'كهرباء سيارات'],
    products: [
      ['زيت موبيل', 'زيوت'],
      ['فلتر زيت', 'فلاتر'],
      ['إطار ميشلان', 'إطارات'],
      ['معطر سيارة', 'إكسسوارات'],
      ['بطارية', 'كهرباء سيارات'],
    ],
    unit: 'piece',
  },
  mobile_shop: {
    categories: ['موبايلات', 'جرابات', 'شاشات حماية', 'شواحن', 'سماعات'],
    products: [
      ['آيفون 15', 'موبايلات'],
      ['جراب سيليكون', 'جرابات'],
      ['اسكرينة زجاج', 'شاشات حماية'],
      ['شاحن أصلي', 'شواحن'],
      ['إيربودز', 'سماعات'],
    ],
    unit: 'piece',
  },
  bookstore: {
    categories: ['كتب', 'مجلات', 'أدوات مدرسية', 'ألعاب تعليمية'],
    products: [
      ['رواية', 'كتب'],
      ['مجلة', 'مجلات'],
      ['حقيبة مدرسية', 'أدوات مدرسية'],
      ['بازل', 'ألعاب تعليمية'],
    ],
    unit: 'piece',
  },
  bakery: {
    categories: ['خبز', 'فطائر', 'حلويات شرقية', 'حلويات غربية', 'معجنات'],
    products: [
      ['خبز بلدي', 'خبز'],
      ['فطيرة جبنة', 'فطائر'],
      ['بسبوسة', 'حلويات شرقية'],
      ['كيك شوكولاتة', 'حلويات غربية'],
      ['كرواسون', 'معجنات'],
    ],
    unit: 'piece',
  },
  general: { categories: [], products: [], unit: 'piece' },
};

/** True for a text that names one of the business types. */
export function isBusinessTypeId(id: string): id is BusinessTypeId {
  return (businessTypeIds as readonly string[]).includes(id);
}
