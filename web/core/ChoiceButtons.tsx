// A row of buttons of which exactly one is chosen: a period, a filter, a kind.
import type { ReactNode } from 'react';

export interface ChoiceButtonsProps<K extends string> {
  options: readonly { key: K; label: ReactNode }[];
  value: K;
  onChange: (key: K) => void;
  /** Each button's test id is this prefix, a dash and its key. */
  testIdPrefix: string;
  small?: boolean;
  /** The look of the buttons not chosen. */
  idle?: 'btn-secondary' | 'btn-ghost';
  /** Marks the chosen button with aria-pressed. */
  pressed?: boolean;
}

export function ChoiceButtons<K extends string>(props: ChoiceButtonsProps<K>) {
  const size = props.small ? ' btn-sm' : '';
  return (
    <>
      {props.options.map((o) => (
        <button
          key={o.key}
          type="button"
          data-testid={`${props.testIdPrefix}-${o.key}`}
          aria-pressed={props.pressed ? props.value === o.key : undefined}
          className={`btn${size} ${props.value === o.key ? 'btn-primary' : (props.idle ?? 'btn-secondary')}`}
          onClick={() => props.onChange(o.key)}
        >
          {o.label}
        </button>
      ))}
    </>
  );
}
