// Text as another program saves it: in a Windows code page or UTF-16, made by the system's iconv
// (glibc), so that the bytes do not come from the decoder under test.
import { execFileSync } from 'node:child_process';

/** `text` (UTF-8) written in `encoding` as iconv names it: CP1256, CP1252, UTF-16 (with its mark) … */
export function encodedAs(text: string, encoding: string): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(execFileSync('iconv', ['-f', 'UTF-8', '-t', encoding], { input: text }));
}
