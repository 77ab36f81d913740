// The interface served by pos-serve in real Chromium: policy header, IPC round trip and its guards.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { request } from 'node:http';
import { startPosServe, type PosServe } from '../support/posServe';
import { launchBrowser } from '../support/browser';

let serve: PosServe;
let browser: Browser;

beforeAll(async () => {
  serve = await startPosServe();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await serve?.stop();
});

describe('pos-serve', () => {
  test('serves the page with the content-security policy and answers IPC from it', async () => {
    const page = await browser.newPage();
    const response = await page.goto(serve.url);
    expect(page.url()).toBe(`${serve.origin}/`);
    const csp = response!.headers()['content-security-policy'];
    expect(csp).toContain("script-src 'self' 'sha256-");
    expect(csp).toContain('connect-src');
    expect(csp).toContain('http://localhost:*');
    const version = await page.evaluate(async () => {
      const r = await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd: 'plugin:app|version' }) });
      return r.json();
    });
    expect(version).toEqual({ ok: true, value: '1.3.0' });
    await page.close();
  });

  test('unknown paths serve index.html', async () => {
    const r = await fetch(`${serve.origin}/no/such/file`);
    expect(r.status).toBe(200);
    expect(await r.text()).toContain('<div id="root">');
  });

  test('refuses calls without the token, from foreign origins, or to unlisted operations', async () => {
    const body = JSON.stringify({ cmd: 'plugin:app|version' });
    const noToken = await fetch(`${serve.origin}/ipc`, { method: 'POST', body });
    expect(noToken.status).toBe(403);
    const foreign = await fetch(`${serve.origin}/ipc`, {
      method: 'POST',
      body,
      headers: { 'X-POS-Token': serve.token, Origin: 'http://evil.example' },
    });
    expect(foreign.status).toBe(403);
    const badHostStatus = await new Promise<number>((resolve, reject) => {
      const req = request(
        { host: '127.0.0.1', port: serve.port, path: '/ipc', method: 'POST',
          headers: { 'X-POS-Token': serve.token, Host: 'evil.example' } },
        (res) => resolve(res.statusCode ?? 0),
      );
      req.on('error', reject);
      req.end(body);
    });
    expect(badHostStatus).toBe(421);
    await expect(serve.invoke('plugin:fs|remove', { path: '/tmp/x' })).rejects.toMatch(/not allowed/);
    await expect(serve.invoke('plugin:app|version')).resolves.toBe('1.3.0');
  });
});
