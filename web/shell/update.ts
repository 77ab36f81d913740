// Update notice: the feed check on the cloud service (with the grace bookkeeping of forced
// updates) and the installer, which goes only through the host's signature-checked updater;
// its fallback opens a download page through the host's link service, never runs a download.
import { getApiUrl, getConfigSync, setConfig } from '../core/config';
import { checkUpdate, downloadAndInstallUpdate, getPlatform, getVersion, openUrl, restartApp } from '../core/host';

export interface UpdateManifest {
  version?: string;
  notes?: string;
  pub_date?: string;
  platforms?: Record<string, { url?: string } | undefined>;
  force?: unknown;
  grace_hours?: unknown;
}

export interface UpdateCheckResult {
  available: boolean;
  version?: string;
  notes?: string;
  date?: string;
  force?: boolean;
  graceHours?: number;
  graceExpired?: boolean;
  graceDeadline?: string;
  downloadUrl?: string;
}

export const RELEASES_PATH = '/api/releases/latest';
const HOUR_MS = 3_600_000;

/** Feed path for the host's own platform, as the host's installer asks it: "/api/update/linux/x86_64/". */
export function updateFeedPath(platform: { target: string; arch: string }): string {
  return `/api/update/${encodeURIComponent(platform.target)}/${encodeURIComponent(platform.arch)}/`;
}

/** The program's version as the host reports it; "0.0.0" when it cannot be had. */
export async function getAppVersion(): Promise<string> {
  try {
    const v = await getVersion();
    return typeof v === 'string' && v ? v : '0.0.0';
  } catch {
    return '0.0.0';
  }
}

function versionParts(text: string): number[] {
  const bare = String(text ?? '').replace(/^v/, '');
  return bare.split('.').map((p) => {
    const n = Number(p);
    return p.trim() !== '' && Number.isFinite(n) ? n : 0;
  });
}

/** 1 when a is newer than b, -1 when older, 0 when equal (first three dotted parts). */
export function compareVersions(a: string, b: string): number {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < 3; i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

/** Empties both markers of a forced update, first-seen time first. */
export async function clearUpdateMarkers(): Promise<void> {
  if (getConfigSync('update_version', '') === '') return;
  await setConfig('update_first_seen', '');
  await setConfig('update_version', '');
}

/** Grace deadline of a forced update; records when the version is first seen. */
async function graceDeadline(version: string, graceHours: number, now: number): Promise<number> {
  const firstSeen = getConfigSync('update_first_seen', '');
  if (firstSeen !== '' && getConfigSync('update_version', '') === version) {
    const seen = Date.parse(firstSeen);
    if (Number.isNaN(seen)) throw new Error(`stored first-seen time is no date: ${firstSeen}`);
    return seen + graceHours * HOUR_MS;
  }
  await setConfig('update_first_seen', new Date(now).toISOString());
  await setConfig('update_version', version);
  return now + graceHours * HOUR_MS;
}

/** Asks the feed for a newer version. Never fails: every failure is "no update". */
export async function checkForUpdate(now: () => number = Date.now): Promise<UpdateCheckResult> {
  try {
    const current = await getAppVersion();
    // Asked for this build's platform only, so no version without a package for it is announced.
    const platform = await getPlatform();
    const url = getApiUrl() + updateFeedPath(platform) + current;
    console.log('[Updater] Checking: ' + url);
    const response = await fetch(url, { method: 'GET', headers: { Accept: 'application/json' } });
    if (response.status === 204) {
      console.log('[Updater] No update available (204)');
      await clearUpdateMarkers();
      return { available: false };
    }
    if (response.status < 200 || response.status > 299) {
      console.warn('[Updater] API returned ' + response.status);
      return { available: false };
    }
    const manifest = (await response.json()) as UpdateManifest;
    console.log('[Updater] Manifest:', manifest);
    const version = typeof manifest?.version === 'string' ? manifest.version : '';
    if (!version || compareVersions(version, current) <= 0) {
      console.log('[Updater] Version not newer, skipping');
      return { available: false };
    }
    const force = Boolean(manifest.force);
    const g = Number(manifest.grace_hours);
    const graceHours = Number.isFinite(g) ? g : 0;
    let graceExpired = false;
    let deadline: string | undefined;
    if (force && graceHours > 0) {
      const at = now();
      const ends = await graceDeadline(version, graceHours, at);
      graceExpired = at >= ends;
      deadline = new Date(ends).toISOString();
    } else if (force) {
      graceExpired = true;
    }
    const downloadUrl = manifest.platforms?.[`${platform.target}-${platform.arch}`]?.url;
    const result: UpdateCheckResult = {
      available: true,
      version,
      notes: typeof manifest.notes === 'string' ? manifest.notes : '',
      date: typeof manifest.pub_date === 'string' ? manifest.pub_date : '',
      force,
      graceHours,
      graceExpired,
      downloadUrl: typeof downloadUrl === 'string' ? downloadUrl : '',
    };
    if (deadline) result.graceDeadline = deadline;
    return result;
  } catch (e) {
    console.warn('[Updater] Check failed:', e);
    return { available: false };
  }
}

/** Opens a download page with the system's browser; only http(s) addresses are opened. */
export async function openDownloadPage(address: string): Promise<boolean> {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    console.warn('[Updater] Not an address, not opened:', address);
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    console.warn('[Updater] Only http(s) download pages are opened, not:', address);
    return false;
  }
  try {
    await openUrl(url.href);
    return true;
  } catch (e) {
    console.warn('[Updater] Could not open the download page:', e);
    return false;
  }
}

