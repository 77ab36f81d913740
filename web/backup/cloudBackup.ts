// Encrypted copies of the backup document on the cloud service. The document is encrypted on the
// device with a key derived from the account key and a PIN the user types, before it leaves.
import { CONFIG_DEFAULTS, getApiUrl, getConfigSync } from '../core/config';
import { deviceTokenHeader } from '../core/cloudAuth';
import { buildBackupDocument, restoreBackupFile, type RestoreResult } from './backupFile';

/**
 * Blob layout written by this program:
 *   magic "TPCB" | version 1 (1 byte) | PBKDF2 iterations (4 bytes, big-endian) | salt (16) | IV (12) |
 *   AES-256-GCM ciphertext with its 16-byte tag.
 * The header (everything before the ciphertext) is the additional authenticated data.
 * Older copies (no header: IV (12) | ciphertext with tag, key = SHA-256 of the key text) are still
 * read for restore.
 */
const MAGIC = [0x54, 0x50, 0x43, 0x42]; // "TPCB"
const FORMAT_VERSION = 1;
const SALT_BYTES = 16;
const IV_BYTES = 12;
const HEADER_BYTES = MAGIC.length + 1 + 4 + SALT_BYTES + IV_BYTES;
export const PBKDF2_ITERATIONS = 600_000;
/** A stored work factor outside this range is refused rather than run. */
const MIN_ITERATIONS = 100_000;
const MAX_ITERATIONS = 10_000_000;

const DEFAULT_BACKUP_KEY_TEXT = CONFIG_DEFAULTS.backup_key_text;

export const WRONG_PIN = 'كلمة السر غير صحيحة — فشل فك التشفير';
export const UPLOAD_FAILED = 'فشل الرفع';
export const DOWNLOAD_FAILED = 'فشل التحميل';
/** A copy larger than the service takes: both sizes, and what the shop can do. */
export const tooLargeForService = (sizeMB: string, maxMB: string) =>
  `النسخة الاحتياطية (${sizeMB} MB) أكبر من الحد الذي تقبله الخدمة السحابية (${maxMB} MB). ` +
  'اطلب من مزوّد الخدمة رفع الحد، أو احفظ نسخة محلية بزر «نسخة احتياطية» بدلاً منها.';

export interface CloudBackupEntry {
  id: string | number;
  label: string;
  created_at: string;
  file_size: number;
  records_count?: number | null;
}

export interface CloudBackupQuota {
  used: number;
  max: number;
  maxSizeMB?: number;
  retentionDays?: number;
}

export interface CloudBackupList {
  backups: CloudBackupEntry[];
  quota: CloudBackupQuota | null;
}

export type CloudBackupResult =
  | ({ success: true; backupId?: string | number } & Partial<RestoreResult>)
  | { success: false; error: string };

const encoder = new TextEncoder();

function keyText(pin: string): Uint8Array<ArrayBuffer> {
  const pepper = getConfigSync('backup_key_text', DEFAULT_BACKUP_KEY_TEXT) || DEFAULT_BACKUP_KEY_TEXT;
  return encoder.encode(getConfigSync('license_key', '') + pin + pepper);
}

async function deriveKey(pin: string, salt: Uint8Array<ArrayBuffer>, iterations: number): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey('raw', keyText(pin), 'PBKDF2', false, ['deriveKey']);
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

async function legacyKey(pin: string): Promise<CryptoKey> {
  const digest = await crypto.subtle.digest('SHA-256', keyText(pin));
  return crypto.subtle.importKey('raw', digest, 'AES-GCM', false, ['decrypt']);
}

/** Encrypts the document (its text or UTF-8 bytes) for an upload: the whole blob, header included. */
export async function encryptBackup(
  document: string | Uint8Array<ArrayBuffer>,
  pin: string,
  iterations = PBKDF2_ITERATIONS,
): Promise<Uint8Array<ArrayBuffer>> {
  const salt = crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const header = new Uint8Array(HEADER_BYTES);
  header.set(MAGIC, 0);
  header[4] = FORMAT_VERSION;
  new DataView(header.buffer).setUint32(5, iterations);
  header.set(salt, 9);
  header.set(iv, 9 + SALT_BYTES);
  const key = await deriveKey(pin, salt, iterations);
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: header }, key, typeof document === 'string' ? encoder.encode(document) : document),
  );
  const blob = new Uint8Array(HEADER_BYTES + sealed.length);
  blob.set(header, 0);
  blob.set(sealed, HEADER_BYTES);
  return blob;
}

function hasHeader(blob: Uint8Array): boolean {
  return blob.length > HEADER_BYTES + 16 && MAGIC.every((b, i) => blob[i] === b) && blob[4] === FORMAT_VERSION;
}

/** Decrypts a downloaded blob (either layout) to the document text; throws WRONG_PIN when it cannot be opened. */
export async function decryptBackup(blob: Uint8Array<ArrayBuffer>, pin: string): Promise<string> {
  return new TextDecoder('utf-8', { fatal: true }).decode(await decryptBackupBytes(blob, pin));
}

