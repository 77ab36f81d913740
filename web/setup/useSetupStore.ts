// State of the setup wizard for the life of the interface (not persisted), and its completion.
import { create } from 'zustand';
import { getDb, type BatchStatement } from '../core/db';
import { getConfigSync, setConfig } from '../core/config';
import { ADMIN_PIN_SETTING, hashPin, isPinDigits } from '../auth';
import { categoryIdFloor, seedStatements } from './seed';
import { currencySymbolOf, isValidTaxRate, taxRateText } from './wizardData';

export const LAST_STEP = 5;

export interface SetupState {
  currentStep: number;
  isCompleted: boolean;
  /** True while completeSetup runs; a second start is refused meanwhile. */
  isSaving: boolean;
  language: string;
  businessName: string;
  businessPhone: string;
  businessAddress: string;
  currency: string;
  taxRate: number;
  businessType: string | null;
  adminName: string;
  adminPin: string;
  nextStep: () => void;
  prevStep: () => void;
  setLanguage: (v: string) => void;
  setBusinessName: (v: string) => void;
  setBusinessPhone: (v: string) => void;
  setBusinessAddress: (v: string) => void;
  setCurrency: (v: string) => void;
  setTaxRate: (v: number) => void;
  setBusinessType: (v: string | null) => void;
  setAdminName: (v: string) => void;
  setAdminPin: (v: string) => void;
  /**
   * Stores the business settings, user 1's name and hashed PIN, the chosen template and
   * `setup_completed` in one atomic write, then sets `isCompleted`. Rejects with a readable
   * text when nothing could be stored; the wizard then stays where it is.
   */
  completeSetup: () => Promise<void>;
}

const UPSERT_SETTING = 'INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)';
// Row 1 is created by the schema; should it be missing, it is created so the owner can sign in.
const STORE_ADMIN =
  "INSERT INTO users (id, name, pin, role, is_active) VALUES (1, $1, $2, 'admin', 1) " +
  'ON CONFLICT(id) DO UPDATE SET name = excluded.name, pin = excluded.pin';

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}

export const useSetupStore = create<SetupState>()((set, get) => ({
  currentStep: 0,
  isCompleted: false,
  isSaving: false,
  language: getConfigSync('language', 'ar') || 'ar',
  businessName: '',
  businessPhone: '',
  businessAddress: '',
  currency: 'EGP',
  taxRate: 14,
  businessType: null,
  adminName: 'Admin',
  adminPin: '',
  nextStep: () => set((s) => ({ currentStep: Math.min(s.currentStep + 1, LAST_STEP) })),
  prevStep: () => set((s) => ({ currentStep: Math.max(s.currentStep - 1, 0) })),
  setLanguage: (language) => set({ language }),
  setBusinessName: (businessName) => set({ businessName }),
  setBusinessPhone: (businessPhone) => set({ businessPhone }),
  setBusinessAddress: (businessAddress) => set({ businessAddress }),
  setCurrency: (currency) => set({ currency }),
  setTaxRate: (taxRate) => set({ taxRate }),
  setBusinessType: (businessType) => set({ businessType }),
  setAdminName: (adminName) => set({ adminName }),
  setAdminPin: (adminPin) => set({ adminPin }),

  completeSetup: async () => {
    const s = get();
    if (s.isSaving || s.isCompleted) return;
    if (!s.businessName.trim()) throw new Error('اسم المحل مطلوب');
    if (!s.adminName.trim()) throw new Error('اسم المسؤول مطلوب');
    if (!isPinDigits(s.adminPin)) throw new Error('رمز PIN يجب أن يكون 4 أرقام');
    if (!isValidTaxRate(s.taxRate)) throw new Error('نسبة الضريبة يجب أن تكون بين 0 و 100');
    set({ isSaving: true });
    let pinHash: string;
    try {
      pinHash = await hashPin(s.adminPin);
      const settings: [string, string][] = [
        ['store_name', s.businessName],
        ['store_phone', s.businessPhone],
        ['store_address', s.businessAddress],
        ['currency', s.currency],
        ['currency_symbol', currencySymbolOf(s.currency)],
        ['tax_rate', taxRateText(s.taxRate)],
        ['tax_enabled', s.taxRate > 0 ? '1' : '0'],
      ];
      if (s.businessType) settings.push(['business_type', s.businessType]);
      // Kept so a re-created administrator row gets this PIN again (salted form only).
      settings.push([ADMIN_PIN_SETTING, pinHash]);
      const statements: BatchStatement[] = settings.map(([key, value]) => ({ sql: UPSERT_SETTING, values: [key, value] }));
      statements.push({ sql: STORE_ADMIN, values: [s.adminName, pinHash], mustChange: true });
      const db = await getDb();
      if (s.businessType) statements.push(...seedStatements(s.businessType, await categoryIdFloor(db)));
      statements.push({ sql: UPSERT_SETTING, values: ['setup_completed', 'true'], mustChange: true });
      await db.batch(statements);
    } catch (e) {
      console.error('Setup DB save error:', e);
      set({ isSaving: false });
      throw new Error(`تعذر حفظ الإعداد: ${errorText(e)}`);
    }
    // The rows are written; bring the settings cache in step for the screens that read it.
    if (s.businessType) await setConfig('business_type', s.businessType);
    await setConfig(ADMIN_PIN_SETTING, pinHash);
    await setConfig('currency', s.currency);
    await setConfig('setup_completed', 'true');
    set({ isCompleted: true, isSaving: false });
  },
}));
