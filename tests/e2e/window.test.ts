// The desktop window under Xvfb: geometry and title, the page from the embedded files, IPC from the
// page, page dialogs, new windows, exit codes. Needs a display (the test command runs under xvfb-run).
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { spawn, execFile, execFileSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { buildDir, startPosServe, type PosServe } from '../support/posServe';
import { helpersNamed } from '../support/processes';
import { DB, addUsers, exec, putSettings } from '../support/sql';
import { startCloud } from '../cloud/server.mjs';
import { randomBytes } from 'node:crypto';

const TITLE = 'تالفورين — نظام نقاط البيع';
const binary = path.join(buildDir, 'talvorin-pos');

// The test command runs these under xvfb-run; without a display they fail rather than skip.
beforeAll(() => {
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run the window tests under xvfb-run -a');
});

interface Running {
  child: ChildProcess;
  stdout: string[];
  stderr: string;
  dataHome: string;
  exit: Promise<number | null>;
  /** Resolves with the first stdout line that starts with `tag ` (its rest). */
  line(tag: string, timeoutMs?: number): Promise<string>;
}

const started: Running[] = [];
const tempDirs: string[] = [];

function start(env: Record<string, string>, dataHome?: string): Running {
  if (!existsSync(binary)) throw new Error(`talvorin-pos not built at ${binary}`);
  const home = dataHome ?? mkdtempSync(path.join(tmpdir(), 'pos-window-'));
  if (!dataHome) tempDirs.push(home);
  const child = spawn(binary, [], {
    env: { ...process.env, XDG_DATA_HOME: home, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run: Running = {
    child,
    stdout: [],
    stderr: '',
    dataHome: home,
    exit: new Promise((resolve) => child.once('exit', (code) => resolve(code))),
    line(tag, timeoutMs = 60_000) {
      return new Promise((resolve, reject) => {
        const find = () => run.stdout.find((l) => l.startsWith(`${tag} `));
        const hit = find();
        if (hit) return resolve(hit.slice(tag.length + 1));
        const timer = setTimeout(() => {
          child.stdout!.off('data', check);
          reject(new Error(`no "${tag}" line; stdout: ${run.stdout.join('\n')}; stderr: ${run.stderr}`));
        }, timeoutMs);
        const check = () => {
          const found = find();
          if (!found) return;
          clearTimeout(timer);
          child.stdout!.off('data', check);
          resolve(found.slice(tag.length + 1));
        };
        child.stdout!.on('data', check);
      });
    },
  };
  let pending = '';
  child.stdout!.on('data', (d: Buffer) => {
    pending += d.toString();
    const lines = pending.split('\n');
    pending = lines.pop()!;
    run.stdout.push(...lines);
  });
  child.stderr!.on('data', (d: Buffer) => (run.stderr += d.toString()));
  started.push(run);
  return run;
}

async function probe<T>(env: Record<string, string>, body: string, dataHome?: string) {
  const run = start({ ...env, POS_TEST_PROBE: body }, dataHome);
  const text = await run.line('POS_TEST_PROBE');
  return { run, value: JSON.parse(text) as T };
}

afterEach(async () => {
  for (const run of started.splice(0)) {
    if (run.child.exitCode === null && run.child.signalCode === null) {
      run.child.kill('SIGKILL');
      await run.exit;
    }
  }
  // The web view's helper processes may still be writing their data for a while after the window
  // exits (longer on a loaded machine): a folder they still fill is removed once every test is done.
  for (const dir of tempDirs.splice(0)) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch {
      leftovers.push(dir);
    }
  }
});

const leftovers: string[] = [];
afterAll(() => {
  for (const dir of leftovers.splice(0)) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 500 });
    } catch (e) {
      console.warn(`left behind ${dir}: ${String(e)}`);
    }
  }
});

function xdotool(...args: string[]): Promise<string> {
  return new Promise((resolve, reject) =>
    execFile('xdotool', args, { timeout: 60_000 }, (err, out) => (err ? reject(err) : resolve(out))),
  );
}

