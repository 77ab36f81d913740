// The shell's global keys: F1 or Shift+? toggle the shortcut help, Alt+1..7 jump to the seven
// main pages. The listener ignores the focused element, so the keys work inside text fields.
import { useEffect, useState, type CSSProperties } from 'react';
import { Keyboard, X } from 'lucide-react';

export interface ShortcutItem {
  keys: string[];
  desc: string;
}

export interface ShortcutSection {
  section: string;
  items: ShortcutItem[];
}

export const shortcutTable: ShortcutSection[] = [
  {
    section: 'عام',
    items: [
      { keys: ['Ctrl', 'K'], desc: 'بحث سريع (Command Palette)' },
      { keys: ['Shift', '?'], desc: 'عرض اختصارات الكيبورد' },
      { keys: ['F1'], desc: 'عرض اختصارات الكيبورد' },
    ],
  },
  {
    section: 'نقطة البيع',
    items: [
      { keys: ['F2'], desc: 'بحث عن منتج' },
      { keys: ['F9'], desc: 'فتح شاشة الدفع' },
      { keys: ['Esc'], desc: 'إغلاق / رجوع' },
      { keys: ['Enter'], desc: 'تأكيد العملية' },
    ],
  },
  {
    section: 'التنقل',
    items: [
      { keys: ['Alt', '1'], desc: 'لوحة التحكم' },
      { keys: ['Alt', '2'], desc: 'نقطة البيع' },
      { keys: ['Alt', '3'], desc: 'المنتجات' },
      { keys: ['Alt', '4'], desc: 'المخزون' },
      { keys: ['Alt', '5'], desc: 'التقارير' },
      { keys: ['Alt', '6'], desc: 'العملاء' },
      { keys: ['Alt', '7'], desc: 'الإعدادات' },
    ],
  },
];

/** Alt + key text → page id. */
export const altPageKeys: Readonly<Record<string, string>> = {
  '1': 'dashboard',
  '2': 'sales',
  '3': 'products',
  '4': 'inventory',
  '5': 'reports',
  '6': 'customers',
  '7': 'settings',
};

const keyCap: CSSProperties = {
  display: 'inline-block',
  background: 'var(--bg-elevated)',
  border: '1px solid var(--border-primary)',
  borderRadius: 'var(--radius-md)',
  padding: '2px 8px',
  fontSize: 'var(--text-xs)',
  fontWeight: 'bold',
  fontFamily: 'var(--font-en)',
  minWidth: 28,
  textAlign: 'center',
  boxShadow: '0 1px 2px rgba(0,0,0,0.1)',
};
const smallKeyCap: CSSProperties = { ...keyCap, borderRadius: 4, padding: '1px 6px', fontSize: 11, minWidth: 0 };

export function ShortcutsHelp({ onNavigate }: { onNavigate?: (pageId: string) => void }) {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'F1' || (e.key === '?' && e.shiftKey)) {
        e.preventDefault();
        setOpen((o) => !o);
        return;
      }
      if (e.key === 'Escape') {
        // Not consumed: the page below acts on the same press.
        setOpen(false);
        return;
      }
      if (e.altKey && onNavigate) {
        const pageId = altPageKeys[e.key];
        if (pageId) {
          e.preventDefault();
          onNavigate(pageId);
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onNavigate]);

  if (!open) return null;
  return (
    <div
      data-testid="shortcuts-help"
      onClick={() => setOpen(false)}
      style={{
        position: 'fixed',
        inset: 0,
        background: 'var(--bg-overlay)',
        zIndex: 9999,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div className="card" onClick={(e) => e.stopPropagation()} style={{ width: 520, maxHeight: '80vh', overflowY: 'auto' }}>
        <div className="card-header">
          <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', fontWeight: 'bold' }}>
            <Keyboard size={20} />
            <span>اختصارات الكيبورد</span>
          </div>
          <button type="button" className="btn btn-ghost btn-icon" onClick={() => setOpen(false)} aria-label="إغلاق">
            <X size={18} />
          </button>
        </div>
        <div className="card-body" style={{ padding: 0 }}>
          {shortcutTable.map((section) => (
            <div key={section.section}>
              <div
                style={{
                  background: 'var(--bg-elevated)',
                  fontSize: 'var(--text-xs)',
                  fontWeight: 'bold',
                  color: 'var(--text-muted)',
                  textTransform: 'uppercase',
                  letterSpacing: 1,
                  padding: 'var(--space-2) var(--space-4)',
                }}
              >
                {section.section}
              </div>
              {section.items.map((item) => (
                <div
                  key={item.keys.join('+')}
                  className="shortcut-row"
                  style={{
                    display: 'flex',
                    justifyContent: 'space-between',
                    alignItems: 'center',
                    padding: 'var(--space-2) var(--space-4)',
                    borderBottom: '1px solid var(--border-secondary)',
                  }}
                >
                  <span style={{ fontSize: 'var(--text-sm)' }}>{item.desc}</span>
                  <span style={{ display: 'flex', gap: 4 }}>
                    {item.keys.map((k) => (
                      <kbd key={k} style={keyCap}>
                        {k}
                      </kbd>
                    ))}
                  </span>
                </div>
              ))}
            </div>
          ))}
        </div>
        <div
          style={{
            textAlign: 'center',
            borderTop: '1px solid var(--border-primary)',
            fontSize: 'var(--text-xs)',
            color: 'var(--text-muted)',
            padding: 'var(--space-3)',
          }}
        >
          اضغط <kbd style={smallKeyCap}>Shift+?</kbd> أو <kbd style={smallKeyCap}>F1</kbd> في أي وقت
        </div>
      </div>
    </div>
  );
}
