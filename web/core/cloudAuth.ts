// What every request to the cloud service carries besides its account key: the device token a
// vendor may issue for the shop's account, as a Bearer credential. Once an account has a token the
// service refuses its requests without one.
import { getConfigSync } from './config';

/** Authorization with the device token when the setting holds one (from the settings cache). */
export function deviceTokenHeader(): Record<string, string> {
  const token = getConfigSync('device_token', '').trim();
  return token ? { Authorization: `Bearer ${token}` } : {};
}

/** The device token for the service channel's register message, which a page cannot give headers. */
export function deviceTokenForChannel(): string | undefined {
  return getConfigSync('device_token', '').trim() || undefined;
}
