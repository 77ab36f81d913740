// Why a sync did not go through, as a kind the interface says in the shop's language. The raw text
// (the service's English refusal, the browser's network error) is kept for the console log only.
// The service's wire texts are not changed here: older tills and the service rely on them.

export type SyncFailureKind =
  | 'no-account-key'
  | 'account-key-refused'
  | 'credentials-refused'
  | 'device-token-required'
  | 'device-token-invalid'
  | 'unreachable'
  | 'timed-out'
  | 'not-the-service'
  | 'service-unavailable'
  | 'service-error'
  | 'too-large'
  | 'refused'
  | 'still-pending'
  | 'snapshot-failed'
  | 'unexpected';

/** Raw texts (the service's refusals, HTTP statuses, network errors) by the kind they are; the first match wins. */
const KINDS_OF_TEXTS: ReadonlyArray<readonly [SyncFailureKind, RegExp]> = [
  ['no-account-key', /^No license key$|the account key is missing|`licenseKey` is (empty|missing)/],
  ['device-token-required', /requires a device token/],
  ['device-token-invalid', /device token is not valid/],
  ['account-key-refused', /unknown or disabled account key/],
  ['credentials-refused', /^HTTP 40[13]$/],
  ['timed-out', /timed? ?out|timeout|^HTTP 40[8]$|^HTTP 504$/i],
  ['unreachable', /failed to fetch|fetch failed|load failed|networkerror|network error|network connection|could not connect|ECONNREFUSED/i],
  ['not-the-service', /answer is not JSON|^HTTP 404$|^no such path/],
  ['too-large', /is larger than|^HTTP 413$/],
  ['service-unavailable', /storage (failed|is out of reach|does not answer)|^HTTP (429|502|503)$/],
  ['service-error', /could not be handled|^HTTP 5\d\d$/],
  ['snapshot-failed', /^Cloud sync failed$/],
  // What the service says of a request it will not take: a field, an event, the body.
  ['refused', /^HTTP 4\d\d$|^`|^event \d+: |^the request body|^send the body/],
];

/** The kind of a raw failure text (an error's name counts too: a time limit is a TimeoutError). */
export function syncFailureKind(raw: string, name = ''): SyncFailureKind {
  if (name === 'TimeoutError') return 'timed-out';
  const text = raw.trim();
  for (const [kind, pattern] of KINDS_OF_TEXTS) if (pattern.test(text)) return kind;
  return 'unexpected';
}

/** A failed sync: its kind for the shop, the raw text for the log, and for `still-pending` how many changes wait. */
export class SyncFailure extends Error {
  constructor(
    readonly kind: SyncFailureKind,
    readonly detail: string,
    readonly count = 0,
  ) {
    super(detail || kind);
    this.name = 'SyncFailure';
  }
}

/** Any failure of a sync as a SyncFailure, classified by its text. */
export function syncFailureOf(e: unknown): SyncFailure {
  if (e instanceof SyncFailure) return e;
  const name = e instanceof Error || (typeof e === 'object' && e !== null && 'name' in e) ? String((e as { name: unknown }).name) : '';
  const raw = e instanceof Error ? e.message : typeof e === 'string' ? e : e === undefined || e === null ? '' : String(e);
  return new SyncFailure(syncFailureKind(raw, name), raw);
}
