// Backup, restore and import of a busy shop, driven through the backup and import screens in
// Chromium against the real host. Prints the time of each, the peak memory of the page's renderer
// process and of the browser process (which keeps the pieces of a large document). BENCH_SIZE=big seeds a year of a busy shop; the default is a small smoke run.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser } from '../tests/support/browser';
import { startPosServe, type PosServe } from '../tests/support/posServe';
import { INSTALLED, USERS, WIDE, openScreen, signIn } from '../tests/support/session';
import { DB, addUsers, putSettings, select } from '../tests/support/sql';
import { BIG_SHOP, SMALL_SHOP, seedShop } from './seedShop';

const size = process.env.BENCH_SIZE === 'big' ? BIG_SHOP : SMALL_SHOP;
const importRows = process.env.BENCH_SIZE === 'big' ? 10_000 : 1_000;
const work = mkdtempSync(path.join(tmpdir(), 'pos-backup-bench-'));
const savePath = path.join(work, 'backup.json');
let serve: PosServe;
let browser: Browser;

/** Processes started by this benchmark (its own Chromium and host), as pid → command line. */
function ownProcesses(): Map<number, string> {
  const children = new Map<number, number[]>();
  const args = new Map<number, string>();
  for (const line of execFileSync('ps', ['-e', '-o', 'pid=,ppid=,args='], { encoding: 'utf8' }).split('\n')) {
    const m = /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(line);
    if (!m) continue;
    const [pid, ppid] = [Number(m[1]), Number(m[2])];
    args.set(pid, m[3]);
    children.set(ppid, [...(children.get(ppid) ?? []), pid]);
  }
  const out = new Map<number, string>();
  const walk = (pid: number) => {
    for (const child of children.get(pid) ?? []) {
      out.set(child, args.get(child) ?? '');
      walk(child);
    }
  };
  walk(process.pid);
  return out;
}

const peaks = { renderer: 0, browser: 0 };

/** Peak resident memory (VmHWM, MiB) of this benchmark's Chromium renderers and of its browser process. */
function samplePeaks(): void {
  for (const [pid, args] of ownProcesses()) {
    if (!args.includes('/chromium')) continue;
    const kind = args.includes('--type=renderer') ? 'renderer' : args.includes('--type=') ? null : 'browser';
    if (!kind) continue;
    try {
      const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) peaks[kind] = Math.max(peaks[kind], Math.round(Number(m[1]) / 1024));
    } catch {
      /* gone meanwhile */
    }
  }
}

/** Times one piece of work; the peaks are sampled while it runs, since a page's process ends with it. */
async function timed(label: string, run: () => Promise<unknown>): Promise<void> {
  peaks.renderer = 0;
  peaks.browser = 0;
  const sampler = setInterval(samplePeaks, 500);
  const start = performance.now();
  try {
    await run();
  } finally {
    clearInterval(sampler);
  }
  const ms = performance.now() - start;
  samplePeaks();
  console.log(`${label.padEnd(34)} ${(ms / 1000).toFixed(2).padStart(8)} s   page's renderer peak ${peaks.renderer} MiB, browser process peak ${peaks.browser} MiB`);
}

/** The text of the first toast matching `pattern`, success or failure, once it shows. */
async function outcome(page: Page, pattern: RegExp): Promise<string> {
  const toast = page.getByText(pattern).first();
  await toast.waitFor({ timeout: 1_800_000 });
  return toast.innerText();
}

async function freshPage(): Promise<Page> {
  const page = await browser.newPage({ viewport: WIDE });
  page.on('dialog', (d) => void d.accept());
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`[page] ${m.text()}`);
  });
  await page.goto(serve.url);
  await signIn(page, USERS.admin.pin);
  return page;
}

beforeAll(async () => {
  serve = await startPosServe({ env: { POS_TEST_SAVE_PATH: savePath } });
  await serve.invoke('plugin:sql|load', { db: DB });
  await serve.invoke('plugin:sql|close', {});
  seedShop(path.join(serve.dataDir, 'pos.db'), size);
  await serve.invoke('plugin:sql|load', { db: DB });
  await putSettings(serve, INSTALLED);
  await addUsers(serve, [USERS.admin]);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await serve?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('backup, restore and import', async () => {
  console.log(`shop: ${size.products} products, ${size.lines} invoice lines, ${size.customers} customers`);
  let page = await freshPage();
  await openScreen(page, 'backup');
  await timed('backup to file', async () => {
    await page.getByTestId('backup-export').click();
    expect(await outcome(page, /^(تم إنشاء نسخة احتياطية|فشل إنشاء النسخة الاحتياطية)/)).toMatch(/^تم إنشاء/);
  });
  console.log(`backup file size                   ${(statSync(savePath).size / 1048576).toFixed(1)} MiB`);
  await page.close();

  page = await freshPage();
  await openScreen(page, 'backup');
  await timed('restore from file', async () => {
    await page.getByTestId('backup-file-input').setInputFiles(savePath);
    await page.getByTestId('restore-confirm-ok').click();
    expect(await outcome(page, /^(تم استعادة|فشل استعادة)/)).toMatch(/^تم استعادة/);
  });
  const lines = (await select<{ n: number }>(serve, 'SELECT count(*) AS n FROM invoice_items'))[0].n;
  console.log(`invoice lines after restore        ${lines}`);
  await page.close();

  const csv = path.join(work, 'import.csv');
  const rows = Array.from({ length: importRows }, (_, i) => `"مستورد ${i}, عبوة",Imported ${i},IMP${i},${5 + (i % 50)}.25,${9 + (i % 50)}.5,${i % 100},قسم مستورد ${i % 20}`);
  writeFileSync(csv, ['name_ar,name_en,barcode,cost_price,sell_price,stock_qty,category', ...rows].join('\n'));
  page = await freshPage();
  await openScreen(page, 'import');
  await page.getByTestId('import-file-input').setInputFiles(csv);
  await page.getByTestId('import-start').waitFor();
  await timed(`import ${importRows} products`, async () => {
    await page.getByTestId('import-start').click();
    await page.getByTestId('import-done').waitFor({ timeout: 1_800_000 });
  });
  console.log(`import result                      ${await page.getByTestId('import-counts').innerText()}`);
  await page.close();
});
