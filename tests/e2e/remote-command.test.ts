// A command sent by the vendor with `pos-cloud admin send-command` reaches the open window through
// the service channel, in Chromium against a real pos-serve and the real pos-cloud.
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { expect, test } from 'vitest';
import { INSTALLED, browserSession } from '../support/session';
import { select } from '../support/sql';
import { startRealCloud } from '../support/cloud';

const run = promisify(execFile);
const session = browserSession();

test('open_shift from the service opens one shift with 250 and the service receives it in the snapshot that follows', async () => {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const s = await session.start({ settings: { ...INSTALLED, api_url: cloud.url, license_key: key } });
  const page = await session.open(s);
  const lines: string[] = [];
  page.on('console', (m) => lines.push(m.text()));

  // A command goes to the windows connected at that moment, so it is sent again until this one has
  // connected; a repeat after the shift opened is ignored by the window.
  const shifts = () => select<{ opening_cash: number; status: string }>(s, 'SELECT opening_cash, status FROM shifts');
  for (let attempt = 0; attempt < 20 && (await shifts()).length === 0; attempt++) {
    await cloud.admin('send-command', key, 'open_shift', '{"opening_balance":"250"}');
    await new Promise((r) => setTimeout(r, 1000));
  }
  expect(await shifts()).toEqual([{ opening_cash: 250, status: 'open' }]);

  // The snapshot that follows the opening lands in the service's storage with the new shift.
  const stored = async () => {
    const { stdout } = await run('sqlite3', ['-json', path.join(cloud.dataDir, 'cloud.db'), 'SELECT body FROM snapshots']);
    const rows = stdout.trim() ? (JSON.parse(stdout) as { body: string }[]) : [];
    return rows.map((r) => JSON.parse(r.body) as { shifts: { opening_balance: number; status: string }[] });
  };
  for (let i = 0; i < 30 && (await stored()).length === 0; i++) await new Promise((r) => setTimeout(r, 500));
  const [snapshot] = await stored();
  expect(snapshot.shifts).toEqual([expect.objectContaining({ opening_balance: 250, status: 'open' })]);

  const ignored = '[WS] Shift already open, ignoring open_shift command';
  const before = lines.filter((l) => l === ignored).length;
  await cloud.admin('send-command', key, 'open_shift', '{"opening_balance":"99"}');
  await expect.poll(() => lines.filter((l) => l === ignored).length, { timeout: 60_000 }).toBe(before + 1);
  expect(await shifts()).toEqual([{ opening_cash: 250, status: 'open' }]);
});
