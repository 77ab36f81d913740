// Backup, restore and import of a busy shop. Beside SQLite's own figures on the same file (`.backup`,
// `.dump`, loading that dump into a new file, `.restore`), it prints the program's backup and
// restore through the backup screen: in Chromium against pos-serve (the backup as a download, the
// restore from the file chooser, sent to the host) and in the real window (the file chosen in its
// save and open dialogs, written and read by the host itself), each with its time and the peak
// resident memory (VmHWM) of every process that takes part; then a product import in Chromium.
// BENCH_SIZE=big seeds the big shop (100,000 products, 1,000,000 invoice lines, 20,000 customers);
// the default is a small smoke run. The window needs a display (bash bench/run.sh starts one).
// Fails only when a measurement cannot be made, never because a figure is slow.
import { commandOf, descendants } from '../tests/support/processes';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, openSync, closeSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser, Download, Page } from 'playwright-core';
import { launchBrowser } from '../tests/support/browser';
import { type PosServe } from '../tests/support/posServe';
import { INSTALLED, USERS, WIDE, openScreen, signIn } from '../tests/support/session';
import { DB, addUsers, putSettings, select } from '../tests/support/sql';
import { PAGE_HELPERS, runWindowProbe } from '../tests/support/windowProbe';
import { BIG_SHOP, SMALL_SHOP } from './seedShop';
import { startSeededHost } from './shopHost';

const big = process.env.BENCH_SIZE === 'big';
const size = big ? BIG_SHOP : SMALL_SHOP;
const importRows = big ? 10_000 : 1_000;
const work = mkdtempSync(path.join(tmpdir(), 'pos-backup-bench-'));
let serve: PosServe;
let browser: Browser;

// ------------------------------------------------------------------ memory of processes

/** The processes under `root` (itself included), as pid → command line, read from /proc. */
function processTree(root: number): Map<number, string> {
  const out = new Map<number, string>();
  for (const pid of [root, ...descendants(root)]) {
    const args = commandOf(pid);
    if (args) out.set(pid, args);
  }
  return out;
}

/** What a process is, by its command line: the host, one of Chromium's kinds, one of WebKit's. */
function kindOf(args: string): string | null {
  if (/\/pos-serve\b/.test(args)) return 'host (pos-serve)';
  if (/\/talvorin-pos\b/.test(args)) return 'host (window)';
  if (/WebKitWebProcess/.test(args)) return 'WebKit web';
  if (/WebKitNetworkProcess/.test(args)) return 'WebKit network';
  if (/\/chromium|chrome/.test(args)) {
    const type = /--type=([a-z-]+)/.exec(args)?.[1];
    if (type === 'renderer') return 'Chromium renderer';
    if (type === 'utility') return 'Chromium utility (network)';
    if (type === 'gpu-process') return 'Chromium gpu';
    if (!type) return 'Chromium browser';
    return null;
  }
  return null;
}

const hwmMb = (pid: number): number | null => {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Math.round(Number(m[1]) / 1024) : null;
  } catch {
    return null;
  }
};

/** Peak memory per kind of process under the roots while `run` runs: each peak reset first, then sampled. */
async function peaksDuring(roots: () => number[], run: () => Promise<unknown>): Promise<Map<string, number>> {
  const peaks = new Map<string, number>();
  const sample = () => {
    for (const root of roots())
      for (const [pid, args] of processTree(root)) {
        const kind = kindOf(args);
        const mb = kind ? hwmMb(pid) : null;
        if (kind && mb !== null) peaks.set(kind, Math.max(peaks.get(kind) ?? 0, mb));
      }
  };
  for (const root of roots())
    for (const pid of processTree(root).keys()) {
      try {
        writeFileSync(`/proc/${pid}/clear_refs`, '5');
      } catch {
        /* not ours to reset, or gone */
      }
    }
  // Peaks only grow: a sample now and then catches a process that ends part-way, the last the rest.
  const sampler = setInterval(sample, 1000);
  try {
    await run();
  } finally {
    clearInterval(sampler);
  }
  sample();
  return peaks;
}

const seconds = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
const memoryText = (peaks: Map<string, number>) =>
  [...peaks].sort(([a], [b]) => a.localeCompare(b)).map(([kind, mb]) => `${kind} ${mb} MiB`).join(', ');

function report(label: string, ms: number, peaks: Map<string, number>, reference?: { label: string; ms: number }): void {
  const ratio = reference ? `  (${(ms / reference.ms).toFixed(2)}× ${reference.label})` : '';
  console.log(`${label.padEnd(40)} ${seconds(ms).padStart(10)}${ratio}\n${''.padEnd(40)} peak memory: ${memoryText(peaks)}`);
}

