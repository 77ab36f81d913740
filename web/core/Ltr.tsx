// A number, code, date or size inside right-to-left text, isolated as a left-to-right run: its sign
// and order stay as written ("-1", not "1-"; "35×22mm", not "22mm×35") and it reorders nothing around it.
import type { ReactNode } from 'react';

export function Ltr({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <bdi dir="ltr" data-testid={testId}>
      {children}
    </bdi>
  );
}
