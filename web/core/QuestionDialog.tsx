// The program's own question over the window, in place of the web view's bare confirm and prompt
// boxes: a message with OK and Cancel, optionally with one entry field. `useQuestion` gives a
// screen an `ask` that resolves with the answer once the user has chosen.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { DialogActions, DialogHeader, Overlay } from './Overlay';

export interface Question {
  testId: string;
  title: string;
  message: string;
  confirmLabel: string;
  tone?: 'primary' | 'danger';
  /** One entry field, preset to `initial`; OK stays off, with `invalidText` shown, while `valid` refuses the text. */
  entry?: { initial: string; valid: (text: string) => boolean; invalidText: string };
}

export function QuestionDialog({ question, onAnswer }: { question: Question; onAnswer: (answer: string | null) => void }) {
  const { entry } = question;
  const [text, setText] = useState(entry?.initial ?? '');
  const acceptable = !entry || entry.valid(text);
  const confirm = () => {
    if (acceptable) onAnswer(entry ? text : '');
  };
  // Keys answer wherever the focus is, as the browser's own boxes do: Escape cancels, Enter
  // confirms (a focused button answers for itself).
  const keys = useRef({ confirm, cancel: () => onAnswer(null) });
  keys.current = { confirm, cancel: () => onAnswer(null) };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') keys.current.cancel();
      else if (e.key === 'Enter' && !(e.target instanceof HTMLButtonElement)) {
        e.preventDefault();
        keys.current.confirm();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <Overlay testId={question.testId} width={380} layer="alert" onOutside={() => onAnswer(null)}>
      <DialogHeader title={question.title} onClose={() => onAnswer(null)} />
      <div className="card-body" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' }}>
        <p data-testid={`${question.testId}-message`} style={{ whiteSpace: 'pre-line' }}>
          {question.message}
        </p>
        {entry && (
          <input
            data-testid={`${question.testId}-entry`}
            dir="ltr"
            inputMode="decimal"
            autoFocus
            value={text}
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => setText(e.target.value)}
          />
        )}
        {entry && !acceptable && text.trim() !== '' && (
          <div data-testid={`${question.testId}-error`} style={{ color: 'var(--color-danger)', fontSize: 'var(--text-sm)' }}>
            {entry.invalidText}
          </div>
        )}
        <DialogActions
          onCancel={() => onAnswer(null)}
          cancelText="إلغاء"
          confirm={{ testId: `${question.testId}-ok`, label: question.confirmLabel, disabled: !acceptable, tone: question.tone, onClick: confirm }}
        />
      </div>
    </Overlay>
  );
}

/**
 * A screen's questions: `ask` shows one and resolves with the typed text (the empty text for a
 * question without a field) on OK, or null on Cancel, Escape or a click outside. A new question
 * answers a still open one with null. Render `dialog` once in the screen.
 */
export function useQuestion(): [(question: Question) => Promise<string | null>, ReactNode] {
  const [open, setOpen] = useState<{ question: Question; key: number } | null>(null);
  const pending = useRef<((answer: string | null) => void) | null>(null);
  const count = useRef(0);
  const answer = useCallback((value: string | null) => {
    const resolve = pending.current;
    pending.current = null;
    setOpen(null);
    resolve?.(value);
  }, []);
  const ask = useCallback(
    (question: Question) => {
      pending.current?.(null);
      return new Promise<string | null>((resolve) => {
        pending.current = resolve;
        setOpen({ question, key: ++count.current });
      });
    },
    [],
  );
  const dialog = open ? <QuestionDialog key={open.key} question={open.question} onAnswer={answer} /> : null;
  return [ask, dialog];
}