/** Decrypts a downloaded blob (either layout) to the document's UTF-8 bytes; throws WRONG_PIN when it cannot be opened. */
async function decryptBackupBytes(blob: Uint8Array<ArrayBuffer>, pin: string): Promise<ArrayBuffer> {
  if (hasHeader(blob)) {
    const iterations = new DataView(blob.buffer, blob.byteOffset).getUint32(5);
    if (iterations >= MIN_ITERATIONS && iterations <= MAX_ITERATIONS) {
      try {
        const key = await deriveKey(pin, blob.slice(9, 9 + SALT_BYTES), iterations);
        const plain = await crypto.subtle.decrypt(
          { name: 'AES-GCM', iv: blob.slice(9 + SALT_BYTES, HEADER_BYTES), additionalData: blob.slice(0, HEADER_BYTES) },
          key,
          blob.slice(HEADER_BYTES),
        );
        return plain;
      } catch {
        // An older copy whose random vector happens to look like a header is tried below.
      }
    }
  }
  if (blob.length < IV_BYTES + 16) throw new Error(WRONG_PIN);
  try {
    return await crypto.subtle.decrypt({ name: 'AES-GCM', iv: blob.slice(0, IV_BYTES) }, await legacyKey(pin), blob.slice(IV_BYTES));
  } catch {
    throw new Error(WRONG_PIN);
  }
}

const baseUrl = () => getApiUrl().replace(/\/+$/, '');
const entryPath = (id: string | number) => `${baseUrl()}/api/backup/${encodeURIComponent(String(id))}`;
const keyQuery = () => `licenseKey=${encodeURIComponent(getConfigSync('license_key', ''))}`;
const present = (v: unknown) => !(v === undefined || v === null || v === false || v === 0 || v === '');
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Builds, encrypts and uploads the document; never throws. */
export async function uploadCloudBackup(pin: string, label: string): Promise<CloudBackupResult> {
  try {
    const { content, info } = await buildBackupDocument();
    const blob = await encryptBackup(new Uint8Array(await content.arrayBuffer()), pin);
    const response = await fetch(`${baseUrl()}/api/backup/upload`, {
      method: 'POST',
      headers: {
        ...deviceTokenHeader(),
        'Content-Type': 'application/octet-stream',
        'X-License-Key': getConfigSync('license_key', ''),
        // Header values are bytes: the label travels percent-encoded and the service decodes it.
        'X-Backup-Label': encodeURIComponent(label),
        'X-Backup-Tables': String(info.tables),
        'X-Backup-Encryption': 'aes-256-gcm',
      },
      body: blob,
    });
    const answer = (await response.json()) as { id?: string | number; error?: string; maxSizeMB?: number };
    if (present(answer.id)) return { success: true, backupId: answer.id };
    // Too large for the service: said in the shop's words, with the figures and what to do.
    if (response.status === 413) {
      const size = (Math.ceil((blob.length / (1024 * 1024)) * 10) / 10).toString();
      return { success: false, error: tooLargeForService(size, typeof answer.maxSizeMB === 'number' ? String(answer.maxSizeMB) : '?') };
    }
    return { success: false, error: answer.error || UPLOAD_FAILED };
  } catch (e) {
    return { success: false, error: messageOf(e) };
  }
}

/** The shop's copies and its quota; an empty list when the service cannot be read, or without an account key (nothing is asked then). */
export async function listCloudBackups(): Promise<CloudBackupList> {
  if (getConfigSync('license_key', '') === '') return { backups: [], quota: null };
  try {
    const response = await fetch(`${baseUrl()}/api/backup?${keyQuery()}`, { headers: deviceTokenHeader() });
    const answer = (await response.json()) as { backups?: CloudBackupEntry[]; quota?: CloudBackupQuota };
    return { backups: Array.isArray(answer.backups) ? answer.backups : [], quota: answer.quota ?? null };
  } catch {
    return { backups: [], quota: null };
  }
}

/** Downloads, decrypts and restores one copy; never throws. */
export async function restoreCloudBackup(id: string | number, pin: string): Promise<CloudBackupResult> {
  try {
    const response = await fetch(`${entryPath(id)}?${keyQuery()}`, { headers: deviceTokenHeader() });
    if (!response.ok) {
      const answer = (await response.json()) as { error?: string };
      return { success: false, error: answer.error || DOWNLOAD_FAILED };
    }
    const blob = new Uint8Array(await response.arrayBuffer());
    let plain: ArrayBuffer;
    try {
      plain = await decryptBackupBytes(blob, pin);
    } catch {
      return { success: false, error: WRONG_PIN };
    }
    const result = await restoreBackupFile(new Blob([plain]));
    return { success: true, ...result };
  } catch (e) {
    return { success: false, error: messageOf(e) };
  }
}

/** Deletes one copy; true when the service accepted. */
export async function deleteCloudBackup(id: string | number): Promise<boolean> {
  try {
    const response = await fetch(entryPath(id), {
      method: 'DELETE',
      headers: { ...deviceTokenHeader(), 'Content-Type': 'application/json' },
      body: JSON.stringify({ licenseKey: getConfigSync('license_key', '') }),
    });
    return response.ok;
  } catch {
    return false;
  }
}
