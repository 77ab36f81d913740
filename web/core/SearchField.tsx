// A search box with the magnifier inside its start edge.
import type { CSSProperties } from 'react';
import { Search } from 'lucide-react';

export function SearchField(props: { testId: string; placeholder: string; value: string; onChange: (text: string) => void; style?: CSSProperties }) {
  return (
    <div style={{ position: 'relative', ...props.style }}>
      <Search size={16} style={{ position: 'absolute', insetInlineStart: 10, top: 11, color: 'var(--text-muted)' }} />
      <input
        data-testid={props.testId}
        placeholder={props.placeholder}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        style={{ paddingInlineStart: 34 }}
      />
    </div>
  );
}
