// Printing in real Chromium: code bundled for a blank page, and each print of a hidden frame
// recorded instead of opening the print dialog.
import { build } from 'esbuild';
import type { Browser, Page } from 'playwright-core';
import { repoRoot } from './posServe';

/** Bundles TypeScript source (imports relative to the repository root) into one page script. */
export async function bundleForPage(contents: string): Promise<string> {
  const out = await build({
    stdin: { contents, resolveDir: repoRoot, loader: 'ts' },
    bundle: true,
    write: false,
    format: 'iife',
    // Libraries such as React read the build mode from process.env, which a page does not have.
    define: { 'process.env.NODE_ENV': '"production"' },
  });
  return out.outputFiles[0].text;
}

/** A new page with `body` as its content and the bundle loaded. */
export async function pageWithBundle(
  browser: Browser,
  bundle: string,
  body = '',
  options: Parameters<Browser['newPage']>[0] = {},
): Promise<Page> {
  const page = await browser.newPage(options);
  await page.setContent(`<!DOCTYPE html><html><body>${body}</body></html>`);
  await page.addScriptTag({ content: bundle });
  return page;
}

export interface CapturedPrints<R> {
  /** What `describe` returned for each print, in order. */
  calls: R[];
  /** Milliseconds from the end of `act` until no frame was left (or the wait gave up). */
  removedAfter: number;
  /** Frames still in the page when the wait ended. */
  left: number;
}

/**
 * Runs `act(arg)` in the page while every frame added to the body has its print() replaced by
 * a recorder that stores `describe(frame)`; then waits up to `waitMs` for the frames to go.
 * Both functions run in the page, so they may use only their parameters and the page's globals.
 */
export function capturePrints<A, R>(
  page: Page,
  describe: (frame: HTMLIFrameElement) => R,
  act: (arg: A) => unknown,
  arg: A,
  waitMs: number,
): Promise<CapturedPrints<R>> {
  return page.evaluate(
    async ({ describeSource, actSource, arg, waitMs }) => {
      const describe = (0, eval)(`(${describeSource})`) as (frame: HTMLIFrameElement) => R;
      const act = (0, eval)(`(${actSource})`) as (arg: A) => unknown;
      const calls: R[] = [];
      const append = document.body.appendChild.bind(document.body);
      document.body.appendChild = ((node: Node) => {
        const added = append(node);
        if (node instanceof HTMLIFrameElement) node.contentWindow!.print = () => void calls.push(describe(node));
        return added;
      }) as typeof document.body.appendChild;
      await act(arg as A);
      const started = performance.now();
      while (document.querySelector('iframe') && performance.now() - started < waitMs) {
        await new Promise((r) => setTimeout(r, 50));
      }
      return { calls, removedAfter: performance.now() - started, left: document.querySelectorAll('iframe').length };
    },
    { describeSource: describe.toString(), actSource: act.toString(), arg, waitMs },
  ) as Promise<CapturedPrints<R>>;
}

/**
 * From now on, a frame the running program prints records its text (or, with `html`, its whole
 * document) instead of opening the print dialog.
 */
export async function recordPrints(page: Page, what: 'text' | 'html' = 'text'): Promise<void> {
  await page.evaluate((what) => {
    const w = window as unknown as { __printed: string[] };
    w.__printed = [];
    new MutationObserver((records) => {
      for (const r of records)
        r.addedNodes.forEach((n) => {
          if (n instanceof HTMLIFrameElement && n.contentWindow) {
            const frame = n;
            n.contentWindow.print = () =>
              w.__printed.push(
                (what === 'html' ? frame.contentDocument?.documentElement.outerHTML : frame.contentDocument?.body.innerText) ?? '',
              );
          }
        });
    }).observe(document.body, { childList: true });
  }, what);
}

/** What the `index`-th frame printed since `recordPrints` recorded, once there is one. */
export async function firstPrinted(page: Page, index = 0): Promise<string> {
  const handle = await page.waitForFunction((i) => (window as unknown as { __printed: string[] }).__printed[i], index);
  return (await handle.jsonValue()) as string;
}
