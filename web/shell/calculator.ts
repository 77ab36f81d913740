// The quick calculator's logic: key presses over {display, pending} and a small arithmetic
// parser of its own (the content policy forbids eval, and "010" must read as decimal 10).

export interface CalculatorState {
  /** The big line: the operand being entered, a result, or "Error". */
  display: string;
  /** Operand(s) and operator entered before, shown above the display. */
  pending: string;
}

export const CALCULATOR_START: CalculatorState = { display: '0', pending: '' };

/** The twenty keys in reading order, four per row. */
export const CALCULATOR_KEYS = [
  'C', '⌫', '%', '/',
  '7', '8', '9', '*',
  '4', '5', '6', '-',
  '1', '2', '3', '+',
  '0', '.', '00', '=',
] as const;

export type CalculatorKey = (typeof CALCULATOR_KEYS)[number];

const OPERATORS = new Set(['+', '-', '*', '/']);

export const CALCULATOR_ERROR = 'Error';

/**
 * Evaluates an arithmetic text: + - * / with the usual precedence, parentheses, a leading sign,
 * decimal operands (leading zeros allowed). Gives null when the text is not a valid expression.
 */
export function evaluateArithmetic(text: string): number | null {
  let pos = 0;
  const peek = () => text[pos];

  function number(): number | null {
    const m = /^(\d+\.?\d*|\.\d+)/.exec(text.slice(pos));
    if (!m) return null;
    pos += m[0].length;
    return Number(m[0]);
  }

  function primary(): number | null {
    const c = peek();
    if (c === '+' || c === '-') {
      pos++;
      const v = primary();
      return v === null ? null : c === '-' ? -v : v;
    }
    if (c === '(') {
      pos++;
      const v = sum();
      if (v === null || peek() !== ')') return null;
      pos++;
      return v;
    }
    return number();
  }

  function product(): number | null {
    let v = primary();
    while (v !== null && (peek() === '*' || peek() === '/')) {
      const op = text[pos++];
      const r = primary();
      if (r === null) return null;
      v = op === '*' ? v * r : v / r;
    }
    return v;
  }

  function sum(): number | null {
    let v = product();
    while (v !== null && (peek() === '+' || peek() === '-')) {
      const op = text[pos++];
      const r = product();
      if (r === null) return null;
      v = op === '+' ? v + r : v - r;
    }
    return v;
  }

  const value = sum();
  return value === null || pos !== text.length ? null : value;
}

/** A result rounded to 8 decimal places, without trailing zeros or point ("Infinity", "NaN" as such). */
export function formatResult(value: number): string {
  if (!Number.isFinite(value)) return String(value);
  return String(Number(value.toFixed(8)));
}

/** What "=" shows for a joined text: the characters other than digits, operators, parentheses and the point are dropped. */
export function evaluateDisplay(text: string): string {
  const cleaned = text.replace(/[^0-9+\-*/().]/g, '');
  const value = evaluateArithmetic(cleaned);
  return value === null ? CALCULATOR_ERROR : formatResult(value);
}

/** The state after a click on one key. */
export function pressKey(state: CalculatorState, key: string): CalculatorState {
  const { display, pending } = state;
  if (key === 'C') return { ...CALCULATOR_START };
  if (key === '⌫') return { display: display.length > 1 ? display.slice(0, -1) : '0', pending };
  if (OPERATORS.has(key)) {
    // A further operator extends the pending expression, so 1 + 2 + 3 = gives 6.
    return { display: '0', pending: pending + display + key };
  }
  if (key === '=') {
    const result = evaluateDisplay(pending + display);
    return result === CALCULATOR_ERROR ? { display: result, pending } : { display: result, pending: '' };
  }
  if (key === '.' && display.includes('.')) return state;
  if (display === '0' && key !== '.') return { display: key, pending };
  return { display: display + key, pending };
}
