// The report print in real Chromium: the hidden frame loads the document, prints once, and goes.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { build } from 'esbuild';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { launchBrowser } from '../../support/browser';
import { repoRoot } from '../../support/posServe';

let browser: Browser;
let bundle: string;

beforeAll(async () => {
  const out = await build({
    stdin: {
      contents: "import { printReport } from './web/core/export'; (window as any).printReport = printReport;",
      resolveDir: repoRoot,
      loader: 'ts',
    },
    bundle: true,
    write: false,
    format: 'iife',
  });
  bundle = out.outputFiles[0].text;
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

test('prints once through a hidden frame that is removed about 3 s later', async () => {
  const page = await browser.newPage();
  await page.setContent('<!DOCTYPE html><html><body><main>page</main></body></html>');
  await page.addScriptTag({ content: bundle });
  const seen = await page.evaluate(async () => {
    const w = window as any;
    const calls: { title: string; cell: string | null; bold: number; frames: number }[] = [];
    // Record each print of a frame instead of opening the dialog.
    const append = document.body.appendChild.bind(document.body);
    document.body.appendChild = ((node: Node) => {
      const added = append(node);
      if (node instanceof HTMLIFrameElement) {
        node.contentWindow!.print = () => {
          const doc = node.contentDocument!;
          calls.push({
            title: doc.title,
            cell: doc.querySelector('tbody td')?.textContent ?? null,
            bold: doc.querySelectorAll('tbody b').length,
            frames: document.querySelectorAll('iframe').length,
          });
        };
      }
      return added;
    }) as typeof document.body.appendChild;
    w.printReport({
      title: 'تقرير <b>المخزون</b>',
      columns: [{ key: 'name', label: 'الاسم' }],
      data: [{ name: '<b>سكر</b>' }],
    });
    const started = performance.now();
    while (document.querySelector('iframe') && performance.now() - started < 6000) {
      await new Promise((r) => setTimeout(r, 50));
    }
    return { calls, removedAfter: performance.now() - started, left: document.querySelectorAll('iframe').length };
  });
  expect(seen.calls).toEqual([{ title: 'تقرير <b>المخزون</b>', cell: '<b>سكر</b>', bold: 0, frames: 1 }]);
  expect(seen.left).toBe(0);
  expect(seen.removedAfter).toBeGreaterThanOrEqual(2900);
  await page.close();
});
