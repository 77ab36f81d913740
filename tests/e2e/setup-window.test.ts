// Wiping the data of an earlier installation in the real window (under Xvfb): the program closes
// the database, deletes it, clears local storage, restarts itself and opens the wizard afresh.
import { afterEach, expect, test } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir, startPosServe } from '../support/posServe';

let child: ChildProcess | null = null;
let dataHome = '';

afterEach(() => {
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  child = null;
  if (dataHome) rmSync(dataHome, { recursive: true, force: true });
  dataHome = '';
});

// Runs in the page after every load. On the earlier-data screen it presses the wipe button and
// waits for the restart; once the wizard shows its first step it reports what it finds.
const probe = `
  const until = async (f) => {
    for (let i = 0; i < 1200; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }
    return 'timeout';
  };
  const screen = await until(() =>
    document.querySelector('[data-step="lang"]') ? 'lang'
      : document.body.innerText.includes('تم اكتشاف بيانات سابقة!') ? 'earlier' : null);
  if (screen === 'earlier') {
    localStorage.setItem('pos_crash_log', '[]');
    const wipe = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'تجاهل وإنشاء نظام جديد');
    wipe.click();
    await new Promise(() => {});
  }
  const call = async (cmd, args) =>
    (await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json();
  const db = 'sqlite:pos.db';
  await call('plugin:sql|load', { db });
  const products = await call('plugin:sql|select', { db, query: 'SELECT COUNT(*) AS n FROM products', values: [] });
  const users = await call('plugin:sql|select', { db, query: 'SELECT COUNT(*) AS n FROM users', values: [] });
  return { screen, products: products.value, users: users.value, dir: document.documentElement.dir,
           crashLog: localStorage.getItem('pos_crash_log') };
`;

test('a wipe in the window restarts the program onto an empty database at the first step', async () => {
  // The test command runs this under xvfb-run; without a display it fails rather than skips.
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run the window tests under xvfb-run -a');
  dataHome = mkdtempSync(path.join(tmpdir(), 'pos-setup-window-'));
  // An earlier installation: products and no finished setup.
  const serve = await startPosServe({ dataHome });
  const db = 'sqlite:pos.db';
  await serve.invoke('plugin:sql|load', { db });
  for (const name of ['شاي', 'قهوة'])
    await serve.invoke('plugin:sql|execute', { db, query: 'INSERT INTO products (name_ar, sell_price) VALUES ($1, 5)', values: [name] });
  await serve.stop();

  child = spawn(path.join(buildDir, 'talvorin-pos'), [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, POS_TEST_CONFIRM: 'yes', POS_TEST_PROBE: probe },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr!.on('data', (d: Buffer) => (stderr += d.toString()));
  const result = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no probe result; stdout: ${stdout}; stderr: ${stderr}`)), 90_000);
    child!.stdout!.on('data', (d: Buffer) => {
      stdout += d.toString();
      const m = stdout.match(/^POS_TEST_PROBE (.*)$/m);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child!.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`window exited with ${code}; stdout: ${stdout}; stderr: ${stderr}`));
    });
  });

  const dialogs = stdout
    .split('\n')
    .filter((l) => l.startsWith('POS_TEST_DIALOG '))
    .map((l) => JSON.parse(l.slice('POS_TEST_DIALOG '.length)));
  expect(dialogs).toEqual([
    {
      type: 'confirm',
      message: '⚠️ سيتم حذف جميع البيانات نهائياً وإعادة إنشاء النظام من الصفر.\n\nهل أنت متأكد؟ لا يمكن التراجع عن هذا الإجراء.',
    },
  ]);
  // Two page loads: the earlier-data screen, then the restarted program's wizard.
  expect(stdout.match(/^POS_TEST_LOADED /gm)).toHaveLength(2);
  expect(JSON.parse(result)).toEqual({
    screen: 'lang',
    products: [{ n: 0 }],
    users: [{ n: 1 }],
    dir: 'rtl',
    crashLog: null,
  });
});
