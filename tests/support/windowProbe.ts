// The real window (a test build's talvorin-pos) running a script in its page: the script is the
// body of an async function whose value comes back as JSON (POS_TEST_PROBE). Needs a display.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { buildDir } from './posServe';

export interface WindowRun<T> {
  value: T;
  /** Lines the window printed for the page's dialogs (POS_TEST_DIALOG), as objects. */
  dialogs: Record<string, string>[];
  pid: number;
}

export interface WindowProbeOptions {
  env?: Record<string, string>;
  /** Another build's talvorin-pos (default: the test build's). */
  binary?: string;
  timeoutMs?: number;
  /** Hears the window's process id at start. */
  watch?: (pid: number) => void;
  /** Runs once the value is in, before the window is closed (the window is still running). */
  beforeClose?: (pid: number) => Promise<void>;
}

/**
 * Starts the window on `dataHome` with `env`, runs `script` in its page once loaded and resolves
 * with its value; the window is closed afterwards.
 */
export function runWindowProbe<T>(
  dataHome: string,
  script: string,
  { env = {}, binary = path.join(buildDir, 'talvorin-pos'), timeoutMs = 120_000, watch, beforeClose }: WindowProbeOptions = {},
): Promise<WindowRun<T>> {
  if (!existsSync(binary)) throw new Error(`talvorin-pos not built at ${binary}`);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run the window under xvfb-run -a');
  const child = spawn(binary, [], { env: { ...process.env, XDG_DATA_HOME: dataHome, ...env, POS_TEST_PROBE: script }, stdio: ['ignore', 'pipe', 'pipe'] });
  watch?.(child.pid!);
  let out = '';
  let err = '';
  child.stderr!.on('data', (d: Buffer) => (err += d.toString()));
  return new Promise<WindowRun<T>>((resolve, reject) => {
    const finish = (error: Error | null, value?: WindowRun<T>) => {
      clearTimeout(timer);
      child.removeAllListeners('exit');
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      if (error) reject(error);
      else resolve(value!);
    };
    const timer = setTimeout(() => finish(new Error(`no answer from the window; ${out.slice(-2000)} ${err.slice(-2000)}`)), timeoutMs);
    // Text as it arrives (a character split between two reads stays whole); a line counts once it
    // has ended, since a long answer can arrive in several reads.
    child.stdout!.setEncoding('utf8');
    child.stdout!.on('data', (d: string) => {
      out += d;
      const failed = /^POS_TEST_PROBE_ERROR (.*)\n/m.exec(out);
      if (failed) return finish(new Error(failed[1]));
      const m = /^POS_TEST_PROBE (.*)\n/m.exec(out);
      if (!m) return;
      child.stdout!.removeAllListeners('data');
      let run: WindowRun<T>;
      try {
        const dialogs = [...out.matchAll(/^POS_TEST_DIALOG (.*)\n/gm)].map((d) => JSON.parse(d[1]) as Record<string, string>);
        run = { value: JSON.parse(m[1]) as T, dialogs, pid: child.pid! };
      } catch (e) {
        return finish(new Error(`the window's answer is not JSON (${String(e)}): ${m[1].slice(0, 2000)}`));
      }
      if (!beforeClose) return finish(null, run);
      beforeClose(child.pid!).then(
        () => finish(null, run),
        (e: unknown) => finish(e instanceof Error ? e : new Error(String(e))),
      );
    });
    child.once('exit', (code) => finish(new Error(`the window closed with ${code}; ${err.slice(-2000)}`)));
  });
}

/** Page script pieces: waiting for a condition, signing in by the PIN pad's keys, opening a screen. */
export const PAGE_HELPERS = `
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, f, timeoutMs = 60000) => {
  const t0 = performance.now();
  for (;;) {
    const v = f();
    if (v) return v;
    if (performance.now() - t0 > timeoutMs) throw new Error('timed out waiting for ' + what);
    await pause(20);
  }
};
const signIn = async (pin) => {
  await until('the sign-in screen', () => document.querySelector('.pin-login'));
  await pause(300);
  for (const key of pin) { window.dispatchEvent(new KeyboardEvent('keydown', { key })); await pause(100); }
  await until('the main shell', () => document.querySelector('.app-shell'));
};
const openScreen = async (id) => (await until('the sidebar entry ' + id, () => document.querySelector('[data-tour-id="nav-' + id + '"]'))).click();
const toastText = (re) => [...document.querySelectorAll('.toast')].map((e) => e.textContent.trim()).find((t) => re.test(t));
`;
