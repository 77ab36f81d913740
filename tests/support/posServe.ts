// Starts a real pos-serve with its own temporary data folder, for tests.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.POS_BUILD_DIR ?? path.join(repoRoot, 'build-test');

export interface PosServe {
  /** Address that sets the page's token cookie (open this in the browser). */
  url: string;
  /** Origin without the token, e.g. http://127.0.0.1:4711 */
  origin: string;
  token: string;
  port: number;
  dataHome: string;
  /** Folder that holds pos.db */
  dataDir: string;
  process: ChildProcess;
  /** Calls the host's IPC like the page does; resolves with the value, rejects with the error text. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  stop(): Promise<number | null>;
  /** Stops and starts the host again on the same data folder, port and token. */
  restart(): Promise<void>;
}

export interface StartOptions {
  dataHome?: string;
  env?: Record<string, string>;
  keepData?: boolean;
}

function launch(dataHome: string, env: Record<string, string>): Promise<{ child: ChildProcess; url: string }> {
  const binary = path.join(buildDir, 'pos-serve');
  if (!existsSync(binary)) throw new Error(`pos-serve not built at ${binary}`);
  const child = spawn(binary, [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`pos-serve did not start: ${err}`)), 20_000);
    child.stderr!.on('data', (d) => {
      err += d.toString();
      if (process.env.POS_TEST_VERBOSE) process.stderr.write(d);
    });
    child.stdout!.on('data', (d) => {
      out += d.toString();
      const m = out.match(/^POS_URL=(\S+)$/m);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1] });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`pos-serve exited with ${code}: ${err}`));
    });
  });
}

export async function startPosServe(options: StartOptions = {}): Promise<PosServe> {
  const dataHome = options.dataHome ?? mkdtempSync(path.join(tmpdir(), 'pos-test-'));
  let { child, url } = await launch(dataHome, options.env ?? {});
  const parsed = new URL(url);
  const token = parsed.searchParams.get('token')!;
  const port = Number(parsed.port);
  const origin = `${parsed.protocol}//${parsed.host}`;
  const exitOf = (c: ChildProcess) =>
    new Promise<number | null>((res) => {
      if (c.exitCode !== null || c.signalCode !== null) return res(c.exitCode);
      c.once('exit', (code) => res(code));
    });
  const serve: PosServe = {
    url,
    origin,
    token,
    port,
    dataHome,
    dataDir: path.join(dataHome, 'com.talvorin.pos'),
    get process() {
      return child;
    },
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      const send = () =>
        fetch(`${origin}/ipc`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-POS-Token': token },
          body: JSON.stringify({ cmd, args }),
        });
      // A caller that blocked this process (a seeding or benchmark tool run synchronously) for
      // longer than the host keeps an idle connection may find the pooled ones closed: the call
      // was never read, and goes again, until a connection that is open takes it.
      const closed = (e: unknown) => ['UND_ERR_SOCKET', 'EPIPE'].includes((e as { cause?: { code?: string } }).cause?.code ?? '');
      const attempt = (left: number): Promise<Response> => send().catch((e: unknown) => (left > 0 && closed(e) ? attempt(left - 1) : Promise.reject(e)));
      const r = await attempt(8);
      const reply = (await r.json()) as { ok: boolean; value?: T; error?: string };
      if (reply.ok) return reply.value as T;
      throw reply.error;
    },
    async stop() {
      const done = exitOf(child);
      child.kill('SIGTERM');
      const code = await done;
      if (!options.keepData && !options.dataHome) rmSync(dataHome, { recursive: true, force: true });
      return code;
    },
    async restart() {
      const done = exitOf(child);
      child.kill('SIGTERM');
      await done;
      ({ child } = await launch(dataHome, {
        ...(options.env ?? {}),
        POS_SERVE_PORT: String(port),
        POS_SERVE_TOKEN: token,
      }));
    },
  } as PosServe;
  return serve;
}