// ------------------------------------------------------------------ SQLite alone

/** Runs the sqlite3 tool; the time it took and its peak memory (sampled until it ends). */
async function sqlite(args: string[], io: { input?: string; output?: string } = {}): Promise<{ ms: number; mb: number }> {
  const input = io.input ? openSync(io.input, 'r') : 'ignore';
  const output = io.output ? openSync(io.output, 'w') : 'ignore';
  const start = performance.now();
  const child = spawn('sqlite3', args, { stdio: [input, output, 'inherit'] });
  let mb = 0;
  const sampler = setInterval(() => (mb = Math.max(mb, hwmMb(child.pid!) ?? 0)), 50);
  const code = await new Promise<number | null>((resolve) => child.on('exit', resolve));
  clearInterval(sampler);
  const ms = performance.now() - start;
  for (const fd of [input, output]) if (typeof fd === 'number') closeSync(fd);
  if (code !== 0) throw new Error(`sqlite3 ${args.join(' ')} ended with ${code}`);
  return { ms, mb };
}

// ------------------------------------------------------------------ the page

/** The text of the first toast matching `pattern`, success or failure, once it shows (read at once: it goes). */
async function outcome(page: Page, pattern: RegExp): Promise<string> {
  const found = await page.waitForFunction(
    (source) => [...document.querySelectorAll('.toast')].map((t) => t.textContent?.trim() ?? '').find((t) => new RegExp(source).test(t)),
    pattern.source,
    { timeout: 1_800_000, polling: 50 },
  );
  return (await found.jsonValue()) as string;
}

async function freshPage(): Promise<Page> {
  const page = await browser.newPage({ viewport: WIDE, acceptDownloads: true });
  page.on('dialog', (d) => void d.accept());
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`[page] ${m.text()}`);
  });
  await page.goto(serve.url);
  await signIn(page, USERS.admin.pin);
  return page;
}

const chromiumRoots = () => {
  const ours = processTree(process.pid);
  return [serve.process.pid!, ...[...ours].filter(([, args]) => kindOf(args) === 'Chromium browser').map(([pid]) => pid)];
};

