// Modules tab: a fixed overview of the application's modules; nothing here is stored.
import { useTranslation } from 'react-i18next';
import { sectionTitleStyle } from './tabTypes';

export const settingsModules: ReadonlyArray<{ name: string; description: string; ready: boolean }> = [
  { name: 'إدارة الموردين', description: 'شراء وتتبع بضاعة الموردين', ready: true },
  { name: 'إدارة العملاء', description: 'نقاط ولاء وتاريخ المشتريات', ready: true },
  { name: 'المصروفات', description: 'تسجيل المصروفات اليومية', ready: true },
  { name: 'الخصومات', description: 'أكواد خصم وكوبونات', ready: true },
  { name: 'المرتجعات', description: 'إرجاع المنتجات واسترجاع المخزون', ready: true },
  { name: 'تعدد الفروع', description: 'إدارة أكتر من فرع', ready: false },
  { name: 'الشراكات', description: 'تقسيم الأرباح بين الشركاء', ready: false },
];

export function ModulesTab() {
  const { t } = useTranslation();
  return (
    <section data-testid="settings-section-modules">
      <h3 style={sectionTitleStyle}>{t('settings.modules')}</h3>
      {settingsModules.map((m) => (
        <div
          key={m.name}
          data-testid="module-row"
          style={{
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'space-between',
            padding: 'var(--space-3) 0',
            borderBottom: '1px solid var(--border-secondary)',
          }}
        >
          <div>
            <div style={{ fontWeight: 'var(--font-semibold)' }}>{m.name}</div>
            <div style={{ fontSize: 'var(--text-sm)', color: 'var(--text-muted)' }}>{m.description}</div>
          </div>
          <span className={m.ready ? 'badge badge-success' : 'badge badge-warning'}>{m.ready ? 'مفعّل' : 'قريباً'}</span>
        </div>
      ))}
    </section>
  );
}
