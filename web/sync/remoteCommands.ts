// Commands the account's web portal sends over the service channel: open or close the cash shift,
// or send a snapshot now. Commands are handled one at a time, so two opens never make two shifts.
// A shift belongs to one till and every till of the account hears the command: a shift command
// that names a device (payload `device_id`) is carried out by that till only; one that names none,
// by the primary till, or by a till that does not sync (it has no other till to share the shift with).
import { getConfig } from '../core/config';
import { closeNewestOpenShift, openShift } from '../core/shifts';
import { cloudSync } from './cloudSync';
import { oneAtATime } from './cloudRequest';
import { getDeviceId, getSyncMode } from './syncService';
import type { ServerMessage } from './websocket';

export const REMOTE_NOTICE_TITLE = 'تالفورين — أمر عن بُعد';
const NOTICES: Record<string, string> = {
  open_shift: '▶️ أمر فتح وردية من البورتال',
  close_shift: '⏹️ أمر إغلاق وردية من البورتال',
  force_sync: '🔄 أمر مزامنة فورية من البورتال',
};

export function remoteNoticeText(commandType: string): string {
  return NOTICES[commandType] ?? `🎮 أمر عن بُعد: ${commandType}`;
}

/** A payload amount as a number; 0 when absent or not a number. */
function amountOf(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function notify(commandType: string): void {
  try {
    const N = (globalThis as { Notification?: typeof Notification }).Notification;
    if (N && N.permission === 'granted') new N(REMOTE_NOTICE_TITLE, { body: remoteNoticeText(commandType) });
  } catch {
    /* a notice is a courtesy */
  }
}

/** Whether a shift command is this till's to carry out. */
async function shiftCommandIsForThisTill(payload: Record<string, unknown>): Promise<boolean> {
  const named = payload.device_id;
  if (typeof named === 'string' && named) return named === (await getDeviceId());
  const mode = await getSyncMode();
  return mode === 'standalone' || mode === 'primary';
}

async function handle(message: ServerMessage): Promise<void> {
  const commandType = typeof message?.command_type === 'string' ? message.command_type : String(message?.command_type ?? '');
  const raw = message?.payload;
  const payload = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  console.log('[WS] Remote command received:', commandType, payload);
  notify(commandType);
  try {
    if ((commandType === 'open_shift' || commandType === 'close_shift') && !(await shiftCommandIsForThisTill(payload))) {
      console.log(`[WS] ${commandType} is for another till, ignoring it`);
      return;
    }
    if (commandType === 'open_shift') {
      const cash = amountOf(payload.opening_balance);
      const user = Number(await getConfig('current_user_id', ''));
      const opened = await openShift(cash, Number.isFinite(user) && user > 0 ? user : 1);
      if (!opened.ok) {
        console.log('[WS] Shift already open, ignoring open_shift command');
        return;
      }
      console.log('[WS] Shift opened with cash:', cash);
    } else if (commandType === 'close_shift') {
      const cash = amountOf(payload.closing_balance);
      if ((await closeNewestOpenShift(cash)) === null) {
        console.log('[WS] No open shift to close, ignoring close_shift command');
        return;
      }
      console.log('[WS] Shift closed with cash:', cash);
    } else if (commandType === 'force_sync') {
      await cloudSync();
      console.log('[WS] Force sync completed');
    }
    void cloudSync().catch(() => undefined);
  } catch (e) {
    console.error('[WS] Remote command failed:', e);
  }
}

/** Handles one remote command; never raises. */
export const handleRemoteCommand = oneAtATime(handle);
