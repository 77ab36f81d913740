// The backup document: every table of pos.db in one JSON file. The host writes and reads the
// document itself, a table at a time, to and from a file; the page asks for the work, hears its
// progress and shows the result. A restore puts the tables back in one transaction, so a refused
// or failing document changes nothing, and keeps this installation's own settings.
import { getDb } from '../core/db';
import { loadConfig, setConfig } from '../core/config';
import { eventsReady, hostFetch, hostUrl, invoke, listen } from '../core/ipc';
import { saveFileDialog, type DialogFilter } from '../core/host';

export const REFUSE_NOT_JSON = 'الملف تالف — صيغة JSON غير صالحة';
export const REFUSE_NOT_DOCUMENT = 'ملف النسخة الاحتياطية غير صالح';
export const REFUSE_NO_VERSION = 'النسخة الاحتياطية لا تحتوي على رقم إصدار';
export const REFUSE_NO_TABLES = 'النسخة الاحتياطية لا تحتوي على بيانات جداول صالحة';

export interface BackupInfo {
  filename: string;
  date: string;
  size: string;
  tables: number;
  path?: string;
}

export interface RestoreResult {
  tablesRestored: number;
  recordsRestored: number;
}

/** "1023 B", "1.5 KB", "2.0 MB". */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** "pos_backup_2025-03-05_21-04-09.json" for the document's UTC date. */
export function backupFileName(isoDate: string): string {
  return `pos_backup_${isoDate.slice(0, 10)}_${isoDate.slice(11, 19).replace(/:/g, '-')}.json`;
}

const FILTERS: DialogFilter[] = [
  { name: 'نسخة احتياطية (JSON)', extensions: ['json'] },
  { name: 'كل الملفات', extensions: ['*'] },
];

/** What the host tells of one piece of backup work while it runs. */
interface ProgressEvent {
  id: string;
  stage: 'write' | 'check' | 'replace';
  done: number;
  total: number;
}

/** The end of a document download, as the host tells it. */
interface DownloadEnd {
  id: string;
  ok: boolean;
  error?: string;
  date?: string;
  bytes?: number;
  tables?: number;
}

const newWorkId = () => crypto.randomUUID();

/** Runs `work` under a fresh id, handing the host's progress events of that id to `onEvent`. */
async function withProgress<T>(onEvent: ((e: ProgressEvent) => void) | undefined, work: (id: string) => Promise<T>): Promise<T> {
  const id = newWorkId();
  const stop = onEvent
    ? listen('backup://progress', (payload) => {
        const e = payload as ProgressEvent;
        if (e?.id === id) onEvent(e);
      })
    : null;
  try {
    return await work(id);
  } finally {
    stop?.();
  }
}

const documentPath = (date: string, id: string) => `/backup/document?date=${encodeURIComponent(date)}&id=${encodeURIComponent(id)}`;

/** An error answer of one of the host's backup paths, as its text. */
async function failureOf(response: Response): Promise<Error> {
  try {
    const answer = (await response.json()) as { error?: unknown };
    if (typeof answer.error === 'string') return new Error(answer.error);
  } catch {
    /* not JSON */
  }
  return new Error(`HTTP ${response.status}`);
}

/** The document as a blob of its UTF-8 bytes, with its info. */
export interface BackupDocument {
  content: Blob;
  info: BackupInfo;
}

/** Builds the document (dated when the build starts) into the page, for an encrypted upload. */
export async function buildBackupDocument(onProgress?: (done: number, total: number) => void): Promise<BackupDocument> {
  await getDb();
  const date = new Date().toISOString();
  return withProgress(
    onProgress && ((e) => onProgress(e.done, e.total)),
    async (id) => {
      const response = await hostFetch(documentPath(date, id));
      if (!response.ok) throw await failureOf(response);
      const content = await response.blob();
      const tables = Number(response.headers.get('X-Backup-Tables') ?? 0);
      return { content, info: { filename: backupFileName(date), date, size: formatFileSize(content.size), tables } };
    },
  );
}

/** Builds the document as one text (a small shop's). */
export async function buildBackupJson(): Promise<{ json: string; info: BackupInfo }> {
  const { content, info } = await buildBackupDocument();
  return { json: await content.text(), info };
}

/**
 * Hands the document to the web view as a download under its file name; resolves once the host has
 * handed it over whole.
 */
async function downloadDocument(date: string, onProgress?: (done: number, total: number) => void): Promise<BackupInfo> {
  return withProgress(
    onProgress && ((e) => onProgress(e.done, e.total)),
    async (id) => {
      // The end is told as an event: the channel must be open before the host can tell it.
      await eventsReady();
      const ended = new Promise<DownloadEnd>((resolve) => {
        const stop = listen('backup://done', (payload) => {
          const e = payload as DownloadEnd;
          if (e?.id !== id) return;
          stop();
          resolve(e);
        });
      });
      const link = document.createElement('a');
      link.href = hostUrl(documentPath(date, id));
      link.download = backupFileName(date);
      link.style.display = 'none';
      document.body.appendChild(link);
      link.click();
      link.remove();
      const end = await ended;
      if (!end.ok) throw new Error(end.error || 'the download failed');
      return { filename: backupFileName(date), date, size: formatFileSize(end.bytes ?? 0), tables: end.tables ?? 0 };
    },
  );
}

