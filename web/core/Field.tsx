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
