// What the screen benchmarks share: a script run inside the page, in the real window (a test
// build's talvorin-pos with its page probe; memory is the proportional set size of the host and
// WebKit's processes, sampled throughout) or in Chromium against pos-serve (memory is the page's
// JS heap).
import type { Browser } from 'playwright-core';
import { WIDE } from '../tests/support/session';
import { treePssMb } from '../tests/support/processes';
import { runWindowProbe } from '../tests/support/windowProbe';

/**
 * The helpers every page script starts with: `until(fn, what)` waits for a condition, `frame()`
 * for the next frame, `signIn(pin)` types a PIN on the sign-in screen and waits for the shell,
 * `typeInto(input, text)` sets a field as typing does, `keyInto(input, text)` types into the focused
 * field as a key does (one character added or the last taken back, through the editor; any other
 * text replaces the whole), `painted()` waits until the next frame is
 * drawn, `keystroke(type, answered, what)` times one keystroke (KeystrokeFigure),
 * `scrollToEnd(box, reached, drawn)` takes a box to its end at once (as the End key or the
 * scrollbar dragged there does) until `reached()` holds, then from its top again a few screens a
 * frame (at most 90 s), and gives the ScrollFigures.
 */
export const PAGE_PRELUDE = `
const until = async (fn, what, timeout = 120000) => {
  const t0 = performance.now();
  for (;;) {
    const v = fn();
    if (v) return v;
    if (performance.now() - t0 > timeout) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 1));
  }
};
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
const signIn = async (pin) => {
  for (const key of pin) {
    [...document.querySelectorAll('.pin-login button')].find((b) => b.textContent.trim() === key).click();
    await frame();
  }
  await until(() => document.querySelector('.app-shell'), 'the main shell');
};
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
const typeInto = (input, text) => { setValue.call(input, text); input.dispatchEvent(new Event('input', { bubbles: true })); };
// A script setting a focused field's value makes WebKitGTK repaint the whole window, which a key
// typed on the keyboard does not: typing into a focused field goes through the editor instead.
const keyInto = (input, text) => {
  if (document.activeElement !== input) input.focus();
  const now = input.value;
  input.setSelectionRange(now.length, now.length);
  if (text.length === now.length + 1 && text.startsWith(now)) document.execCommand('insertText', false, text.slice(-1));
  else if (now.length === text.length + 1 && now.startsWith(text)) document.execCommand('delete');
  else {
    input.select();
    if (text) document.execCommand('insertText', false, text);
    else document.execCommand('delete');
  }
  if (input.value !== text) throw new Error('typed ' + JSON.stringify(input.value) + ' instead of ' + JSON.stringify(text));
};
// A frame's style, layout and paint run after its animation callbacks: a task queued from one runs once they are done.
const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
const keystroke = async (type, answered, what) => {
  const t0 = performance.now();
  type();
  await new Promise((r) => setTimeout(r, 0));
  await until(answered, what);
  const inPageMs = performance.now() - t0;
  return { ms: (await painted()) - t0, inPageMs };
};
const scrollToEnd = async (box, reached, drawn) => {
  let jumpMs = null;
  const t = performance.now();
  try {
    // A list that grows as it reads is taken to its new end each time.
    await until(() => reached() || ((box.scrollTop = box.scrollHeight), false), 'the end at once', 30000);
    jumpMs = (await painted()) - t;
  } catch {}
  box.scrollTop = 0;
  await until(() => !reached(), 'the top again');
  await frame();
  const gaps = [];
  let last = await frame();
  const t0 = last;
  let done = false;
  while (performance.now() - t0 < 90000) {
    box.scrollBy(0, box.clientHeight * 3);
    const now = await frame();
    gaps.push(now - last);
    last = now;
    if (reached()) { done = true; break; }
  }
  return { jumpMs, reachedEnd: done, ms: performance.now() - t0, frames: gaps.length, longestFrameMs: Math.max(...gaps),
    meanFrameMs: gaps.reduce((a, b) => a + b, 0) / gaps.length, drawn: drawn() };
};
`;

/**
 * What keystroke gives: `inPageMs` until the answer is in the page (the debounce, the host's read
 * and the page's own work), `ms` until the frame showing it is drawn (its style, layout and paint too).
 */
export interface KeystrokeFigure {
  ms: number;
  inPageMs: number;
}