beforeAll(async () => {
  serve = await startSeededHost(size, undefined, { keepData: true });
  await putSettings(serve, INSTALLED);
  await addUsers(serve, [USERS.admin]);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await serve?.stop();
  rmSync(serve?.dataHome ?? '', { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
});

test('backup, restore and import', async () => {
  console.log(`shop: ${size.products} products, ${size.lines} invoice lines, ${size.customers} customers`);

  // SQLite alone, on a copy of the shop's file.
  await serve.invoke('plugin:sql|close', {});
  const file = path.join(work, 'shop.db');
  copyFileSync(path.join(serve.dataDir, 'pos.db'), file);
  await serve.invoke('plugin:sql|load', { db: DB });
  const backupCopy = await sqlite([file, `.backup ${path.join(work, 'copy.db')}`]);
  const dump = await sqlite([file, '.dump'], { output: path.join(work, 'dump.sql') });
  const load = await sqlite([path.join(work, 'loaded.db')], { input: path.join(work, 'dump.sql') });
  const restoreCopy = await sqlite([path.join(work, 'restored.db'), `.restore ${path.join(work, 'copy.db')}`]);
  console.log(`sqlite3 .backup                          ${seconds(backupCopy.ms).padStart(10)}   peak ${backupCopy.mb} MiB`);
  console.log(`sqlite3 .dump                            ${seconds(dump.ms).padStart(10)}   peak ${dump.mb} MiB   (${(statSync(path.join(work, 'dump.sql')).size / 1048576).toFixed(1)} MiB of SQL)`);
  console.log(`sqlite3 loading the dump                 ${seconds(load.ms).padStart(10)}   peak ${load.mb} MiB`);
  console.log(`sqlite3 .restore                         ${seconds(restoreCopy.ms).padStart(10)}   peak ${restoreCopy.mb} MiB`);
  for (const f of ['copy.db', 'dump.sql', 'loaded.db', 'restored.db']) rmSync(path.join(work, f), { force: true });

  // Chromium against pos-serve: the backup is a download, the restore an upload of that file.
  let page = await freshPage();
  await openScreen(page, 'backup');
  const downloaded = path.join(work, 'downloaded.json');
  let start = performance.now();
  let download: Download | undefined;
  let peaks = await peaksDuring(chromiumRoots, async () => {
    const downloading = page.waitForEvent('download', { timeout: 1_800_000 });
    await page.getByTestId('backup-export').click();
    expect(await outcome(page, /^(تم إنشاء نسخة احتياطية|فشل إنشاء النسخة الاحتياطية)/)).toMatch(/^تم إنشاء/);
    download = await downloading;
    await download.path();
  });
  report('Chromium: backup (a download)', performance.now() - start, peaks, { label: '.dump', ms: dump.ms });
  await download!.saveAs(downloaded);
  console.log(`${''.padEnd(40)} document ${(statSync(downloaded).size / 1048576).toFixed(1)} MiB`);
  await page.close();

  page = await freshPage();
  await openScreen(page, 'backup');
  start = performance.now();
  peaks = await peaksDuring(chromiumRoots, async () => {
    await page.getByTestId('backup-file-input').setInputFiles(downloaded);
    await page.getByTestId('restore-confirm-ok').click();
    expect(await outcome(page, /^(تم استعادة|فشل استعادة)/)).toMatch(/^تم استعادة/);
  });
  report('Chromium: restore (the file chooser)', performance.now() - start, peaks, { label: 'loading the dump', ms: load.ms });
  const lines = (await select<{ n: number }>(serve, 'SELECT count(*) AS n FROM invoice_items'))[0].n;
  console.log(`${''.padEnd(40)} invoice lines after the restore: ${lines}`);
  await page.close();

  // A product import, through the import screen.
  const csv = path.join(work, 'import.csv');
  const rows = Array.from({ length: importRows }, (_, i) => `"مستورد ${i}, عبوة",Imported ${i},IMP${i},${5 + (i % 50)}.25,${9 + (i % 50)}.5,${i % 100},قسم مستورد ${i % 20}`);
  writeFileSync(csv, ['name_ar,name_en,barcode,cost_price,sell_price,stock_qty,category', ...rows].join('\n'));
  page = await freshPage();
  await openScreen(page, 'import');
  await page.getByTestId('import-file-input').setInputFiles(csv);
  await page.getByTestId('import-start').waitFor();
  start = performance.now();
  peaks = await peaksDuring(chromiumRoots, async () => {
    await page.getByTestId('import-start').click();
    await page.getByTestId('import-done').waitFor({ timeout: 1_800_000 });
  });
  report(`Chromium: import ${importRows} products`, performance.now() - start, peaks);
  console.log(`${''.padEnd(40)} ${await page.getByTestId('import-counts').innerText()}`);
  await page.close();
  await browser.close();

  // The real window on the same shop: the host writes the file its save dialog chose and reads the
  // one its open dialog chose.
  await serve.stop();
  const chosen = path.join(work, 'chosen.json');
  let windowPid = 0;
  const windowPeaks = await peaksDuring(
    () => (windowPid ? [windowPid] : []),
    async () => {
      const run = await runWindowProbe<{ backupMs: number; backup: string; restoreMs: number; restore: string }>(
        serve.dataHome,
        `${PAGE_HELPERS}
         await signIn(${JSON.stringify(USERS.admin.pin)});
         await openScreen('backup');
         const card = await until('the export card', () => document.querySelector('[data-testid="backup-export"]'));
         let t0 = performance.now();
         card.click();
         const backup = await until('the backup result', () => toastText(/^(تم إنشاء|فشل إنشاء)/), 1800000);
         const backupMs = performance.now() - t0;
         t0 = performance.now();
         document.querySelector('[data-testid="backup-restore"]').click();
         (await until('the restore question', () => document.querySelector('[data-testid="restore-confirm-ok"]'))).click();
         const restore = await until('the restore result', () => toastText(/^(تم استعادة|فشل استعادة)/), 1800000);
         return { backupMs, backup, restoreMs: performance.now() - t0, restore };`,
        {
          env: { POS_TEST_SAVE_PATH: chosen, POS_TEST_OPEN_PATH: chosen },
          timeoutMs: 3_600_000,
          watch: (pid) => (windowPid = pid),
        },
      );
      expect(run.value.backup).toMatch(/^تم إنشاء/);
      expect(run.value.restore).toMatch(/^تم استعادة/);
      console.log(`window: backup (its save dialog)         ${seconds(run.value.backupMs).padStart(10)}  (${(run.value.backupMs / dump.ms).toFixed(2)}× .dump)`);
      console.log(`window: restore (its open dialog)        ${seconds(run.value.restoreMs).padStart(10)}  (${(run.value.restoreMs / load.ms).toFixed(2)}× loading the dump)`);
    },
  );
  console.log(`${''.padEnd(40)} peak memory over the window's run: ${memoryText(windowPeaks)}`);
  console.log(`${''.padEnd(40)} document ${(statSync(chosen).size / 1048576).toFixed(1)} MiB; files left in the data folder: ${readdirSync(serve.dataDir).join(', ')}`);
});
