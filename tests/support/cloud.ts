// Starts the real pos-cloud with its own temporary data folder, as a vendor would, and runs its
// administration command line against the same data.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { buildDir } from './posServe';

const run = promisify(execFile);

export interface PublishedUpdate {
  version: string;
  platform: string;
  contents?: string;
  notes?: string;
  force?: boolean;
  graceHours?: number;
}

export interface RealCloud {
  /** Base address for the setting api_url, e.g. http://localhost:41234 */
  url: string;
  dataDir: string;
  /** `pos-cloud admin <args>`; resolves with what it printed (trimmed), rejects with its error text. */
  admin(...args: string[]): Promise<string>;
  /** A new account; resolves with its key. */
  newAccount(name?: string): Promise<string>;
  /** Signs `contents` with a throw-away minisign key and publishes it; resolves with the key file's base64. */
  publishUpdate(update: PublishedUpdate): Promise<string>;
  /** Stops the service; its data folder stays for `restart`. */
  stop(): Promise<void>;
  /** Starts it again (stopping it first if it runs) on the same data folder and port. */
  restart(): Promise<void>;
  close(): Promise<void>;
}

function binary(): string {
  const file = path.join(buildDir, 'pos-cloud');
  if (!existsSync(file)) throw new Error(`pos-cloud not built at ${file}`);
  return file;
}

/** Runs `pos-cloud serve` on the data folder and port (0: any free one) until it prints its address. */
async function serve(dataDir: string, port: number, extra: string[] = []): Promise<{ child: ChildProcess; url: string }> {
  const child: ChildProcess = spawn(binary(), ['serve', '--data-dir', dataDir, '--port', String(port), ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const url = await new Promise<string>((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`pos-cloud did not start: ${err}`)), 20_000);
    child.stderr!.on('data', (d) => (err += d.toString()));
    child.stdout!.on('data', (d) => {
      out += d.toString();
      const m = out.match(/^POS_CLOUD_URL=(\S+)$/m);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`pos-cloud exited with ${code}: ${err}`));
    });
  });
  return { child, url };
}

async function halt(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await exited;
}

/** `serveArgs`: further options of `pos-cloud serve` (for example `--max-backup-mb 1`). */
export async function startRealCloud(serveArgs: string[] = []): Promise<RealCloud> {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'pos-cloud-e2e-'));
  const started = await serve(dataDir, 0, serveArgs);
  let child = started.child;
  const url = started.url;
  const port = Number(new URL(url).port);
  const admin = async (...args: string[]): Promise<string> => {
    try {
      const { stdout } = await run(binary(), ['admin', '--data-dir', dataDir, ...args]);
      return stdout.trim();
    } catch (e) {
      throw new Error(`pos-cloud admin ${args[0]}: ${(e as { stderr?: string }).stderr ?? String(e)}`);
    }
  };
  const publishUpdate = async (u: PublishedUpdate): Promise<string> => {
    const pub = path.join(dataDir, 'update.pub');
    const sec = path.join(dataDir, 'update.sec');
    if (!existsSync(pub)) await run('minisign', ['-G', '-W', '-p', pub, '-s', sec]);
    const file = path.join(dataDir, `package-${u.version}-${u.platform}`);
    writeFileSync(file, u.contents ?? `program ${u.version}`);
    await run('minisign', ['-S', '-s', sec, '-m', file]);
    const args = ['publish-update', '--version', u.version, '--platform', u.platform, '--file', file];
    args.push('--signature', `${file}.minisig`, '--public-key', pub, '--notes', u.notes ?? '');
    if (u.force) args.push('--force');
    if (u.graceHours !== undefined) args.push('--grace-hours', String(u.graceHours));
    await admin(...args);
    return Buffer.from(readFileSync(pub)).toString('base64');
  };
  return {
    url,
    dataDir,
    admin,
    newAccount: (name = 'shop') => admin('create-account', '--name', name),
    publishUpdate,
    async stop() {
      await halt(child);
    },
    async restart() {
      await halt(child);
      ({ child } = await serve(dataDir, port, serveArgs));
    },
    async close() {
      await halt(child);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
