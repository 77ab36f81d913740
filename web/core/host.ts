// Typed wrappers over the host's services and commands: dialogs, files, links, version,
// restart and exit, updates, printers, raw printing, the cash drawer and the database reset.
// Every function rejects with the host's error text.
import { invoke, listen } from './ipc';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** Shows the save dialog; resolves with the chosen path (now writable) or null when cancelled. */
export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { ...options });
}

/**
 * Writes a whole text file, or with `append` adds the text to its end; only a path just chosen in
 * the save dialog is accepted.
 */
export async function writeTextFile(path: string, contents: string, options: { append?: boolean } = {}): Promise<void> {
  await invoke<null>('plugin:fs|write_text_file', options.append ? { path, contents, append: true } : { path, contents });
}

export type MessageKind = 'info' | 'warning' | 'error';

/** Shows a native message box. */
export async function showMessage(message: string, options: { title?: string; kind?: MessageKind } = {}): Promise<void> {
  await invoke<boolean>('plugin:dialog|message', { message, ...options });
}

/** Opens a mailto:, tel:, http:// or https:// address with the system's handler. */
export async function openUrl(url: string): Promise<void> {
  await invoke<null>('plugin:opener|open_url', { url });
}

/** The program's version as the host reports it ("1.3.0"). */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** The platform of this build as the update feed names it: target "linux" and arch "x86_64". */
export interface HostPlatform {
  target: string;
  arch: string;
}

export function getPlatform(): Promise<HostPlatform> {
  return invoke<HostPlatform>('plugin:app|platform');
}

/** Restarts the program: a new process of the same executable (after an update, the new one). */
export async function restartApp(): Promise<void> {
  await invoke<null>('plugin:process|restart');
}

/** Ends the program with the given exit code. */
export async function exitApp(code = 0): Promise<void> {
  await invoke<null>('plugin:process|exit', { code });
}

export interface UpdateInfo {
  /** Handle of the pending update inside the host. */
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export type UpdateProgressEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: undefined };

export const UPDATE_PROGRESS_EVENT = 'updater://progress';

/** Asks the configured update feed; null when no newer version is published. */
export function checkUpdate(): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>('plugin:updater|check');
}

/**
 * Downloads the update, checks its signature and installs it; `onEvent` receives the
 * Started/Progress/Finished events of the download. Rejects when the package is refused.
 */
export async function downloadAndInstallUpdate(
  update: UpdateInfo,
  onEvent?: (e: UpdateProgressEvent) => void,
): Promise<void> {
  const stop = onEvent ? listen(UPDATE_PROGRESS_EVENT, (payload) => onEvent(payload as UpdateProgressEvent)) : null;
  try {
    await invoke<null>('plugin:updater|download_and_install', { rid: update.rid });
  } finally {
    stop?.();
  }
}

/** Names of the installed printers (print queues); may be empty. */
export function getPrinters(): Promise<string[]> {
  return invoke<string[]>('get_printers');
}

/** Sends raw printer-language bytes (ESC/POS) to a printer; resolves with "Printed successfully". */
export function printEscpos(printerName: string, data: Uint8Array | readonly number[]): Promise<string> {
  return invoke<string>('print_escpos', { printerName, data: Array.from(data) });
}

/** Pulses the cash drawer wired to the printer. */
export function openCashDrawer(printerName: string): Promise<string> {
  return invoke<string>('open_cash_drawer', { printerName });
}

/**
 * Deletes pos.db and its side files; close the database handle first (the host refuses while
 * the database is open). Resolves with "Deleted: …" or "No database files found".
 */
export function resetDatabase(): Promise<string> {
  return invoke<string>('reset_database');
}
