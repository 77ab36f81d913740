// Holds the visible toasts of one branch of the root and draws them in a stack at the
// bottom corner on the inline-start side.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  DEFAULT_TOAST_DURATION,
  ToastContext,
  nextToastId,
  type ToastContextValue,
  type ToastItem,
  type ToastType,
} from '../core/toast';
import { ToastView } from './ToastView';

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<ToastItem[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const removeToast = useCallback((id: number) => {
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const addToast = useCallback(
    (type: ToastType, message: string, duration: number = DEFAULT_TOAST_DURATION) => {
      const id = nextToastId();
      setToasts((list) => [...list, { id, type, message: String(message), duration }]);
      if (duration > 0) {
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          removeToast(id);
        }, duration);
        timers.current.add(timer);
      }
    },
    [removeToast],
  );

  // Pending removals end with the provider.
  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const value = useMemo<ToastContextValue>(() => ({ addToast }), [addToast]);

  return (
    <ToastContext.Provider value={value}>
      {children}
      <ToastView toasts={toasts} onClose={removeToast} />
    </ToastContext.Provider>
  );
}
