// The connection tab's actions: storing the account key, the device token and the service
// address, and checking that the service answers.
import { setConfig } from '../../core/config';
import type { AddToast } from '../../core/toast';
import { reconnectWebSocket } from '../../sync';
import { SAVE_DONE, SAVE_FAILED } from './saveSettingsGroup';

export const HEALTH_PATH = '/api/health';
export const HEALTH_TIMEOUT_MS = 5000;

export const CHECKING = 'جاري اختبار الاتصال...';
export const SERVER_OK = '✅ الاتصال بالسيرفر ناجح';
export const SERVER_ERROR = '❌ السيرفر استجاب بخطأ: ';
export const SERVER_UNREACHABLE = '❌ لا يمكن الوصول للسيرفر — تحقق من الرابط والاتصال';
export const API_URL_SAVED = 'تم حفظ رابط API';

export type HealthOutcome = { kind: 'ok' } | { kind: 'status'; status: number } | { kind: 'unreachable' };

/**
 * Asks `${address}/api/health` with a plain GET (no headers, body or credentials), giving up
 * after the time limit. Never throws.
 */
export async function probeHealth(address: string, timeoutMs = HEALTH_TIMEOUT_MS): Promise<HealthOutcome> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await fetch(address + HEALTH_PATH, { method: 'GET', credentials: 'omit', signal: abort.signal });
    return response.ok ? { kind: 'ok' } : { kind: 'status', status: response.status };
  } catch {
    return { kind: 'unreachable' };
  } finally {
    clearTimeout(timer);
  }
}

/** The connection check with its toasts; reads the address as typed, changes no setting. */
export async function checkServerConnection(
  address: string,
  addToast: AddToast,
  timeoutMs = HEALTH_TIMEOUT_MS,
): Promise<HealthOutcome> {
  addToast('info', CHECKING);
  const outcome = await probeHealth(address, timeoutMs);
  if (outcome.kind === 'ok') addToast('success', SERVER_OK);
  else if (outcome.kind === 'status') addToast('error', SERVER_ERROR + outcome.status);
  else addToast('error', SERVER_UNREACHABLE);
  return outcome;
}

/** Stores a credential of the service channel and registers the channel again with it. */
async function saveCredential(key: 'license_key' | 'device_token', value: string, addToast: AddToast): Promise<boolean> {
  const stored = await setConfig(key, value);
  try {
    reconnectWebSocket();
  } catch {
    /* the channel tries again by itself; the value is stored either way */
  }
  addToast(stored ? 'success' : 'error', stored ? SAVE_DONE : SAVE_FAILED);
  return stored;
}

/** Stores the account key (upper case) and registers the service channel again with it. */
export const saveLicenseKey = (key: string, addToast: AddToast): Promise<boolean> => saveCredential('license_key', key.toUpperCase(), addToast);

/**
 * Stores the device token (spaces around it dropped) and registers the service channel again
 * with it. An empty field removes the token: requests then go with the account key alone.
 */
export const saveDeviceToken = (token: string, addToast: AddToast): Promise<boolean> => saveCredential('device_token', token.trim(), addToast);

/** Stores the service address exactly as typed. */
export async function saveApiUrl(address: string, addToast: AddToast): Promise<boolean> {
  const stored = await setConfig('api_url', address);
  addToast(stored ? 'success' : 'error', stored ? API_URL_SAVED : SAVE_FAILED);
  return stored;
}
