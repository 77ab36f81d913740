// Derives PIN hashes off the page's thread. The web view runs each page's (and each worker's)
// Web Crypto work one operation at a time, so checking a PIN against many users' salted hashes
// is spread over a few of these workers to run side by side.
interface DeriveRequest {
  id: number;
  pin: string;
  salt: Uint8Array;
  iterations: number;
  bits: number;
}

const encoder = new TextEncoder();

self.onmessage = async (event: MessageEvent<DeriveRequest>) => {
  const { id, pin, salt, iterations, bits } = event.data;
  try {
    const key = await crypto.subtle.importKey('raw', encoder.encode(pin), 'PBKDF2', false, ['deriveBits']);
    const derived = await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations }, key, bits);
    self.postMessage({ id, key: new Uint8Array(derived) });
  } catch (e) {
    self.postMessage({ id, error: String(e) });
  }
};
