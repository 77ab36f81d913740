// A masked 4-digit PIN field: keeps only the digits of what is typed or pasted, at most four.
import type { KeyboardEvent } from 'react';
import { pinDigitsOnly } from '../auth';

export function PinInput(props: {
  id: string;
  value: string;
  onChange: (digits: string) => void;
  autoFocus?: boolean;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
}) {
  return (
    <input
      id={props.id}
      type="password"
      inputMode="numeric"
      autoComplete="off"
      autoFocus={props.autoFocus}
      dir="ltr"
      style={{ textAlign: 'center', letterSpacing: '0.5em', fontSize: 'var(--text-xl)' }}
      value={props.value}
      placeholder="● ● ● ●"
      onChange={(e) => props.onChange(pinDigitsOnly(e.target.value))}
      onKeyDown={props.onKeyDown}
    />
  );
}
