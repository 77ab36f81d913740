// The toast stack: newest on top, each with its type's icon, the message as text and a close button.
import { CircleAlert, CircleCheck, Info, TriangleAlert, X, type LucideIcon } from 'lucide-react';
import type { ToastItem } from '../core/toast';

const LOOK: Record<string, { icon: LucideIcon; background: string; color: string }> = {
  success: { icon: CircleCheck, background: 'var(--color-success-light)', color: 'var(--color-success)' },
  error: { icon: CircleAlert, background: 'rgba(239,68,68,0.1)', color: 'var(--color-danger)' },
  warning: { icon: TriangleAlert, background: 'rgba(245,158,11,0.1)', color: 'var(--color-warning)' },
  info: { icon: Info, background: 'rgba(59,130,246,0.1)', color: 'var(--color-info)' },
};

interface ToastViewProps {
  toasts: ToastItem[];
  onClose: (id: number) => void;
}

export function ToastView({ toasts, onClose }: ToastViewProps) {
  return (
    <div
      data-testid="toast-stack"
      style={{
        position: 'fixed',
        bottom: 'var(--space-4)',
        insetInlineStart: 'var(--space-4)',
        zIndex: 9999,
        display: 'flex',
        flexDirection: 'column-reverse',
        gap: 'var(--space-2)',
        maxWidth: 380,
        pointerEvents: 'none',
      }}
    >
      {toasts.map((toast) => {
        // An unknown type looks like info.
        const look = LOOK[toast.type] ?? LOOK.info;
        const Icon = look.icon;
        return (
          <div
            key={toast.id}
            role="status"
            data-toast-type={toast.type}
            className="toast"
            style={{
              pointerEvents: 'auto',
              display: 'flex',
              alignItems: 'center',
              gap: 'var(--space-3)',
              padding: 'var(--space-3) var(--space-4)',
              background: look.background,
              border: `1px solid ${look.color}`,
              borderRadius: 'var(--radius-lg)',
              backdropFilter: 'blur(12px)',
              boxShadow: '0 4px 24px rgba(0,0,0,0.15)',
              animation: 'slideInUp 0.3s ease',
            }}
          >
            <Icon size={18} color={look.color} style={{ flexShrink: 0 }} />
            <span
              style={{
                flex: 1,
                fontSize: 'var(--text-sm)',
                fontWeight: 'var(--font-semibold)',
                overflowWrap: 'anywhere',
              }}
            >
              {toast.message}
            </span>
            <button
              type="button"
              aria-label="close"
              onClick={() => onClose(toast.id)}
              style={{ background: 'none', border: 'none', display: 'flex', padding: 0 }}
            >
              <X size={14} color="var(--text-muted)" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
