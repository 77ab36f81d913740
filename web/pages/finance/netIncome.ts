// Net income of a period, decided once for every screen that shows it.

/**
 * Profit less expenses. Returns are not subtracted again: a return already lowered the profit of
 * the invoice it was made against, so the period's profit holds it.
 */
export function netIncome(profit: number, expenses: number): number {
  return profit - expenses;
}