/**
 * Saves the document where the user chooses; the host writes it into the file. A host without a
 * save dialog (a browser's) hands it to the web view as a download instead. Null when the user
 * closed the dialog without a path: nothing was written.
 */
export async function exportBackupFile(onProgress?: (done: number, total: number) => void): Promise<BackupInfo | null> {
  await getDb();
  const date = new Date().toISOString();
  // undefined: this host has no save dialog.
  let path: string | null | undefined;
  try {
    path = await saveFileDialog({ title: 'حفظ نسخة احتياطية', defaultPath: backupFileName(date), filters: FILTERS });
  } catch {
    path = undefined;
  }
  if (path === null) return null;
  const info = path === undefined ? await downloadDocument(date, onProgress) : await writeChosenFile(path, date, onProgress);
  await setConfig('last_backup', info.date);
  return info;
}

/**
 * Has the host write the document into the chosen file. A file that cannot be written fails the
 * backup: the window's web view keeps no download of its own, so none would be made in its place.
 */
async function writeChosenFile(path: string, date: string, onProgress?: (done: number, total: number) => void): Promise<BackupInfo> {
  const written = await withProgress(
    onProgress && ((e) => onProgress(e.done, e.total)),
    (id) => invoke<{ date: string; bytes: number; tables: number; path: string }>('plugin:backup|export', { path, date, id }),
  ).catch((e: unknown) => {
    throw e instanceof Error ? e : new Error(String(e));
  });
  return { filename: backupFileName(written.date), date: written.date, size: formatFileSize(written.bytes), tables: written.tables, path: written.path };
}

/** How far a restore has come, from 0 to 1: the check of the file, then the rows put back. */
const restoreFraction = (e: ProgressEvent) => {
  const part = e.total > 0 ? e.done / e.total : 1;
  return e.stage === 'check' ? 0.2 * part : 0.2 + 0.8 * part;
};

/** The restore's counts, after which the settings cache is read again from the restored table. */
async function restored(result: RestoreResult): Promise<RestoreResult> {
  await loadConfig();
  return result;
}

/**
 * Restores a chosen file (or a decrypted cloud copy handed over as one): the host takes it as it
 * is sent and puts its tables back. Raises the refusal's text when the document is refused.
 */
export async function restoreBackupFile(file: Blob, onProgress?: (fraction: number) => void): Promise<RestoreResult> {
  await getDb();
  return withProgress(
    onProgress && ((e) => onProgress(restoreFraction(e))),
    async (id) => {
      const response = await hostFetch(`/backup/restore?id=${encodeURIComponent(id)}`, { method: 'POST', body: file });
      let answer: { ok?: boolean; value?: RestoreResult; error?: unknown };
      try {
        answer = (await response.json()) as typeof answer;
      } catch {
        throw new Error(`HTTP ${response.status}`);
      }
      if (!answer.ok || !answer.value) throw new Error(typeof answer.error === 'string' ? answer.error : `HTTP ${response.status}`);
      return restored(answer.value);
    },
  );
}

/** Restores a document given as text. */
export function restoreBackupText(text: string): Promise<RestoreResult> {
  return restoreBackupFile(new Blob([text]));
}

/**
 * Asks for the file to restore in the host's open dialog: its path, or null when the dialog was
 * closed. Raises when the host has no such dialog (pos-serve): the page's file chooser serves then.
 */
export function chooseBackupFile(): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', { title: 'استعادة من نسخة', filters: FILTERS });
}

/** Restores the file chosen in the host's open dialog; the host reads it from where it is. */
export async function restoreBackupPath(path: string, onProgress?: (fraction: number) => void): Promise<RestoreResult> {
  await getDb();
  const result = await withProgress(
    onProgress && ((e) => onProgress(restoreFraction(e))),
    (id) => invoke<RestoreResult>('plugin:backup|restore', { path, id }),
  ).catch((e: unknown) => {
    throw e instanceof Error ? e : new Error(String(e));
  });
  return restored(result);
}

let running: Promise<unknown> = Promise.resolve();

/**
 * Runs backup work one piece at a time: a restore never interleaves with another restore, an
 * export or an upload, so none of them reads tables part-way through a replace.
 */
export function runExclusive<T>(work: () => Promise<T>): Promise<T> {
  const next = running.then(work, work);
  running = next.catch(() => undefined);
  return next;
}
