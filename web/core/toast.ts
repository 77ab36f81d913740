// Toast service: short messages with which screens report the outcome of an operation.
// The shell's ToastProvider holds the visible list; screens reach it through useToast().
import { createContext, useContext } from 'react';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface ToastItem {
  id: number;
  type: ToastType;
  /** Shown as plain text, never as markup. */
  message: string;
  /** Milliseconds until the toast removes itself; 0 or less keeps it until closed. */
  duration: number;
}

export const DEFAULT_TOAST_DURATION = 3000;

export type AddToast = (type: ToastType, message: string, duration?: number) => void;

export interface ToastContextValue {
  addToast: AddToast;
}

// One counter for every provider, for the life of the page: ids are never reused.
let lastToastId = 0;

/** Gives the next toast id (the first is 1). */
export function nextToastId(): number {
  lastToastId += 1;
  return lastToastId;
}

/** Outside any provider a call is dropped without an error. */
const standBy: ToastContextValue = { addToast: () => {} };

export const ToastContext = createContext<ToastContextValue>(standBy);

/** Gives `{ addToast }` of the nearest ToastProvider. */
export function useToast(): ToastContextValue {
  return useContext(ToastContext);
}
