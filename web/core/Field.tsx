// A labelled form field: the label above the control (or controls) it names.
import type { CSSProperties, ReactNode } from 'react';

export function Field(props: { label: ReactNode; htmlFor?: string; style?: CSSProperties; children: ReactNode }) {
  return (
    <div className="form-group" style={props.style}>
      <label className="form-label" htmlFor={props.htmlFor}>
        {props.label}
      </label>
      {props.children}
    </div>
  );
}

/** The options of a select whose values are the texts shown. */
export function TextOptions({ values }: { values: readonly string[] }) {
  return (
    <>
      {values.map((v) => (
        <option key={v} value={v}>
          {v}
        </option>
      ))}
    </>
  );
}