/** Keystroke figures as one text: each drawn, with the time its answer was in the page. */
export function keystrokeText(keys: readonly KeystrokeFigure[]): string {
  return `keystrokes ${keys.map((k) => `${fixed1(k.ms)} (in page ${fixed1(k.inPageMs)})`).join(' / ')} ms`;
}

/** What scrollToEnd gives. */
export interface ScrollFigures {
  /** Until the end is drawn when the view is taken there at once; null when not within 30 s. */
  jumpMs: number | null;
  reachedEnd: boolean;
  ms: number;
  frames: number;
  longestFrameMs: number;
  meanFrameMs: number;
  drawn: number;
}

export interface Memory {
  firstScreenMs?: number;
  pssMb?: number;
  peakPssMb?: number;
  heapMb?: number;
  peakHeapMb?: number;
}

// ------------------------------------------------------------------ the real window

/**
 * Runs `script` (the body of an async function returning a JSON value, which may name the time it
 * first saw the sign-in screen as `firstScreenAt`) in a test build's window on the data folder
 * `dataHome`. Gives its value with the memory figures, taken a second after it answered.
 */
export async function runWindow<T extends object>(dataHome: string, script: string): Promise<T & Memory> {
  let started = 0;
  let peak = 0;
  let settled = 0;
  let sampler: ReturnType<typeof setInterval> | undefined;
  try {
    const { value } = await runWindowProbe<T & { firstScreenAt?: number }>(dataHome, PAGE_PRELUDE + script, {
      timeoutMs: 300_000,
      watch: (pid) => {
        started = Date.now();
        // Once a second: each reading walks every mapping of the window's processes and holds up
        // their own changes to them meanwhile, which a faster pace shows in the figures it takes.
        sampler = setInterval(() => (peak = Math.max(peak, treePssMb(pid))), 1000);
      },
      // Let the page settle, then take the memory as it stands.
      beforeClose: async (pid) => {
        await new Promise((r) => setTimeout(r, 1000));
        settled = treePssMb(pid);
      },
    });
    const firstScreenMs = value.firstScreenAt === undefined ? undefined : value.firstScreenAt - started;
    return { ...value, firstScreenMs, pssMb: settled, peakPssMb: Math.max(peak, settled) };
  } finally {
    clearInterval(sampler);
  }
}

// ------------------------------------------------------------------ Chromium against pos-serve

/** Runs `script` in a new Chromium page on `url`; gives its value with the page's JS heap. */
export async function runChromium<T extends object>(browser: Browser, url: string, script: string): Promise<T & Memory> {
  const context = await browser.newContext({ viewport: WIDE });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  let peak = 0;
  const heap = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return (metrics.find((m: { name: string; value: number }) => m.name === 'JSHeapUsedSize')?.value ?? 0) / 1024 / 1024;
  };
  const sampler = setInterval(() => void heap().then((mb) => (peak = Math.max(peak, mb))).catch(() => {}), 200);
  try {
    await page.goto(url);
    const value = (await page.evaluate(`(async () => { ${PAGE_PRELUDE} ${script} })()`)) as T;
    const now = await heap();
    return { ...value, heapMb: now, peakHeapMb: Math.max(peak, now) };
  } finally {
    clearInterval(sampler);
    await context.close();
  }
}

export const fixed1 = (n: unknown) => (typeof n === 'number' ? n.toFixed(1) : String(n));

/** The scroll figures as one text. */
export function scrollText(s: ScrollFigures): string {
  return (
    `end at once ${s.jumpMs === null ? 'NOT reached in 30 s' : `in ${fixed1(s.jumpMs)} ms`}; ` +
    `scroll to the end ${s.reachedEnd ? 'reached' : 'NOT reached'} in ${fixed1(s.ms)} ms, ${s.frames} frames, ` +
    `longest frame ${fixed1(s.longestFrameMs)} ms, mean ${fixed1(s.meanFrameMs)} ms, ${s.drawn} drawn`
  );
}

/** The memory line of a run: the window's PSS or Chromium's JS heap. */
export function memoryText(where: 'window' | 'chromium', r: Memory): string {
  return where === 'window'
    ? `memory ${fixed1(r.pssMb)} MB (peak ${fixed1(r.peakPssMb)} MB)`
    : `JS heap ${fixed1(r.heapMb)} MB (peak ${fixed1(r.peakHeapMb)} MB)`;
}
