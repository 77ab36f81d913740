// Debian's chromium driven by playwright-core (no browser download).
import { chromium, type Browser, type Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './posServe';

export const artifactsDir = path.join(repoRoot, 'test-artifacts');

export async function launchBrowser(): Promise<Browser> {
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

/** From now on, a frame the running program prints records its text instead of opening the print dialog. */
export async function recordPrints(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __printed: string[] };
    w.__printed = [];
    new MutationObserver((records) => {
      for (const r of records)
        r.addedNodes.forEach((n) => {
          if (n instanceof HTMLIFrameElement && n.contentWindow) {
            const frame = n;
            n.contentWindow.print = () => w.__printed.push(frame.contentDocument?.body.innerText ?? '');
          }
        });
    }).observe(document.body, { childList: true });
  });
}

/** The text of the first frame printed since `recordPrints`, once there is one. */
export async function firstPrinted(page: Page): Promise<string> {
  const handle = await page.waitForFunction(() => (window as unknown as { __printed: string[] }).__printed[0]);
  return (await handle.jsonValue()) as string;
}
