// Settings screen: a column of tabs beside one content panel. The form tabs share one form
// record (saved tab by tab); appearance and the connection fields take effect at once.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Cloud, Palette, Percent, Printer, Receipt, Settings, Store } from 'lucide-react';
import { getPrinters } from '../../core/host';
import { defaultStoreSettings, getStoreSettings, type StoreSettings } from '../../core/storeSettings';
import { useToast } from '../../core/toast';
import { AppearanceTab } from './AppearanceTab';
import { ConnectionTab, initialConnectionFields } from './ConnectionTab';
import { ModulesTab } from './ModulesTab';
import { PrinterTab } from './PrinterTab';
import { ReceiptTab } from './ReceiptTab';
import { saveSettingsGroup, type SettingsGroup } from './saveSettingsGroup';
import { StoreTab } from './StoreTab';
import { TaxTab } from './TaxTab';
import { TourPanel } from './TourPanel';

export type SettingsTabId = 'store' | 'tax' | 'receipt' | 'appearance' | 'printer' | 'modules' | 'connection';

interface SettingsTab {
  id: SettingsTabId;
  icon: ReactNode;
  /** Fixed text, or a translation key when `translated`. */
  title: string;
  description: string;
  translated?: { title?: boolean; description?: boolean };
}

export const settingsTabs: readonly SettingsTab[] = [
  { id: 'store', icon: <Store size={18} />, title: 'بيانات المتجر', description: 'الاسم والعنوان والهاتف' },
  { id: 'tax', icon: <Percent size={18} />, title: 'الضرائب والعملة', description: 'معدل الضريبة والعملة' },
  { id: 'receipt', icon: <Receipt size={18} />, title: 'الإيصال', description: 'رأس وذيل الفاتورة' },
  {
    id: 'appearance',
    icon: <Palette size={18} />,
    title: 'settings.appearance',
    description: 'المظهر واللغة',
    translated: { title: true },
  },
  {
    id: 'printer',
    icon: <Printer size={18} />,
    title: 'settings.printer',
    description: 'إعداد الطابعة الحرارية',
    translated: { title: true },
  },
  {
    id: 'modules',
    icon: <Settings size={18} />,
    title: 'settings.modules',
    description: 'settings.modulesDesc',
    translated: { title: true, description: true },
  },
  {
    id: 'connection',
    icon: <Cloud size={18} />,
    title: 'settings.connection',
    description: 'مفتاح الحساب ورابط السيرفر',
    translated: { title: true },
  },
];

/**
 * The printer list, asked for the first time the printer tab shows in this opening of the
 * screen and kept until it closes; a failure leaves it empty.
 */
function usePrinterList(active: boolean): string[] {
  const [printers, setPrinters] = useState<string[]>([]);
  const [loaded, setLoaded] = useState(false);
  const asking = useRef(false);
  useEffect(() => {
    if (!active || loaded || asking.current) return;
    asking.current = true;
    getPrinters()
      .then((names) => setPrinters(Array.isArray(names) ? names.filter((n) => typeof n === 'string') : []))
      .catch(() => {})
      .finally(() => {
        asking.current = false;
        setLoaded(true);
      });
  }, [active, loaded]);
  return printers;
}

export function SettingsPage() {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const [activeTab, setActiveTab] = useState<SettingsTabId>('store');
  const [form, setForm] = useState<StoreSettings>(defaultStoreSettings);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [connection] = useState(initialConnectionFields);
  const [licenseKey, setLicenseKey] = useState(connection.licenseKey);
  const [apiUrl, setApiUrl] = useState(connection.apiUrl);
  const printers = usePrinterList(activeTab === 'printer');

  useEffect(() => {
    let live = true;
    void getStoreSettings().then((stored) => {
      if (live) setForm(stored);
    });
    return () => {
      live = false;
    };
  }, []);

  const setField = useCallback(<K extends keyof StoreSettings>(key: K, value: StoreSettings[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
  }, []);

  const save = useCallback(
    (group: SettingsGroup) => {
      if (savingRef.current) return;
      void saveSettingsGroup(group, {
        setSaving: (on) => {
          savingRef.current = on;
          setSaving(on);
        },
        merge: (saved) => setForm((f) => ({ ...f, ...saved })),
        addToast,
      });
    },
    [addToast],
  );

  const tabProps = { form, setField, saving, save };
  const label = (text: string, key?: boolean) => (key ? t(text) : text);

  return (
    <div data-testid="settings-page">
      <h2
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 'var(--space-2)',
          fontSize: 'var(--text-2xl)',
          fontWeight: 'var(--font-bold)',
          marginBottom: 'var(--space-6)',
        }}
      >
        <Settings size={24} />
        {t('settings.title')}
      </h2>
      <div style={{ display: 'grid', gridTemplateColumns: '240px 1fr', gap: 'var(--space-4)', alignItems: 'start' }}>
        <nav>
          {settingsTabs.map((tab) => (
            <button
              key={tab.id}
              type="button"
              data-testid={`settings-tab-${tab.id}`}
              className={tab.id === activeTab ? 'nav-item active' : 'nav-item'}
              style={{ width: '100%', textAlign: 'start', whiteSpace: 'normal' }}
              onClick={() => setActiveTab(tab.id)}
            >
              {tab.icon}
              <span style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start' }}>
                <span>{label(tab.title, tab.translated?.title)}</span>
                <span style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)', fontWeight: 'var(--font-regular)' }}>
                  {label(tab.description, tab.translated?.description)}
                </span>
              </span>
            </button>
          ))}
        </nav>
        <div className="card">
          <div className="card-body" style={{ padding: 'var(--space-6)' }}>
            {activeTab === 'store' && (
              <>
                <StoreTab {...tabProps} />
                <TourPanel />
              </>
            )}
            {activeTab === 'tax' && <TaxTab {...tabProps} />}
            {activeTab === 'receipt' && <ReceiptTab {...tabProps} />}
            {activeTab === 'appearance' && <AppearanceTab />}
            {activeTab === 'printer' && <PrinterTab {...tabProps} printers={printers} />}
            {activeTab === 'modules' && <ModulesTab />}
            {activeTab === 'connection' && (
              <ConnectionTab licenseKey={licenseKey} setLicenseKey={setLicenseKey} apiUrl={apiUrl} setApiUrl={setApiUrl} />
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