/** What became of an install: restarted into the new version, or why not and where to download it. */
export type InstallOutcome =
  | { installed: true }
  | { installed: false; reason: string; downloadPage: string };

/** Shown when the program's own updater finds no package it may install. */
export const NO_SIGNED_PACKAGE = 'لا يوجد في خادم التحديثات إصدار موقّع يمكن تثبيته على هذا الجهاز';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * Installs the published version in place through the host's updater (which checks the
 * package's signature) and restarts; otherwise opens the download page and says why the
 * in-place install did not happen, so a forced update never leaves the shop without a way on.
 * Never fails.
 */
export async function installUpdate(onProgress?: (percent: number) => void): Promise<InstallOutcome> {
  let reason = NO_SIGNED_PACKAGE;
  try {
    const update = await checkUpdate();
    if (update) {
      let total = 0;
      let received = 0;
      await downloadAndInstallUpdate(update, (e) => {
        if (e.event === 'Started') {
          total = Number(e.data?.contentLength) || 0;
        } else if (e.event === 'Progress') {
          received += Number(e.data?.chunkLength) || 0;
          if (total > 0) onProgress?.(Math.round((received / total) * 100));
        } else if (e.event === 'Finished') {
          onProgress?.(100);
        }
      });
      await clearUpdateMarkers();
      await restartApp();
      return { installed: true };
    }
  } catch (e) {
    console.warn('[Updater] In-place install failed, opening the download page instead:', e);
    reason = errorText(e);
  }
  const releases = getApiUrl() + RELEASES_PATH;
  let page = releases;
  try {
    const result = await checkForUpdate();
    if (result.downloadUrl) {
      if (await openDownloadPage(result.downloadUrl)) page = result.downloadUrl;
      onProgress?.(100);
    } else {
      await openDownloadPage(releases);
    }
  } catch {
    await openDownloadPage(releases);
  }
  return { installed: false, reason, downloadPage: page };
}

/** The countdown of a forced update's grace period: "H ساعة و M دقيقة". */
export function countdownText(remainingMs: number): string {
  const hours = Math.floor(remainingMs / HOUR_MS);
  const minutes = Math.floor((remainingMs % HOUR_MS) / 60_000);
  return `${hours} ساعة و ${minutes} دقيقة`;
}
