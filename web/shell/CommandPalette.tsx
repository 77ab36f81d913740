// Ctrl+K / Cmd+K search box over the window: twelve pages and five quick actions, each ending
// in a page switch of the main shell.
import { useEffect, useMemo, useRef, useState, type ComponentType, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import {
  ArrowLeft, Clock, FileChartColumn, HandCoins, HardDrive, LayoutDashboard, Package, Plus, Receipt, Search, Settings,
  ShoppingCart, Users, Wallet,
} from 'lucide-react';

type Icon = ComponentType<{ size?: number; style?: CSSProperties }>;

export interface PaletteCommand {
  id: string;
  label: string;
  icon: Icon;
  category: 'page' | 'action';
  /** The page the entry switches to. */
  page: string;
  /** What choosing the entry does: a switch to its page. */
  action: (navigate?: (pageId: string) => void) => void;
}

type Entry = Omit<PaletteCommand, 'action'>;
const withAction = (entry: Entry): PaletteCommand => ({ ...entry, action: (navigate) => navigate?.(entry.page) });

export const paletteCommands: readonly PaletteCommand[] = ([
  { id: 'dashboard', label: 'لوحة التحكم', category: 'page', page: 'dashboard', icon: LayoutDashboard },
  { id: 'sales', label: 'نقطة البيع', category: 'page', page: 'sales', icon: ShoppingCart },
  { id: 'products', label: 'المنتجات', category: 'page', page: 'products', icon: Package },
  { id: 'customers', label: 'العملاء', category: 'page', page: 'customers', icon: Users },
  { id: 'invoices', label: 'الفواتير', category: 'page', page: 'invoices', icon: Receipt },
  { id: 'expenses', label: 'المصروفات', category: 'page', page: 'expenses', icon: Wallet },
  { id: 'vouchers', label: 'السندات', category: 'page', page: 'vouchers', icon: HandCoins },
  { id: 'reports', label: 'التقارير', category: 'page', page: 'reports', icon: FileChartColumn },
  { id: 'settings', label: 'الإعدادات', category: 'page', page: 'settings', icon: Settings },
  { id: 'stock-report', label: 'تقرير المخزون', category: 'page', page: 'stock-report', icon: Package },
  { id: 'debt-report', label: 'تقرير المديونيات', category: 'page', page: 'debt-report', icon: Users },
  { id: 'fiscal-year', label: 'السنة المالية', category: 'page', page: 'fiscal-year', icon: Clock },
  { id: 'add-product', label: 'إضافة منتج جديد', category: 'action', page: 'products', icon: Plus },
  { id: 'add-customer', label: 'إضافة عميل جديد', category: 'action', page: 'customers', icon: Plus },
  { id: 'add-expense', label: 'تسجيل مصروف', category: 'action', page: 'expenses', icon: Plus },
  { id: 'add-voucher', label: 'إنشاء سند قبض/صرف', category: 'action', page: 'vouchers', icon: Plus },
  { id: 'backup', label: 'نسخ احتياطي', category: 'action', page: 'backup', icon: HardDrive },
] as Entry[]).map(withAction);

export const NO_RESULTS_TEXT = 'لا توجد نتائج';

/** Entries whose label holds the query as typed, or whose id holds it in lower case; table order kept. */
export function filterCommands(query: string, commands: readonly PaletteCommand[] = paletteCommands): PaletteCommand[] {
  if (query === '') return [...commands];
  const lower = query.toLowerCase();
  return commands.filter((c) => c.label.includes(query) || c.id.includes(lower));
}

const headingStyle: CSSProperties = {
  fontSize: 10,
  fontWeight: 600,
  textTransform: 'uppercase',
  color: 'var(--text-muted)',
  padding: '8px 12px 4px',
};

export function CommandPalette({ onNavigate }: { onNavigate?: (pageId: string) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key === 'k') {
        e.preventDefault();
        setOpen((o) => !o);
        setQuery('');
        setSelected(0);
        return;
      }
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => inputRef.current?.focus(), 100);
    return () => clearTimeout(timer);
  }, [open]);

  const results = useMemo(() => filterCommands(query), [query]);

  const run = (command: PaletteCommand | undefined) => {
    if (!command) return;
    command.action(onNavigate);
    setOpen(false);
  };

  if (!open) return null;

  const onFieldKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected((i) => Math.min(i + 1, Math.max(results.length - 1, 0)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (e.key === 'Enter') {
      run(results[selected]);
    }
  };

  const pages = results.filter((c) => c.category === 'page');
  const actions = results.filter((c) => c.category === 'action');

  const row = (command: PaletteCommand) => {
    const index = results.indexOf(command);
    const isSelected = index === selected;
    const Icon = command.icon;
    return (
      <div
        key={command.id}
        data-command={command.id}
        data-selected={isSelected ? 'true' : undefined}
        onMouseEnter={() => setSelected(index)}
        onClick={() => run(command)}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          padding: '8px 12px',
          borderRadius: 8,
          cursor: 'pointer',
          fontSize: 13,
          background: isSelected ? 'var(--accent-primary-light)' : 'transparent',
          color: isSelected && command.category === 'page' ? 'var(--accent-primary)' : 'var(--text-primary)',
          transition: 'background 0.15s',
        }}
      >
        <Icon size={16} />
        <span style={{ flex: 1 }}>{command.label}</span>
        {command.category === 'page' && <ArrowLeft size={14} style={{ color: 'var(--text-muted)' }} />}
      </div>
    );
  };

  return (
    <div
      data-testid="command-palette"
      onClick={() => setOpen(false)}
      style={{
        position: 'fixed',
        inset: 0,
        background: 'rgba(0,0,0,0.6)',
        backdropFilter: 'blur(4px)',
        zIndex: 99998,
        display: 'flex',
        justifyContent: 'center',
        alignItems: 'flex-start',
        paddingTop: '15vh',
      }}
    >
      <div
        onClick={(e) => e.stopPropagation()}
        style={{
          width: 520,
          background: 'var(--bg-primary)',
          border: '1px solid var(--border-primary)',
          borderRadius: 16,
          boxShadow: '0 20px 60px rgba(0,0,0,0.5)',
          overflow: 'hidden',
        }}
      >
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 10,
            padding: '12px 16px',
            borderBottom: '1px solid var(--border-secondary)',
          }}
        >
          <Search size={18} style={{ color: 'var(--text-muted)' }} />
          <input
            ref={inputRef}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onFieldKey}
            placeholder="ابحث عن صفحة أو إجراء..."
            style={{ flex: 1, border: 'none', background: 'none', outline: 'none', fontSize: 15, color: 'var(--text-primary)' }}
          />
          <kbd
            style={{
              fontSize: 10,
              fontFamily: 'var(--font-en)',
              padding: '1px 6px',
              borderRadius: 4,
              border: '1px solid var(--border-primary)',
              background: 'var(--bg-elevated)',
              color: 'var(--text-muted)',
            }}
          >
            ESC
          </kbd>
        </div>
        <div style={{ maxHeight: 360, overflowY: 'auto', padding: 6 }}>
          {results.length === 0 ? (
            <div style={{ textAlign: 'center', color: 'var(--text-muted)', padding: 24 }}>{NO_RESULTS_TEXT}</div>
          ) : (
            <>
              {pages.length > 0 && <div style={headingStyle}>الصفحات</div>}
              {pages.map(row)}
              {actions.length > 0 && <div style={headingStyle}>إجراءات سريعة</div>}
              {actions.map(row)}
            </>
          )}
        </div>
        <div
          style={{
            display: 'flex',
            gap: 16,
            justifyContent: 'center',
            fontSize: 10,
            color: 'var(--text-muted)',
            padding: '8px 12px',
            borderTop: '1px solid var(--border-secondary)',
          }}
        >
          <span>↑↓ للتنقل</span>
          <span>↵ للتنفيذ</span>
          <span>Esc للإغلاق</span>
        </div>
      </div>
    </div>
  );
}
