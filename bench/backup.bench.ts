// Backup, restore and import of a busy shop, driven through the backup and import screens in
// Chromium against the real host. Prints the time of each and the peak memory of the page's
// renderer process. BENCH_SIZE=big seeds a year of a busy shop; the default is a small smoke run.
import { afterAll, beforeAll, test } from 'vitest';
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

/** Peak resident memory (VmHWM, MiB) of every Chromium renderer process now running. */
function rendererPeakMiB(): number {
  let pids: string[] = [];
  try {
    pids = execFileSync('pgrep', ['-f', '--', '--type=renderer'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return 0;
  }
  let peak = 0;
  for (const pid of pids) {
    try {
      const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) peak = Math.max(peak, Number(m[1]) / 1024);
    } catch {
      /* gone meanwhile */
    }
  }
  return Math.round(peak);
}

async function timed(label: string, run: () => Promise<unknown>): Promise<void> {
  const start = performance.now();
  await run();
  const ms = performance.now() - start;
  console.log(`${label.padEnd(34)} ${(ms / 1000).toFixed(2).padStart(8)} s   renderer peak ${rendererPeakMiB()} MiB`);
}

async function freshPage(): Promise<Page> {
  const page = await browser.newPage({ viewport: WIDE });
  page.on('dialog', (d) => void d.accept());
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
    await page.getByText(/^تم إنشاء نسخة احتياطية/).first().waitFor({ timeout: 1_800_000 });
  });
  console.log(`backup file size                   ${(statSync(savePath).size / 1048576).toFixed(1)} MiB`);
  await page.close();

  page = await freshPage();
  await openScreen(page, 'backup');
  await timed('restore from file', async () => {
    await page.getByTestId('backup-file-input').setInputFiles(savePath);
    await page.getByText(/^(تم استعادة|فشل استعادة)/).first().waitFor({ timeout: 1_800_000 });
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
