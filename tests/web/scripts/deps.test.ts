// The installer script on a machine that has nothing yet: what it asks apt-get to install for
// running the program (scripts/run.sh calls it without --test) and for the test command.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot } from '../../support/posServe';

let dir: string;

beforeAll(() => {
  // A copy of the script in a folder of its own, with stand-ins that record what it asks for:
  // dpkg-query knows no package, apt-get and npm only log, sudo runs its command.
  dir = mkdtempSync(path.join(tmpdir(), 'pos-deps-'));
  mkdirSync(path.join(dir, 'scripts'));
  copyFileSync(path.join(repoRoot, 'scripts/deps.sh'), path.join(dir, 'scripts/deps.sh'));
  mkdirSync(path.join(dir, 'node_modules'));
  writeFileSync(path.join(dir, 'package-lock.json'), '{}');
  writeFileSync(path.join(dir, 'node_modules/.package-lock.json'), '{}');
  const old = new Date('2020-01-01T00:00:00Z');
  utimesSync(path.join(dir, 'package-lock.json'), old, old);
  const bin = path.join(dir, 'bin');
  mkdirSync(bin);
  const stand = (name: string, body: string) => {
    writeFileSync(path.join(bin, name), `#!/bin/sh\n${body}\n`);
    chmodSync(path.join(bin, name), 0o755);
  };
  stand('dpkg-query', 'exit 1');
  stand('apt-get', `echo "$*" >> "${dir}/apt.log"`);
  stand('npm', `echo "$*" >> "${dir}/npm.log"`);
  stand('sudo', '"$@"');
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function installed(...args: string[]): string[] {
  rmSync(path.join(dir, 'apt.log'), { force: true });
  execFileSync('bash', [path.join(dir, 'scripts/deps.sh'), ...args], {
    env: { ...process.env, PATH: `${path.join(dir, 'bin')}:${process.env.PATH}` },
    stdio: 'pipe',
  });
  const line = readFileSync(path.join(dir, 'apt.log'), 'utf8')
    .split('\n')
    .find((l) => l.startsWith('install'))!;
  return line.split(/\s+/).filter((w) => !w.startsWith('-') && w !== 'install');
}

// The script starts a few dozen small programs; on a busy machine that takes a while.
const SLOW = 120_000;

test.each([
  ['running the program', []],
  ['the test command', ['--test']],
])('for %s the CUPS tools that printing calls are installed', { timeout: SLOW }, (_what, args) => {
  const packages = installed(...args);
  expect(packages).toContain('cups-client');
  expect(packages).toContain('libwebkit2gtk-4.1-dev');
  expect(packages.filter((p) => p === 'cups-client')).toHaveLength(1);
});

test('the test command adds its own tools', { timeout: SLOW }, () => {
  expect(installed()).not.toContain('minisign');
  expect(installed('--test')).toEqual(expect.arrayContaining(['minisign', 'chromium', 'xdotool', 'cups']));
});
