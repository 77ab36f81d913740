// The report print in real Chromium: the hidden frame loads the document, prints once, and goes.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser } from '../../support/browser';
import { bundleForPage, capturePrints, pageWithBundle } from '../../support/print';

let browser: Browser;
let bundle: string;

beforeAll(async () => {
  bundle = await bundleForPage("import { printReport } from './web/core/export'; (window as any).printReport = printReport;");
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

test('prints once through a hidden frame that is removed about 3 s later', async () => {
  const page = await pageWithBundle(browser, bundle, '<main>page</main>');
  const seen = await capturePrints(
    page,
    (frame) => {
      const doc = frame.contentDocument!;
      return {
        title: doc.title,
        cell: doc.querySelector('tbody td')?.textContent ?? null,
        bold: doc.querySelectorAll('tbody b').length,
        frames: document.querySelectorAll('iframe').length,
      };
    },
    () =>
      (window as any).printReport({
        title: 'تقرير <b>المخزون</b>',
        columns: [{ key: 'name', label: 'الاسم' }],
        data: [{ name: '<b>سكر</b>' }],
      }),
    null,
    6000,
  );
  expect(seen.calls).toEqual([{ title: 'تقرير <b>المخزون</b>', cell: '<b>سكر</b>', bold: 0, frames: 1 }]);
  expect(seen.left).toBe(0);
  expect(seen.removedAfter).toBeGreaterThanOrEqual(2900);
  await page.close();
});