function windowName(id: string): string {
  let out: string;
  try {
    out = execFileSync('xprop', ['-id', id, '_NET_WM_NAME'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return ''; // gone meanwhile (a short-lived window of the toolkit)
  }
  const m = out.match(/= "(.*)"$/m);
  return m ? m[1] : '';
}

/** Ids of the visible windows of a process whose title is `name`, waiting until there is one. */
async function windowsOf(pid: number, name: string): Promise<string[]> {
  for (;;) {
    const out = await xdotool('search', '--onlyvisible', '--pid', String(pid)).catch(() => '');
    const ids = out.split('\n').filter(Boolean).filter((id) => windowName(id) === name);
    if (ids.length) return ids;
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A window of the program's title that is not one of `known`: a dialog the program opened. */
async function dialogOf(pid: number, known: string[]): Promise<string> {
  for (;;) {
    const fresh = (await windowsOf(pid, TITLE)).filter((id) => !known.includes(id));
    if (fresh.length) return fresh[0];
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Drags `address` from a small GTK window of its own onto the middle of the window at `target`. */
async function dragOnto(address: string, target: { x: number; y: number; width: number; height: number }) {
  const source = spawn(path.join(buildDir, 'drag_source'), [address], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    let out = '';
    source.stdout!.on('data', (d: Buffer) => (out += d.toString()));
    const until = async (re: RegExp) => {
      for (let i = 0; i < 200 && !re.test(out); i++) await new Promise((r) => setTimeout(r, 50));
      const m = out.match(re);
      if (!m) throw new Error(`drag source: no ${re} in ${JSON.stringify(out)}`);
      return m;
    };
    const [, sx, sy] = await until(/READY (\d+) (\d+)/);
    const tx = target.x + Math.floor(target.width / 2);
    const ty = target.y + Math.floor(target.height / 2);
    // Let the new window settle, then press on it.
    await new Promise((r) => setTimeout(r, 500));
    await xdotool('mousemove', '--sync', sx, sy);
    await xdotool('mousemove', '--sync', String(Number(sx) + 1), sy);
    await new Promise((r) => setTimeout(r, 200));
    await xdotool('mousedown', '1');
    // Past the drag threshold, then across to the target in steps, as a hand would.
    const steps = 12;
    const moves: [number, number][] = [[Number(sx) + 10, Number(sy) + 10], [Number(sx) + 30, Number(sy) + 30]];
    for (let i = 1; i <= steps; i++)
      moves.push([Math.round(Number(sx) + ((tx - Number(sx)) * i) / steps), Math.round(Number(sy) + ((ty - Number(sy)) * i) / steps)]);
    for (let i = 1; i <= 6; i++) moves.push([tx + i, ty + i]); // hover over the target while it answers
    for (const [x, y] of moves) {
      await xdotool('mousemove', String(x), String(y));
      await new Promise((r) => setTimeout(r, 120));
    }
    await new Promise((r) => setTimeout(r, 500));
    await xdotool('mouseup', '1');
    await until(/DRAG_END/);
  } finally {
    source.kill();
  }
}

async function geometry(id: string) {
  const out = await xdotool('getwindowgeometry', id);
  const pos = out.match(/Position: (-?\d+),(-?\d+)/)!;
  const size = out.match(/Geometry: (\d+)x(\d+)/)!;
  return { x: Number(pos[1]), y: Number(pos[2]), width: Number(size[1]), height: Number(size[2]) };
}

/**
 * Asks a window to close as a window manager's close button does: a WM_DELETE_WINDOW client
 * message, sent over the X11 protocol to the display's local socket.
 */
async function closeWindow(id: string): Promise<void> {
  const display = process.env.DISPLAY!;
  const number = display.match(/:(\d+)/)![1];
  let authName = Buffer.alloc(0);
  let authData = Buffer.alloc(0);
  try {
    const line = execFileSync('xauth', ['list', display], { encoding: 'utf8' }).split('\n')[0] ?? '';
    const m = line.match(/MIT-MAGIC-COOKIE-1\s+([0-9a-f]+)/);
    if (m) {
      authName = Buffer.from('MIT-MAGIC-COOKIE-1');
      authData = Buffer.from(m[1], 'hex');
    }
  } catch {
    /* no xauth entry: connect without authorisation */
  }
  const pad = (n: number) => (4 - (n % 4)) % 4;
  const socket = createConnection(`/tmp/.X11-unix/X${number}`);
  let received = Buffer.alloc(0);
  const waiters: Array<() => void> = [];
  socket.on('data', (d) => {
    received = Buffer.concat([received, d]);
    waiters.splice(0).forEach((w) => w());
  });
  const take = async (n: number): Promise<Buffer> => {
    while (received.length < n) await new Promise<void>((r) => waiters.push(r));
    const out = received.subarray(0, n);
    received = received.subarray(n);
    return out;
  };
  await new Promise<void>((r, j) => socket.once('connect', r).once('error', j));

  const setup = Buffer.alloc(12 + authName.length + pad(authName.length) + authData.length + pad(authData.length));
  setup.write('l', 0);
  setup.writeUInt16LE(11, 2);
  setup.writeUInt16LE(authName.length, 6);
  setup.writeUInt16LE(authData.length, 8);
  authName.copy(setup, 12);
  authData.copy(setup, 12 + authName.length + pad(authName.length));
  socket.write(setup);
  const head = await take(8);
  if (head[0] !== 1) throw new Error('X server refused the connection');
  await take(head.readUInt16LE(6) * 4);

  const internAtom = async (name: string): Promise<number> => {
    const req = Buffer.alloc(8 + name.length + pad(name.length));
    req.writeUInt8(16, 0);
    req.writeUInt16LE(req.length / 4, 2);
    req.writeUInt16LE(name.length, 4);
    req.write(name, 8);
    socket.write(req);
    const reply = await take(32);
    if (reply[0] !== 1) throw new Error(`InternAtom ${name} failed`);
    return reply.readUInt32LE(8);
  };
  const protocols = await internAtom('WM_PROTOCOLS');
  const deleteWindow = await internAtom('WM_DELETE_WINDOW');
  const send = Buffer.alloc(44);
  send.writeUInt8(25, 0); // SendEvent
  send.writeUInt16LE(11, 2);
  send.writeUInt32LE(Number(id), 4);
  send.writeUInt32LE(0, 8); // no event mask: delivered to the window's owner
  send.writeUInt8(33, 12); // ClientMessage
  send.writeUInt8(32, 13); // format
  send.writeUInt32LE(Number(id), 16);
  send.writeUInt32LE(protocols, 20);
  send.writeUInt32LE(deleteWindow, 24);
  socket.write(send);
  // A round trip makes sure the server has handled the event before the socket closes.
  await internAtom('WM_PROTOCOLS');
  socket.end();
}

/** A data folder with a finished setup and one administrator (PIN 1111), and `seed`'s rows. */
async function installedHome(seed?: (serve: PosServe) => Promise<unknown>): Promise<string> {
  const home = mkdtempSync(path.join(tmpdir(), 'pos-window-'));
  tempDirs.push(home);
  const serve = await startPosServe({ dataHome: home });
  try {
    await serve.invoke('plugin:sql|load', { db: DB });
    await putSettings(serve, { setup_completed: 'true', tour_completed: 'true' });
    await addUsers(serve, [{ name: 'مدير', pin: '1111', role: 'admin' }]);
    await seed?.(serve);
  } finally {
    await serve.stop();
  }
  return home;
}

describe('the window', () => {
  test('opens centred at 1280×800 with its title, serves the page, answers IPC, and exits 0 on close', async () => {
    const { run, value } = await probe<Record<string, unknown>>(
      {},
      `const call = async (cmd, args) => (await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json();
       const page = await fetch('/');
       let evalBlocked = false;
       try { eval('1'); } catch (e) { evalBlocked = true; }
       localStorage.setItem('kept', 'yes');
       const deep = await (await fetch('/some/deep/route/')).text();
       const root = document.getElementById('root');
       for (let i = 0; i < 200 && !root.firstElementChild; i++) await new Promise((r) => setTimeout(r, 25));
       return {
         origin: location.origin,
         secure: isSecureContext,
         rendered: root.firstElementChild !== null,
         version: await call('plugin:app|version'),
         unlisted: await call('plugin:fs|remove', { path: '/tmp/x' }),
         unknownCommand: await call('Get_Printers'),
         badBody: (await fetch('/ipc', { method: 'POST', body: 'not json' })).status,
         contentType: page.headers.get('content-type'),
         csp: page.headers.get('content-security-policy'),
         evalBlocked,
         deepIsIndex: deep.includes('<div id="root">'),
       };`,
    );
    expect(value).toMatchObject({
      origin: 'pos://localhost',
      secure: true,
      rendered: true,
      version: { ok: true, value: '1.3.0' },
      badBody: 400,
      evalBlocked: true,
      deepIsIndex: true,
    });
    expect((value.unlisted as { ok: boolean; error: string }).ok).toBe(false);
    expect((value.unlisted as { error: string }).error).toMatch(/not allowed/);
    expect(value.unknownCommand).toMatchObject({ ok: false });
    expect(value.contentType).toMatch(/^text\/html/);
    expect(value.csp).toMatch(/script-src 'self' 'sha256-/);

    const [id] = await windowsOf(run.child.pid!, TITLE);
    const hints = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
    expect(hints).toContain('minimum size: 1024 by 600');
    expect(hints).not.toContain('maximum size');
    const g = await geometry(id);
    const [screenW, screenH] = (await xdotool('getdisplaygeometry')).trim().split(/\s+/).map(Number);
    expect(g).toEqual({ width: 1280, height: 800, x: Math.floor((screenW - 1280) / 2), y: Math.floor((screenH - 800) / 2) });

    await closeWindow(id);
    expect(await run.exit).toBe(0);

    // Local storage lives in the data folder and survives the next start.
    const again = await probe<string | null>({}, `return localStorage.getItem('kept');`, run.dataHome);
    expect(again.value).toBe('yes');
  });

  test('starts without a GLib critical or warning of its own (its web view takes every setting it is given)', async () => {
    const { run, value } = await probe<boolean>({}, `return document.getElementById('root') !== null;`);
    expect(value).toBe(true);
    const [id] = await windowsOf(run.child.pid!, TITLE);
    await closeWindow(id);
    expect(await run.exit).toBe(0);
    const own = run.stderr.split('\n').filter((l) => /\(talvorin-pos:\d+\): [\w-]*(CRITICAL|WARNING) \*\*/.test(l));
    expect(own).toEqual([]);
  });

  test('confirm answers the page synchronously; alert does not block the page forever', async () => {
    const script = `const done = [];
       if (confirm('حذف المنتج؟')) done.push('deleted');
       done.push('after');
       alert('تم');
       return done;`;
    for (const [answer, expected] of [
      ['no', ['after']],
      ['yes', ['deleted', 'after']],
    ] as const) {
      const { run, value } = await probe<string[]>({ POS_TEST_CONFIRM: answer }, script);
      expect(value, answer).toEqual(expected);
      const dialogs = run.stdout.filter((l) => l.startsWith('POS_TEST_DIALOG ')).map((l) => JSON.parse(l.slice(16)));
      expect(dialogs).toEqual([
        { type: 'confirm', message: 'حذف المنتج؟' },
        { type: 'alert', message: 'تم' },
      ]);
    }
  });

  test('confirm and alert show real GTK dialogs; the keys pressed on them answer the page', async () => {
    const script = `const done = [];
       if (confirm('حذف المنتج؟')) done.push('deleted');
       done.push('after');
       alert('تم');
       return done;`;
    // Return presses the dialog's default "Yes"; Escape closes it, which answers no; Return presses "OK".
    for (const [answerKey, expected] of [
      ['Return', ['deleted', 'after']],
      ['Escape', ['after']],
    ] as const) {
      const run = start({ POS_TEST_PROBE: script });
      const [main] = await windowsOf(run.child.pid!, TITLE);
      const confirmBox = await dialogOf(run.child.pid!, [main]);
      await xdotool('windowfocus', '--sync', confirmBox);
      await xdotool('key', '--clearmodifiers', answerKey);
      const alertBox = await dialogOf(run.child.pid!, [main, confirmBox]);
      await xdotool('windowfocus', '--sync', alertBox);
      await xdotool('key', 'Return');
      expect(JSON.parse(await run.line('POS_TEST_PROBE')), answerKey).toEqual(expected);
      expect(run.stdout.some((l) => l.startsWith('POS_TEST_DIALOG '))).toBe(false);
    }
  });

  test("a page's confirm shows centred on the window, in the interface's language and direction, and answers the page", async () => {
    // The interface is Arabic; then it turns English, as the language switch does to the root element.
    const run = start({
      POS_TEST_DIALOG_LOOK: '1',
      POS_TEST_PROBE: `const answers = [confirm('حذف العميل؟')];
        document.documentElement.setAttribute('lang', 'en');
        document.documentElement.setAttribute('dir', 'ltr');
        await new Promise((r) => setTimeout(r, 0));
        answers.push(confirm('Delete the customer?'));
        alert('Done');
        return answers;`,
    });
    const [main] = await windowsOf(run.child.pid!, TITLE);
    const window = await geometry(main);
    const looks = () => run.stdout.filter((l) => l.startsWith('POS_TEST_DIALOG_LOOK ')).map((l) => JSON.parse(l.slice(21)));
    const known = [main];
    const answer = async (key: string) => {
      const box = await dialogOf(run.child.pid!, known);
      known.push(box);
      const g = await geometry(box);
      // Centred on the window (a pixel of rounding either way), and not a tiny box.
      expect(Math.abs(g.x + g.width / 2 - (window.x + window.width / 2))).toBeLessThanOrEqual(2);
      expect(Math.abs(g.y + g.height / 2 - (window.y + window.height / 2))).toBeLessThanOrEqual(2);
      expect(g.width).toBeGreaterThanOrEqual(360);
      await xdotool('windowfocus', '--sync', box);
      await xdotool('key', '--clearmodifiers', key);
    };
    await answer('Return');
    await answer('Escape');
    await answer('Return');
    expect(JSON.parse(await run.line('POS_TEST_PROBE'))).toEqual([true, false]);
    expect(looks()).toEqual([
      { direction: 'rtl', messageDirection: 'rtl', buttons: ['لا', 'نعم'] },
      { direction: 'ltr', messageDirection: 'ltr', buttons: ['No', 'Yes'] },
      { direction: 'ltr', messageDirection: 'ltr', buttons: ['OK'] },
    ]);
  });

  test('a file or a link dropped on the window does not replace the interface; a web address opens outside', async () => {
    const home = mkdtempSync(path.join(tmpdir(), 'pos-window-'));
    tempDirs.push(home);
    const openLog = path.join(home, 'opened.txt');
    const dropped = path.join(home, 'صورة المنتج.txt');
    writeFileSync(dropped, 'x');
    // The page keeps a sale on screen and waits until the test, once both drops are handled,
    // writes a row it polls for; a page that a drop replaced never answers.
    const run = start({
      POS_TEST_OPEN_LOG: openLog,
      POS_TEST_PROBE: `window.__cart = ['شاي', 'سكر'];
        const call = async (cmd, args) => (await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json();
        const db = 'sqlite:pos.db';
        await call('plugin:sql|load', { db });
        const done = async () => (await call('plugin:sql|select', { db, query: "SELECT 1 FROM settings WHERE key = 'drops_done'", values: [] })).value.length > 0;
        for (let i = 0; i < 600 && !(await done()); i++) await new Promise((r) => setTimeout(r, 100));
        return { here: location.href, cart: window.__cart };`,
    }, home);
    await run.line('POS_TEST_LOADED');
    const [main] = await windowsOf(run.child.pid!, TITLE);
    const g = await geometry(main);
    // A drag that the freshly started view does not take yet (no drop at all) is made again.
    const dropUntil = async (address: string, landed: () => boolean) => {
      for (let attempt = 0; attempt < 4 && !landed(); attempt++) {
        await dragOnto(address, g);
        for (let i = 0; i < 30 && !landed(); i++) await new Promise((r) => setTimeout(r, 100));
      }
    };
    const fileUrl = pathToFileURL(dropped).href;
    await dropUntil(fileUrl, () => run.stderr.includes(`[window] refused navigation to ${fileUrl}`));
    expect(run.stderr).toContain(`[window] refused navigation to ${fileUrl}`);
    const opened = () => (existsSync(openLog) ? readFileSync(openLog, 'utf8').trim() : '');
    await dropUntil('https://shop.example/dropped?x=1', () => opened() !== '');
    expect(opened()).toBe('https://shop.example/dropped?x=1');
    execFileSync('sqlite3', [path.join(home, 'com.talvorin.pos', 'pos.db'), "INSERT INTO settings (key, value) VALUES ('drops_done', '1')"]);
    expect(JSON.parse(await run.line('POS_TEST_PROBE', 30_000))).toEqual({ here: 'pos://localhost/', cart: ['شاي', 'سكر'] });
  });

  test('the main view is never taken elsewhere: web addresses go to the link opener, anything else is refused', async () => {
    const home = mkdtempSync(path.join(tmpdir(), 'pos-window-'));
    tempDirs.push(home);
    const openLog = path.join(home, 'opened.txt');
    // A sale on screen, then every way a dropped file or link or a stray script would navigate.
    const { run, value } = await probe<Record<string, unknown>>(
      { POS_TEST_OPEN_LOG: openLog },
      `window.__cart = ['شاي', 'سكر'];
       const wait = (ms) => new Promise((r) => setTimeout(r, ms));
       const tries = [
         () => { location.href = 'file:///etc/passwd'; },
         () => { location.href = 'https://shop.example/dropped?x=1'; },
         () => { location.assign('pos://elsewhere/'); },
         () => { const a = document.createElement('a'); a.href = 'http://plain.example/'; a.textContent = 'x'; document.body.appendChild(a); a.click(); },
         () => { const f = document.createElement('form'); f.action = 'https://form.example/post'; f.method = 'POST'; document.body.appendChild(f); f.submit(); },
       ];
       for (const t of tries) { t(); await wait(400); }
       return { here: location.href, cart: window.__cart, title: document.title };`,
      home,
    );
    expect(value).toMatchObject({ here: 'pos://localhost/', cart: ['شاي', 'سكر'] });
    await expect.poll(() => (existsSync(openLog) ? readFileSync(openLog, 'utf8').trim().split('\n').sort() : [])).toEqual(
      ['http://plain.example/', 'https://form.example/post', 'https://shop.example/dropped?x=1'],
    );
    expect(run.stderr).toContain('[window] refused navigation to pos://elsewhere/');
  });

  test('link clicks: external links with a new-window target or Ctrl/Shift go to the link opener', async () => {
    const { value } = await probe<Array<{ name: string; forwarded: string | null }>>(
      {},
      `const forwarded = [];
       const realFetch = window.fetch;
       window.fetch = (url, init) => {
         const body = init && init.body ? JSON.parse(init.body) : null;
         if (body && body.cmd === 'plugin:opener|open_url') { forwarded.push(body.args.url); return Promise.resolve(new Response('{}')); }
         return realFetch(url, init);
       };
       // Keeps every test click from navigating or opening windows; runs after the link script.
       window.addEventListener('click', (e) => e.preventDefault());
       const host = document.createElement('div');
       document.body.appendChild(host);
       const make = (href, target, parent = host) => {
         const a = document.createElement('a');
         a.href = href; if (target) a.target = target;
         const span = document.createElement('span'); span.textContent = 'x'; a.appendChild(span);
         parent.appendChild(a);
         return span;
       };
       const shadowHost = document.createElement('div'); host.appendChild(shadowHost);
       const shadow = shadowHost.attachShadow({ mode: 'open' });
       const cancelled = make('https://cancelled.example/', '_blank');
       cancelled.parentElement.addEventListener('click', (e) => e.preventDefault());
       const cases = [
         ['https blank', make('https://a.example/x?y=1', '_blank'), {}],
         ['http blank', make('http://b.example/', '_blank'), {}],
         ['mailto blank', make('mailto:shop@example.com', '_blank'), {}],
         ['tel ctrl', make('tel:+20100', ''), { ctrlKey: true }],
         ['https shift', make('https://c.example/', ''), { shiftKey: true }],
         ['https ctrl no target', make('https://d.example/', ''), { ctrlKey: true }],
         ['in shadow tree', make('https://e.example/', '_blank', shadow), {}],
         ['alt held', make('https://f.example/', '_blank'), { altKey: true }],
         ['meta held', make('https://g.example/', '_blank'), { metaKey: true }],
         ['middle button', make('https://h.example/', '_blank'), { button: 1 }],
         ['no target no key', make('https://i.example/', ''), {}],
         ['ftp blank', make('ftp://j.example/', '_blank'), {}],
         ['javascript blank', make('javascript:void(0)', '_blank'), {}],
         ['already cancelled', cancelled, {}],
       ];
       const out = [];
       for (const [name, el, opts] of cases) {
         const before = forwarded.length;
         el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0, ...opts }));
         out.push({ name, forwarded: forwarded.length > before ? forwarded[forwarded.length - 1] : null });
       }
       return out;`,
    );
    expect(Object.fromEntries(value.map((c) => [c.name, c.forwarded]))).toEqual({
      'https blank': 'https://a.example/x?y=1',
      'http blank': 'http://b.example/',
      'mailto blank': 'mailto:shop@example.com',
      'tel ctrl': 'tel:+20100',
      'https shift': 'https://c.example/',
      'https ctrl no target': 'https://d.example/',
      'in shadow tree': 'https://e.example/',
      'alt held': null,
      'meta held': null,
      'middle button': null,
      'no target no key': null,
      'ftp blank': null,
      'javascript blank': null,
      'already cancelled': null,
    });
  });

  test('window.open: a blank window takes a print document; web addresses never load in the program', async () => {
    const { run, value } = await probe<Record<string, unknown>>(
      {},
      `const w = window.open('', '_blank');
       w.document.write('<!doctype html><title>voucher</title><p id="v">سند قبض</p>');
       w.document.close();
       const text = w.document.getElementById('v').textContent;
       const fromPopup = await (await w.fetch('pos://localhost/ipc', { method: 'POST', body: JSON.stringify({ cmd: 'plugin:app|version' }) })).json();
       const external = window.open('https://wa.me/201000000000?text=x', '_blank');
       return { opened: !!w, text, canPrint: typeof w.print === 'function', fromPopup, external: external === null, here: location.href };`,
    );
    expect(value).toMatchObject({ opened: true, text: 'سند قبض', canPrint: true, external: true, here: 'pos://localhost/' });
    // Calls from any view but the window's own are refused.
    expect(value.fromPopup).toMatchObject({ ok: false });
    const popups = await windowsOf(run.child.pid!, 'voucher');
    expect(popups).toHaveLength(1);
    const main = await windowsOf(run.child.pid!, TITLE);
    expect(main).toHaveLength(1);
  });
});

describe('the window with the host services', () => {
  test('links and web addresses reach the link opener; the save dialog answers; exit ends with its code', async () => {
    const home = mkdtempSync(path.join(tmpdir(), 'pos-window-'));
    tempDirs.push(home);
    const openLog = path.join(home, 'opened.txt');
    const savePath = path.join(home, 'export.csv');
    const run = start({ POS_TEST_OPEN_LOG: openLog, POS_TEST_SAVE_PATH: savePath, POS_TEST_PROBE: `
       const call = async (cmd, args) => (await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json();
       const a = document.createElement('a');
       a.href = 'https://shop.example/a?b=1'; a.target = '_blank'; a.textContent = 'x';
       document.body.appendChild(a);
       a.click();
       const popup = window.open('https://wa.me/201000000000?text=%D8%B3', '_blank');
       const saved = await call('plugin:dialog|save', { defaultPath: 'export.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
       const written = await call('plugin:fs|write_text_file', { path: saved.value, contents: 'a,b' });
       const other = await call('plugin:fs|write_text_file', { path: saved.value + '.other', contents: 'x' });
       setTimeout(() => call('plugin:process|exit', { code: 3 }), 300);
       return { popup, saved, written, other: other.ok, here: location.href };` }, home);
    const value = JSON.parse(await run.line('POS_TEST_PROBE'));
    expect(value).toMatchObject({
      popup: null,
      saved: { ok: true, value: savePath },
      written: { ok: true },
      other: false,
      here: 'pos://localhost/',
    });
    expect(await run.exit).toBe(3);
    expect(readFileSync(savePath, 'utf8')).toBe('a,b');
    expect(readFileSync(openLog, 'utf8').trim().split('\n').sort()).toEqual(
      ['https://shop.example/a?b=1', 'https://wa.me/201000000000?text=%D8%B3'].sort(),
    );
  });
  test('host events reach the page through the bridge (update download progress)', async () => {
    const cloud = await startCloud();
    try {
      const home = mkdtempSync(path.join(tmpdir(), 'pos-window-'));
      tempDirs.push(home);
      const pkg = randomBytes(3000);
      // A well-formed key that signed nothing here: the download runs, then the package is refused.
      const keyFile = `untrusted comment: test key\n${Buffer.concat([Buffer.from('Ed'), randomBytes(40)]).toString('base64')}\n`;
      cloud.route('GET', '/api/update/*', () => ({
        json: {
          version: '1.4.0',
          notes: 'x',
          pub_date: '2025-03-05T10:00:00Z',
          platforms: { 'linux-x86_64': { url: `${cloud.url}/downloads/pkg`, signature: 'bm90IGEgc2lnbmF0dXJl' } },
        },
      }));
      cloud.route('GET', '/downloads/pkg', () => ({
        body: pkg,
        headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': String(pkg.length) },
      }));
      const { value } = await probe<{ events: Array<{ event: string; payload: any }>; result: any }>(
        {
          POS_TEST_UPDATE_ENDPOINT: `${cloud.url}/api/update/{{target}}/{{arch}}/{{current_version}}`,
          POS_TEST_UPDATE_PUBKEY: Buffer.from(keyFile).toString('base64'),
          POS_TEST_UPDATE_TARGET: path.join(home, 'program'),
        },
        `const events = [];
         window.__posEmit = (event, payload) => events.push({ event, payload });
         const call = async (cmd, args) => (await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json();
         const update = await call('plugin:updater|check');
         const result = await call('plugin:updater|download_and_install', { rid: update.value.rid });
         for (let i = 0; i < 400 && !events.some((e) => e.payload.event === 'Finished'); i++) await new Promise((r) => setTimeout(r, 25));
         return { events, result };`,
        home,
      );
      expect(value.result).toMatchObject({ ok: false });
      expect(value.result.error).toMatch(/^Update refused: /);
      const progress = value.events.filter((e) => e.event === 'updater://progress').map((e) => e.payload);
      expect(progress[0]).toEqual({ event: 'Started', data: { contentLength: pkg.length } });
      expect(progress.filter((p) => p.event === 'Progress').reduce((n, p) => n + p.data.chunkLength, 0)).toBe(pkg.length);
      expect(progress.at(-1)).toEqual({ event: 'Finished' });
      expect(existsSync(path.join(home, 'program'))).toBe(false);
    } finally {
      await cloud.close();
    }
  });

  test('hostile IPC bodies get a clear error and the window goes on answering', async () => {
    const { run, value } = await probe<Record<string, { ok: boolean; error?: string; value?: unknown }>>(
      {},
      `const post = async (body) => (await fetch('/ipc', { method: 'POST', body })).json();
       const call = (cmd, args) => post(JSON.stringify({ cmd, args }));
       const db = 'sqlite:pos.db';
       await call('plugin:sql|load', { db });
       return {
         deep: await post('{"cmd":"plugin:app|version","args":' + '['.repeat(75000) + ']'.repeat(75000) + '}'),
         notUtf8: await call('plugin:sql|select', { db, query: "SELECT json_extract('{}', CAST(x'24ff' AS TEXT))", values: [] }),
         after: await call('plugin:sql|execute', { db, query: "INSERT INTO settings (key, value) VALUES ('still', 'here')", values: [] }),
       };`,
    );
    expect(value.deep).toEqual({ ok: false, error: 'Invalid IPC request: the JSON nests deeper than 512 levels' });
    expect(value.notUtf8).toEqual({ ok: false, error: "JSON path error near '\uFFFD'" });
    expect(value.after).toMatchObject({ ok: true, value: { rowsAffected: 1 } });
    expect(run.child.exitCode).toBeNull();
  });

  test('restart starts the program again in place: the window comes back and the page runs again', async () => {
    const run = start({ POS_TEST_PROBE: `
       const call = async (cmd, args) => (await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json();
       const db = 'sqlite:pos.db';
       await call('plugin:sql|load', { db });
       const rows = (await call('plugin:sql|select', { db, query: "SELECT value FROM settings WHERE key = 'window_test_runs'", values: [] })).value;
       const runs = rows.length ? Number(rows[0].value) + 1 : 1;
       await call('plugin:sql|execute', { db, query: "INSERT OR REPLACE INTO settings (key, value) VALUES ('window_test_runs', $1)", values: [String(runs)] });
       if (runs === 1) await call('plugin:process|restart');
       return runs;` });
    const pid = run.child.pid!;
    const probes = () => run.stdout.filter((l) => l.startsWith('POS_TEST_PROBE ')).map((l) => JSON.parse(l.slice(15)) as number);
    for (let i = 0; i < 600 && !probes().includes(2); i++) await new Promise((r) => setTimeout(r, 100));
    // The page that asked for the restart may be gone before its own answer is printed; the
    // second run counting 2 shows that the first one ran and the page was loaded again.
    expect(probes().filter((n) => n !== 1)).toEqual([2]);
    // Same process (replaced in place), one window again.
    expect(await windowsOf(pid, TITLE)).toHaveLength(1);
    expect(run.child.exitCode).toBeNull();
  });

  test('a voucher printed from the vouchers screen opens its sheet in a window of the asked size', async () => {
    const home = await installedHome((serve) =>
      exec(serve, "INSERT INTO vouchers (voucher_number, type, amount, description) VALUES ('VCH-9', 'receipt', 80, 'سداد')"),
    );
    const run = start({ POS_TEST_PROBE: `
       const pause = (ms) => new Promise((r) => setTimeout(r, ms));
       const until = async (what, f) => {
         for (let i = 0; i < 900; i++) { const v = f(); if (v) return v; await pause(50); }
         throw new Error('no ' + what);
       };
       try {
         await until('sign-in', () => document.querySelector('.pin-login'));
         await pause(300);
         // One key per render, as a person types.
         for (const key of '1111') { window.dispatchEvent(new KeyboardEvent('keydown', { key })); await pause(100); }
         (await until('sidebar', () => document.querySelector('[data-tour-id="nav-vouchers"]'))).click();
         (await until('voucher row', () => document.querySelector('[data-testid="voucher-print"]'))).click();
         return true;
       } catch (e) {
         return String(e);
       }` }, home);
    expect(JSON.parse(await run.line('POS_TEST_PROBE'))).toBe(true);
    const [sheet] = await windowsOf(run.child.pid!, 'سند قبض #VCH-9');
    expect(await geometry(sheet)).toMatchObject({ width: 400, height: 600 });
    expect(await windowsOf(run.child.pid!, TITLE)).toHaveLength(1);
  });
});

describe('the window on the shop\'s screen', () => {
  // Signs in from the page, then reports each step on stdout (an alert, printed in test builds).
  const signInAndReport = `
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (what, f) => {
      for (let i = 0; i < 1200; i++) { const v = f(); if (v) return v; await pause(50); }
      throw new Error('no ' + what);
    };
    await until('sign-in', () => document.querySelector('.pin-login'));
    await pause(300);
    for (const key of '1111') { window.dispatchEvent(new KeyboardEvent('keydown', { key })); await pause(100); }
    await until('shell', () => document.querySelector('.app-shell'));`;

  /** Resolves once the page has reported `message` through an alert. */
  async function reported(run: Running, message: string): Promise<void> {
    const said = () => run.stdout.some((l) => l.startsWith('POS_TEST_DIALOG ') && JSON.parse(l.slice(16)).message === message);
    for (let i = 0; i < 1200 && !said(); i++) await new Promise((r) => setTimeout(r, 50));
    if (!said()) throw new Error(`the page did not report "${message}"; stdout: ${run.stdout.join('\n')}; stderr: ${run.stderr}`);
  }

  test('on a 1366×768 screen it opens inside the screen, its sidebar foot (sign-out, theme) in view', async () => {
    // A display of its own, the size of a small shop's monitor; -displayfd picks a free number.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1366x768x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    try {
      const display = await new Promise<string>((resolve, reject) => {
        let out = '';
        (xvfb.stdio[3] as NodeJS.ReadableStream).on('data', (d: Buffer) => {
          out += d.toString();
          if (out.includes('\n')) resolve(`:${out.trim()}`);
        });
        xvfb.once('exit', () => reject(new Error('Xvfb did not start')));
      });
      const home = await installedHome();
      const run = start({ DISPLAY: display, POS_TEST_CONFIRM: 'yes', POS_TEST_PROBE: `${signInAndReport}
        alert('signed in');
        const foot = document.querySelector('.app-sidebar').getBoundingClientRect();
        return { innerHeight, innerWidth, footBottom: foot.bottom };` }, home);
      const page = JSON.parse(await run.line('POS_TEST_PROBE')) as { innerHeight: number; innerWidth: number; footBottom: number };
      const onDisplay = (...args: string[]) => execFileSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
      const id = onDisplay('search', '--onlyvisible', '--pid', String(run.child.pid)).split('\n').filter(Boolean)[0];
      const out = onDisplay('getwindowgeometry', id);
      const [x, y] = out.match(/Position: (-?\d+),(-?\d+)/)!.slice(1).map(Number);
      const [width, height] = out.match(/Geometry: (\d+)x(\d+)/)!.slice(1).map(Number);
      expect(x).toBeGreaterThanOrEqual(0);
      expect(y).toBeGreaterThanOrEqual(0);
      expect(x + width, 'right edge').toBeLessThanOrEqual(1366);
      expect(y + height, 'bottom edge').toBeLessThanOrEqual(768);
      // The page fills the window, and the sidebar's foot (sign-out and theme) ends inside it.
      expect(page.innerHeight).toBe(height);
      expect(page.footBottom).toBeLessThanOrEqual(page.innerHeight);
    } finally {
      xvfb.kill();
    }
  });

  test('F8 opens the calculator and Escape closes it, pressed on the window', async () => {
    const home = await installedHome();
    const run = start({ POS_TEST_CONFIRM: 'yes', POS_TEST_PROBE: `${signInAndReport}
      alert('signed in');
      await until('calculator', () => document.querySelector('.calc-popover'));
      alert('calculator open');
      await until('calculator closed', () => !document.querySelector('.calc-popover'));
      return 'closed';` }, home);
    await reported(run, 'signed in');
    const [main] = await windowsOf(run.child.pid!, TITLE);
    await xdotool('windowfocus', '--sync', main);
    await xdotool('key', 'F8');
    await reported(run, 'calculator open');
    await xdotool('key', 'Escape');
    expect(JSON.parse(await run.line('POS_TEST_PROBE'))).toBe('closed');
  });

  test('a search answered while WebKit\'s network process is stalled is drawn without waiting for it', async () => {
    // React's scheduler must not depend on that process: with it stopped, typed keys still draw
    // the rows the host has answered.
    const home = await installedHome(async (serve) => {
      // "555" finds them all; only the last key ("5559") leaves one.
      const rows = Array.from({ length: 40 }, (_, i) => [`عميل ${i + 1}`, `05550${String(i).padStart(3, '0')}`, 1000 - i]);
      rows.push(['سامر', '0555987', 5]);
      for (const [name, phone, purchases] of rows)
        await exec(serve, 'INSERT INTO customers (name, phone, total_purchases) VALUES ($1, $2, $3)', [name, phone, purchases]);
    });
    const run = start({ POS_TEST_CONFIRM: 'yes', POS_TEST_PROBE: `${signInAndReport}
      document.querySelector('[data-tour-id="nav-customers"]').click();
      const names = () => [...document.querySelectorAll('[data-testid="customer-card"]')].map((c) => c.textContent);
      await until('the customers', () => names().length > 1);
      document.querySelector('[data-testid="customer-search"]').focus();
      alert('typing');
      // Keys come from the display while the network process is stopped; the rows must follow.
      for (let i = 0; i < 600; i++) {
        const shown = names();
        if (shown.length === 1 && shown[0].includes('سامر')) return { typed: document.querySelector('[data-testid="customer-search"]').value, shown: shown.length };
        await pause(50);
      }
      return { typed: document.querySelector('[data-testid="customer-search"]').value, shown: names().length };` }, home);
    await reported(run, 'typing');
    const network = helpersNamed(run.child.pid!, 'WebKitNetworkProcess');
    expect(network.length).toBeGreaterThan(0);
    network.forEach((pid) => process.kill(pid, 'SIGSTOP'));
    try {
      const [main] = await windowsOf(run.child.pid!, TITLE);
      await xdotool('windowfocus', '--sync', main);
      await xdotool('type', '--delay', '120', '5559');
      expect(JSON.parse(await run.line('POS_TEST_PROBE', 90_000))).toEqual({ typed: '5559', shown: 1 });
    } finally {
      network.forEach((pid) => process.kill(pid, 'SIGCONT'));
    }
  });
});

describe('start-up failures', () => {
  test('a failing context build ends with 101 after one line on stderr, before any window', async () => {
    const run = start({ POS_TEST_FAIL_STARTUP: 'context' });
    expect(await run.exit).toBe(101);
    const lines = run.stderr.trim().split('\n');
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/generated context panicked during its creation/);
    expect(run.stdout).toEqual([]);
  });

  test('no display: exit code 101 with the reason on stderr', async () => {
    const run = start({ DISPLAY: '', WAYLAND_DISPLAY: '' });
    expect(await run.exit).toBe(101);
    expect(run.stderr).toMatch(/start-up failed.*display/);
  });
});
