// Debian's chromium driven by playwright-core (no browser download).
import { chromium, type Browser, type Locator, type Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './posServe';

export const artifactsDir = path.join(repoRoot, 'test-artifacts');

// How long a page action or wait may take before it fails: generous, since a busy machine (the
// test command beside other work) can take many seconds to reach what a test waits for.
const ACTION_TIMEOUT_MS = 90_000;

/** `extraArgs`: further Chromium switches (for example host resolver rules). */
export async function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  const browser = await launchChromium(extraArgs);
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(ACTION_TIMEOUT_MS);
    return context;
  };
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    page.context().setDefaultTimeout(ACTION_TIMEOUT_MS);
    page.setDefaultTimeout(ACTION_TIMEOUT_MS);
    return page;
  };
  return browser;
}

function launchChromium(extraArgs: string[]): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-dev-shm-usage',
      ...extraArgs,
    ],
  });
}

/** Saves a screenshot under test-artifacts/ for a person to look at. */
export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/**
 * Scrolls an element towards its end until `done` holds (or nothing new shows for 45 s); gives the
 * values of `idAttribute` of the `drawn` elements seen on the way, each once, in order.
 */
export async function scrollThrough(
  page: Page,
  scroller: Locator,
  drawn: Locator,
  idAttribute: string,
  done: (ids: number[]) => boolean,
): Promise<number[]> {
  const seen: number[] = [];
  const known = new Set<number>();
  const note = async () => {
    for (const id of (await drawn.evaluateAll((els, a) => els.map((e) => Number(e.getAttribute(a))), idAttribute)) as number[])
      if (!known.has(id)) {
        known.add(id);
        seen.push(id);
      }
  };
  let lastNew = Date.now();
  while (!done(seen) && Date.now() - lastNew < 45_000) {
    const before = seen.length;
    await note();
    await scroller.evaluate((el) => el.scrollBy(0, el.clientHeight * 0.8));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));
    // A counted list lets the view run ahead of its rows: wait for those in view to arrive.
    await scroller.locator('[data-gap]').first().waitFor({ state: 'detached', timeout: 30_000 }).catch(() => {});
    await note();
    if (seen.length > before) lastNew = Date.now();
  }
  await note();
  return seen;
}

/**
 * How many pixels of a screenshot carry a strong colour (not a shade of grey): a colour emoji
 * gives many, the empty box of a missing glyph none. Decoded by a blank page's canvas.
 */
export async function colourPixels(page: Page, png: Buffer): Promise<number> {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d')!;
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, img.width, img.height).data;
    let n = 0;
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      if (Math.max(r, g, b) - Math.min(r, g, b) > 90) n++;
    }
    return n;
  }, png.toString('base64'));
}
