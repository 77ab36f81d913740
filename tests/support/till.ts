// A till's everyday steps on its own screens, for browser tests: open and close a cash shift, sell
// from the cashier screen, take back one unit of an invoice's first line, pay an expense, delete a
// customer.
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { openScreen } from './session';

/** The refusal of cash on a till with no open shift, in each language of the interface. */
export const NO_SHIFT = {
  ar: 'افتح وردية أولاً: لا يُقبض نقد في الدرج ولا يُصرف منه بدون وردية مفتوحة على هذا الجهاز',
  en: 'Open a shift first: no cash is paid into or out of the drawer while this till has no open shift',
} as const;

/** The refusal of a sale on a till with no open shift, in each language of the interface. */
export const SALE_NEEDS_SHIFT = {
  ar: 'افتح وردية أولاً قبل إتمام البيع',
  en: 'Open a shift first before completing the sale',
} as const;

export async function openShiftWith(page: Page, cash: string): Promise<void> {
  await openScreen(page, 'shifts');
  await page.getByTestId('open-shift').click();
  await page.getByTestId('opening-cash').fill(cash);
  await page.getByTestId('confirm-open').click();
  await page.getByTestId('open-banner').waitFor();
}

/**
 * Closes this till's open shift with the counted cash; gives its expected cash as the history shows
 * it (the newest row closed with that count: the history also lists the other tills' shifts).
 */
export async function closeShiftWith(page: Page, counted: string): Promise<string | null> {
  await openScreen(page, 'shifts');
  await page.getByTestId('close-shift').click();
  await page.getByTestId('counted-cash').fill(counted);
  await page.getByTestId('confirm-close').click();
  await page.getByTestId('open-shift').waitFor();
  const closing = page.getByTestId('cell-closing').getByText(Number(counted).toFixed(2), { exact: true });
  return page.getByTestId('shift-row').filter({ has: closing }).first().getByTestId('cell-expected').textContent();
}

/** Sells `count` of one product in cash from the cashier screen. */
export async function sellInCash(page: Page, name: string, count: number): Promise<void> {
  await openScreen(page, 'sales');
  const card = page.getByTestId('product-card').filter({ has: page.getByTestId('card-name').getByText(name, { exact: true }) });
  for (let i = 0; i < count; i++) await card.click();
  await expect.poll(() => page.getByTestId('cart-line').count()).toBe(1);
  await page.getByTestId('pay-button').click();
  await page.getByTestId('complete-sale').click();
  await page.getByTestId('success-dialog').waitFor();
  await page.getByTestId('finish-no-print').click();
  await page.getByTestId('success-dialog').waitFor({ state: 'detached' });
}

/** Returns one unit of the first line of an invoice from the returns screen; gives the refund shown. */
export async function returnOne(page: Page, invoiceNumber: string): Promise<string | null> {
  await openScreen(page, 'returns');
  await page.getByTestId('new-return').click();
  await page.getByTestId('invoice-number').fill(invoiceNumber);
  await page.getByTestId('invoice-number').press('Enter');
  await page.getByTestId('returnable-line').first().click();
  const refund = await page.getByTestId('refund').textContent();
  await page.getByTestId('confirm-return').click();
  await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
  return refund;
}

/** Pays an expense in cash from the expenses screen. */
export async function payExpense(page: Page, title: string, amount: string): Promise<void> {
  await openScreen(page, 'expenses');
  await page.getByTestId('add-expense').click();
  await page.getByTestId('expense-description').fill(title);
  await page.getByTestId('expense-amount').fill(amount);
  await page.getByTestId('expense-save').click();
  await page.getByTestId('expense-dialog').waitFor({ state: 'detached' });
}

/** Sells one of each product named on the cashier screen, with a coupon or on account to a customer. */
export async function sell(page: Page, products: string[], how: { coupon?: string; onAccountTo?: string }): Promise<void> {
  await openScreen(page, 'sales');
  for (const name of products)
    await page.getByTestId('product-card').filter({ has: page.getByTestId('card-name').getByText(name, { exact: true }) }).click();
  if (how.coupon) {
    await page.getByTestId('coupon-field').fill(how.coupon);
    await page.getByTestId('coupon-field').press('Enter');
    await page.getByTestId('applied-coupon').waitFor();
  }
  if (how.onAccountTo) await page.getByTestId('customer-field').fill(how.onAccountTo);
  await page.getByTestId('pay-button').click();
  await page.getByTestId(how.onAccountTo ? 'method-deferred' : 'method-cash').click();
  await page.getByTestId('complete-sale').click();
  // A refused sale says why in a toast.
  await page
    .getByTestId('success-dialog')
    .waitFor()
    .catch(async () => {
      throw new Error(`no sale: ${await page.locator('[data-testid="toast-stack"] .toast').allTextContents()}`);
    });
  await page.getByTestId('finish-no-print').click();
  await page.getByTestId('success-dialog').waitFor({ state: 'detached' });
}

export const customerCard = (page: Page, name: string) => page.locator(`[data-testid="customer-card"][data-name="${name}"]`);

/** Deletes a customer from the customers screen, saying yes to the question; gives the question asked. */
export async function deleteCustomerOn(page: Page, name: string): Promise<string> {
  await openScreen(page, 'customers');
  // Answered here, unless the page answers every question itself.
  const question = page.waitForEvent('dialog').then(async (d) => {
    await d.accept().catch(() => undefined);
    return d.message();
  });
  await customerCard(page, name).getByTestId('delete-customer').click();
  const asked = await question;
  await customerCard(page, name).waitFor({ state: 'detached' });
  return asked;
}
