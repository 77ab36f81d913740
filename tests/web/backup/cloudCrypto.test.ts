import { afterAll, beforeAll, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { startCoreHost } from '../../support/coreHost';
import { setConfig } from '../../../web/core/config';
import { decryptBackup, encryptBackup, listCloudBackups, WRONG_PIN } from '../../../web/backup/cloudBackup';
import { startCloud } from '../../cloud/server.mjs';

let serve: PosServe;
beforeAll(async () => {
  serve = await startCoreHost();
  await setConfig('license_key', 'SHOP-KEY-1');
});
afterAll(async () => {
  await serve?.stop();
});

const DOCUMENT = '{\n  "version": "1.0",\n  "tables": {"products": [{"name_ar": "شاي"}]}\n}';

/** A copy in the older layout: IV | AES-GCM(SHA-256(key text)) with no header and no extra data. */
async function legacyBlob(text: string, keyText: string): Promise<Uint8Array<ArrayBuffer>> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(keyText));
  const key = await crypto.subtle.importKey('raw', digest, 'AES-GCM', false, ['encrypt']);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text)));
  const blob = new Uint8Array(12 + sealed.length);
  blob.set(iv);
  blob.set(sealed, 12);
  return blob;
}

test('a copy opens with its PIN; two copies of the same text differ', async () => {
  const a = await encryptBackup(DOCUMENT, '1234');
  const b = await encryptBackup(DOCUMENT, '1234');
  expect(Buffer.from(a).equals(Buffer.from(b))).toBe(false);
  expect(new TextDecoder().decode(a.slice(0, 5))).toBe('TPCB\u0001');
  expect(await decryptBackup(a, '1234')).toBe(DOCUMENT);
});

test.each([
  ['another PIN', async (blob: Uint8Array<ArrayBuffer>) => blob, '9999'],
  ['a changed header (work factor)', async (blob: Uint8Array<ArrayBuffer>) => {
    const c = blob.slice();
    c[8] ^= 1;
    return c;
  }, '1234'],
  ['a changed ciphertext byte', async (blob: Uint8Array<ArrayBuffer>) => {
    const c = blob.slice();
    c[c.length - 20] ^= 0x80;
    return c;
  }, '1234'],
  ['a truncated copy', async (blob: Uint8Array<ArrayBuffer>) => blob.slice(0, 20), '1234'],
  ['an absurd stored work factor', async (blob: Uint8Array<ArrayBuffer>) => {
    const c = blob.slice();
    new DataView(c.buffer).setUint32(5, 0xffffffff);
    return c;
  }, '1234'],
])('%s is refused with the wrong-PIN text', async (_name, change, pin) => {
  const blob = await change(await encryptBackup(DOCUMENT, '1234'));
  await expect(decryptBackup(blob, pin)).rejects.toThrow(WRONG_PIN);
});

test('a copy made under another account key does not open', async () => {
  const blob = await encryptBackup(DOCUMENT, '1234');
  await setConfig('license_key', 'OTHER-SHOP');
  try {
    await expect(decryptBackup(blob, '1234')).rejects.toThrow(WRONG_PIN);
  } finally {
    await setConfig('license_key', 'SHOP-KEY-1');
  }
});

test('a copy in the older layout still opens for restore', async () => {
  const blob = await legacyBlob(DOCUMENT, 'SHOP-KEY-1' + '4321' + 'talvorin-backup-key');
  expect(await decryptBackup(blob, '4321')).toBe(DOCUMENT);
  await expect(decryptBackup(blob, '1234')).rejects.toThrow(WRONG_PIN);
});

test('the cloud list is asked for only with an account key, with the device token beside it', async () => {
  const cloud = await startCloud();
  try {
    cloud.route('GET', '/api/backup', () => ({ json: { backups: [{ id: 'b1' }], quota: null } }));
    await setConfig('api_url', cloud.url);
    await setConfig('device_token', 'tok-3');
    await setConfig('license_key', '');
    expect(await listCloudBackups()).toEqual({ backups: [], quota: null });
    await setConfig('license_key', 'SHOP-KEY-1');
    expect((await listCloudBackups()).backups).toEqual([{ id: 'b1' }]);
    const asked = cloud.requests.filter((r: { path: string }) => r.path === '/api/backup');
    expect(asked).toHaveLength(1);
    expect(asked[0].headers.authorization).toBe('Bearer tok-3');
  } finally {
    await cloud.close();
  }
});
