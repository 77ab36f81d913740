// Code 128, code set B only: symbol values and two SVG drawings (the receipt form with the text
// under the bars, and the fitted form that fills a given box). Every barcode of the system is
// drawn from this one table.
import { escapeHtml } from '../../../core/html';

/**
 * Bar and space widths of the symbol values 0..106, bar first. Values 0..105 are 11 modules
 * (three bars, three spaces); the stop (106) is 13 modules (four bars, three spaces).
 */
export const CODE128_WIDTHS: readonly string[] = [
  '212222', '222122', '222221', '121223', '121322', '131222', '122213', '122312', '132212', '221213', // 0-9
  '221312', '231212', '112232', '122132', '122231', '113222', '123122', '123221', '223211', '221132', // 10-19
  '221231', '213212', '223112', '312131', '311222', '321122', '321221', '312212', '322112', '322211', // 20-29
  '212123', '212321', '232121', '111323', '131123', '131321', '112313', '132113', '132311', '211313', // 30-39
  '231113', '231311', '112133', '112331', '132131', '113123', '113321', '133121', '313121', '211331', // 40-49
  '231131', '213113', '213311', '213131', '311123', '311321', '331121', '312113', '312311', '332111', // 50-59
  '314111', '221411', '431111', '111224', '111422', '121124', '121421', '141122', '141221', '112214', // 60-69
  '112412', '122114', '122411', '142112', '142211', '241211', '221114', '413111', '241112', '134111', // 70-79
  '111242', '121142', '121241', '114212', '124112', '124211', '411212', '421112', '421211', '212141', // 80-89
  '214121', '412121', '111143', '111341', '131141', '114113', '114311', '411113', '411311', '113141', // 90-99
  '114131', '311141', '411131', '211412', '211214', '211232', '2331112', // 100-106
];

export const START_B = 104;
export const STOP = 106;

/** Start B, one value per character of codes 32..126 (others left out), the check value, Stop. */
export function encodeCode128B(text: string): number[] {
  const data: number[] = [];
  for (const ch of String(text ?? '')) {
    const value = (ch.codePointAt(0) ?? 0) - 32;
    if (value >= 0 && value <= 94) data.push(value);
  }
  let sum = START_B;
  data.forEach((value, i) => {
    sum += value * (i + 1);
  });
  return [START_B, ...data, sum % 103, STOP];
}

/** Run-lengths of the whole symbol, bar first, alternating bar and space. */
function runLengths(values: readonly number[]): number[] {
  const runs: number[] = [];
  for (const value of values) {
    for (const w of CODE128_WIDTHS[value]) runs.push(Number(w));
  }
  return runs;
}

/** The symbol as a string of modules: "1" for a bar module, "0" for a space module. */
export function code128Modules(text: string): string {
  let out = '';
  runLengths(encodeCode128B(text)).forEach((w, i) => {
    out += (i % 2 === 0 ? '1' : '0').repeat(w);
  });
  return out;
}

/**
 * Receipt form: one unit per module in a box 1.5 times as wide as the symbol, so the default
 * centred scaling leaves a quarter of the width blank on each side as the quiet zone; the whole
 * input text stands under the bars, clear of them, and reads left to right also on a right-to-left
 * receipt.
 */
// The bars are 30 high; the text's baseline sits 11 below them, so its digits (about 6 high at
// size 8) keep a gap of some 5 from the bars.
const RECEIPT_HEIGHT = 44;
const RECEIPT_BASELINE = 41;

export function code128ReceiptSvg(text: string): string {
  const modules = code128Modules(text);
  const w = modules.length;
  let bars = '';
  for (let j = 0; j < w; j++) {
    if (modules[j] === '1') bars += `<rect x="${j}" y="0" width="1" height="30" fill="#000"/>`;
  }
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w * 1.5}" height="${RECEIPT_HEIGHT}" viewBox="0 0 ${w} ${RECEIPT_HEIGHT}" shape-rendering="crispEdges">` +
    bars +
    `<text x="${w / 2}" y="${RECEIPT_BASELINE}" text-anchor="middle" direction="ltr" font-size="8" font-family="monospace">${escapeHtml(String(text ?? ''))}</text>` +
    `</svg>`
  );
}

/** Fitted form: the bars fill a width × height box edge to edge; empty text gives no SVG. */
export function code128Svg(text: string, width = 200, height = 50): string {
  if (!text) return '';
  const runs = runLengths(encodeCode128B(text));
  const total = runs.reduce((a, b) => a + b, 0);
  const module = width / total;
  let x = 0;
  let bars = '';
  runs.forEach((run, i) => {
    const w = run * module;
    if (i % 2 === 0) bars += `<rect x="${x}" y="0" width="${w}" height="${height}" fill="#000"/>`;
    x += w;
  });
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}" width="${width}" height="${height}">${bars}</svg>`;
}
