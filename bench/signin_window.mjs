// Sign-in time in the real window with 10 and with 30 active users, each holding a salted PIN hash
// (PBKDF2-SHA-256, 310,000 iterations). A sign-in checks the typed PIN against every active user, so
// its time grows with their number; the aim is at most 0.5 s.
//
// Needs a build with test hooks (the window's page probe) and a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/signin_window.mjs [runs per size, default 5]
// POS_BUILD_DIR picks the build folder (default build-test). Not part of the test run.
import { spawn } from 'node:child_process';
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(root, process.env.POS_BUILD_DIR ?? 'build-test');
const runs = Number(process.argv[2] ?? 5);
const SIZES = [10, 30];
const ITERATIONS = 310_000;

for (const binary of ['pos-serve', 'talvorin-pos']) {
  if (!existsSync(path.join(buildDir, binary))) throw new Error(`${binary} not built in ${buildDir}`);
}
if (!process.env.DISPLAY) throw new Error('no DISPLAY: run under xvfb-run -a');

/** The stored form the interface writes (pbkdf2-sha256$iterations$salt$key, base64). */
function saltedPin(pin) {
  const salt = randomBytes(16);
  const key = pbkdf2Sync(pin, salt, ITERATIONS, 32, 'sha256');
  return `pbkdf2-sha256$${ITERATIONS}$${salt.toString('base64')}$${key.toString('base64')}`;
}

/** Starts a program and resolves with the rest of its first stdout line that starts with `tag`. */
function startAndRead(binary, dataHome, tag, env = {}) {
  const child = spawn(path.join(buildDir, binary), [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const line = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${binary}: no ${tag} line; ${err}`)), 120_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(new RegExp(`^${tag}(.*)$`, 'm'));
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${binary} exited with ${code}: ${err}`));
    });
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
      setTimeout(() => child.kill('SIGKILL'), 5_000).unref();
    });
  return { line, stop };
}

/** A data folder holding a set-up installation with `count` active users; gives the last one's PIN. */
async function prepare(count) {
  const dataHome = mkdtempSync(path.join(tmpdir(), 'pos-bench-signin-'));
  const serve = startAndRead('pos-serve', dataHome, 'POS_URL=');
  const url = new URL(await serve.line);
  const invoke = async (cmd, args) => {
    const r = await fetch(`${url.origin}/ipc`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-POS-Token': url.searchParams.get('token') },
      body: JSON.stringify({ cmd, args }),
    });
    const reply = await r.json();
    if (!reply.ok) throw new Error(reply.error);
    return reply.value;
  };
  const db = 'sqlite:pos.db';
  const sql = (query, values = []) => invoke('plugin:sql|execute', { db, query, values });
  await invoke('plugin:sql|load', { db });
  for (const [key, value] of [['setup_completed', 'true'], ['tour_completed', 'true']])
    await sql('INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)', [key, value]);
  let pin = '';
  for (let i = 0; i < count; i++) {
    pin = String(1000 + i * 7);
    const stored = saltedPin(pin);
    if (i === 0) await sql("UPDATE users SET name = 'Admin', pin = $1, role = 'admin', is_active = 1 WHERE id = 1", [stored]);
    else await sql('INSERT INTO users (name, pin, role, is_active) VALUES ($1, $2, $3, 1)', [`User ${i}`, stored, 'cashier']);
  }
  await serve.stop();
  return { dataHome, pin };
}

// Runs in the window's page: waits for the sign-in screen and its user list, types the PIN of the
// last user (every user's hash is checked before it) as keys, and times until the main shell
// shows; then times one hash on the page's thread, to read the figures against the machine's load.
const probe = (pin, count) => `
  const until = async (cond) => {
    const start = performance.now();
    while (!cond()) {
      if (performance.now() - start > 60000) throw new Error('timed out');
      await new Promise((r) => setTimeout(r, 5));
    }
  };
  await until(() => document.querySelector('.pin-login'));
  await new Promise((r) => setTimeout(r, 1500));
  const t0 = performance.now();
  for (const key of ${JSON.stringify(pin)}) window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  await until(() => document.querySelector('.app-shell'));
  const signIn = performance.now() - t0;
  const enc = new TextEncoder();
  const hash = async () => {
    const key = await crypto.subtle.importKey('raw', enc.encode('0000'), 'PBKDF2', false, ['deriveBits']);
    await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: crypto.getRandomValues(new Uint8Array(16)), iterations: ${ITERATIONS} }, key, 256);
  };
  const t1 = performance.now();
  await hash();
  return { signIn, oneHash: performance.now() - t1 };
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const count of SIZES) {
  const { dataHome, pin } = await prepare(count);
  const signIns = [];
  const oneHash = [];
  try {
    for (let i = 0; i < runs; i++) {
      const window = startAndRead('talvorin-pos', dataHome, 'POS_TEST_PROBE ', { POS_TEST_PROBE: probe(pin, count) });
      const result = JSON.parse(await window.line);
      await window.stop();
      signIns.push(result.signIn);
      oneHash.push(result.oneHash);
    }
  } finally {
    rmSync(dataHome, { recursive: true, force: true });
  }
  const fmt = (xs) => xs.map((x) => (x / 1000).toFixed(3)).join(' ');
  console.log(
    `${count} active users: sign-in (last key to main shell, includes the 150 ms pause before the check) ` +
      `median ${(median(signIns) / 1000).toFixed(3)} s [${fmt(signIns)}]; ` +
      `one hash median ${(median(oneHash) / 1000).toFixed(3)} s [${fmt(oneHash)}]`,
  );
}
