// The process's time zone for tests of local-calendar behaviour (Node reads TZ on every change).
const original = process.env.TZ;

/** Puts the process in `tz` (an IANA zone name) until restoreTimeZone(). */
export function setTimeZone(tz: string): void {
  process.env.TZ = tz;
}

/** Gives the process back the time zone it started with. */
export function restoreTimeZone(): void {
  if (original === undefined) delete process.env.TZ;
  else process.env.TZ = original;
}
