// Printing in real Chromium: code bundled for a blank page, and each print of a hidden frame
// recorded instead of opening the print dialog; the private CUPS queue of the printing tests.
import { build } from 'esbuild';
import type { Browser, Page } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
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
 * document) and its width instead of opening the print dialog.
 */
export async function recordPrints(page: Page, what: 'text' | 'html' = 'text'): Promise<void> {
  await page.evaluate((what) => {
    const w = window as unknown as { __printed: string[]; __printedWidths: string[] };
    w.__printed = [];
    w.__printedWidths = [];
    new MutationObserver((records) => {
      for (const r of records)
        r.addedNodes.forEach((n) => {
          if (n instanceof HTMLIFrameElement && n.contentWindow) {
            const frame = n;
            n.contentWindow.print = () => {
              w.__printed.push(
                (what === 'html' ? frame.contentDocument?.documentElement.outerHTML : frame.contentDocument?.body.innerText) ?? '',
              );
              w.__printedWidths.push(frame.style.width);
            };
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

/** Every frame printed since `recordPrints`: its text and the width of the frame it printed from. */
export async function printedFrames(page: Page): Promise<{ text: string; width: string }[]> {
  return page.evaluate(() => {
    const w = window as unknown as { __printed: string[]; __printedWidths: string[] };
    return w.__printed.map((text, i) => ({ text, width: w.__printedWidths[i] }));
  });
}

/** A private CUPS scheduler with one raw queue whose jobs land in a file (scripts/cups-test-queue.sh). */
export interface CupsQueue {
  CUPS_SERVER: string;
  POS_CUPS_QUEUE: string;
  POS_CUPS_OUTPUT: string;
  /** Stops the scheduler when it was started here; the test command's own is left running. */
  stop(): void;
}

/**
 * The test command's CUPS queue (its variables in the environment), or one started here. Throws
 * with the script's reason when none can be had: printing tests then fail, they never skip.
 */
export function cupsQueue(): CupsQueue {
  const env = process.env;
  if (env.CUPS_SERVER && env.POS_CUPS_QUEUE && env.POS_CUPS_OUTPUT) {
    return { CUPS_SERVER: env.CUPS_SERVER, POS_CUPS_QUEUE: env.POS_CUPS_QUEUE, POS_CUPS_OUTPUT: env.POS_CUPS_OUTPUT, stop() {} };
  }
  const script = path.join(repoRoot, 'scripts/cups-test-queue.sh');
  let out: string;
  try {
    out = execFileSync('bash', [script], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    const why = (e as { stderr?: string }).stderr?.trim() || String(e);
    throw new Error(`the CUPS test queue cannot be started (scripts/deps.sh --test installs CUPS): ${why}`);
  }
  const found: Record<string, string> = {};
  for (const m of out.matchAll(/^export (\w+)=(.*)$/gm)) found[m[1]] = m[2].replace(/^'(.*)'$/, '$1');
  return {
    CUPS_SERVER: found.CUPS_SERVER,
    POS_CUPS_QUEUE: found.POS_CUPS_QUEUE,
    POS_CUPS_OUTPUT: found.POS_CUPS_OUTPUT,
    stop: () => execFileSync('bash', [script, '--stop', found.POS_CUPS_DIR]),
  };
}
