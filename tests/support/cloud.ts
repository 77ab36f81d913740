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
  close(): Promise<void>;
}

function binary(): string {
  const file = path.join(buildDir, 'pos-cloud');
  if (!existsSync(file)) throw new Error(`pos-cloud not built at ${file}`);
  return file;
}

export async function startRealCloud(): Promise<RealCloud> {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'pos-cloud-e2e-'));
  const child: ChildProcess = spawn(binary(), ['serve', '--data-dir', dataDir, '--port', '0'], {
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
    async close() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
