// @vitest-environment jsdom
// Code 128 B: symbol values, the pattern table, both drawings, and a read-back of the drawn
// symbols by an independent decoder (zbarimg after rasterising with rsvg-convert).
import { describe, expect, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { CODE128_WIDTHS, code128Modules } from '../../../web/pages/sales/receipt/code128';
import { code128ReceiptSvg, code128Svg, encodeCode128B } from '../../../web/pages/sales/receipt';

const svgDoc = (markup: string) => new DOMParser().parseFromString(markup, 'image/svg+xml');

describe('encodeCode128B', () => {
  test.each([
    ['abc', [104, 65, 66, 67, 90, 106]],
    ['INV-1', [104, 41, 46, 54, 13, 17, 21, 106]],
    ['', [104, 1, 106]],
    ['مرحبا', [104, 1, 106]],
    ['~', [104, 94, (104 + 94) % 103, 106]],
    ['a\tb\u007f', [104, 65, 66, (104 + 65 + 2 * 66) % 103, 106]],
    [' ', [104, 0, 1, 106]],
  ])('%j gives %j', (text, values) => {
    expect(encodeCode128B(text)).toEqual(values);
  });

  test('the module count is 11 × (n + 2) + 13', () => {
    expect(code128Modules('abc')).toHaveLength(68);
    expect(code128Modules('INV-1')).toHaveLength(90);
    expect(code128Modules('')).toHaveLength(35);
    expect(code128Modules('INV-1714567890123')).toHaveLength(222);
  });
});

test('the pattern table holds 107 distinct symbols of the right shape', () => {
  expect(CODE128_WIDTHS).toHaveLength(107);
  CODE128_WIDTHS.forEach((pattern, value) => {
    const widths = [...pattern].map(Number);
    expect(widths.every((w) => w >= 1 && w <= 4), `value ${value}`).toBe(true);
    expect(widths.length, `value ${value}`).toBe(value === 106 ? 7 : 6);
    expect(widths.reduce((a, b) => a + b, 0), `value ${value}`).toBe(value === 106 ? 13 : 11);
  });
  expect(new Set(CODE128_WIDTHS).size).toBe(107);
  expect(CODE128_WIDTHS[106]).toBe('2331112');
});

describe('receipt form', () => {
  test('INV-1 is 135 wide over a 90-module view box, one rect per bar module, text under the bars reading left to right', () => {
    const markup = code128ReceiptSvg('INV-1');
    const svg = svgDoc(markup).documentElement;
    expect(svg.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect(svg.getAttribute('width')).toBe('135');
    expect(svg.getAttribute('height')).toBe('44');
    expect(svg.getAttribute('viewBox')).toBe('0 0 90 44');
    expect(svg.hasAttribute('preserveAspectRatio')).toBe(false);
    // Edges snap to device pixels, so neighbouring one-module bars leave no light seams.
    expect(svg.getAttribute('shape-rendering')).toBe('crispEdges');
    const bars = [...svg.querySelectorAll('rect')].map((r) => Number(r.getAttribute('x')));
    const modules = code128Modules('INV-1');
    expect(bars).toEqual([...modules].flatMap((m, j) => (m === '1' ? [j] : [])));
    const text = svg.querySelector('text')!;
    expect([text.getAttribute('x'), text.getAttribute('y'), text.getAttribute('direction'), text.textContent]).toEqual(['45', '41', 'ltr', 'INV-1']);
  });

  test('Arabic-only and empty text give the 35-module symbol; the Arabic stays under the bars', () => {
    for (const text of ['', 'فاتورة']) {
      const svg = svgDoc(code128ReceiptSvg(text)).documentElement;
      expect(svg.getAttribute('viewBox')).toBe('0 0 35 44');
      expect(svg.querySelector('text')!.textContent).toBe(text);
    }
  });

  test('markup in the text is shown, not parsed', () => {
    const svg = svgDoc(code128ReceiptSvg('A<b>&"')).documentElement;
    expect(svg.querySelector('b')).toBeNull();
    expect(svg.querySelector('text')!.textContent).toBe('A<b>&"');
  });
});

describe('fitted form', () => {
  test('abc at 200 × 50 fills the box edge to edge in multiples of 200/68', () => {
    const svg = svgDoc(code128Svg('abc')).documentElement;
    expect([svg.getAttribute('viewBox'), svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['0 0 200 50', '200', '50']);
    expect(svg.querySelector('text')).toBeNull();
    const rects = [...svg.querySelectorAll('rect')];
    const unit = 200 / 68;
    expect(Number(rects[0].getAttribute('x'))).toBe(0);
    for (const r of rects) {
      const modules = Number(r.getAttribute('width')) / unit;
      expect(Math.abs(modules - Math.round(modules))).toBeLessThan(1e-9);
      expect(r.getAttribute('height')).toBe('50');
    }
    const last = rects[rects.length - 1];
    expect(Number(last.getAttribute('x')) + Number(last.getAttribute('width'))).toBeCloseTo(200, 9);
  });

  test('empty text gives no SVG', () => {
    expect(code128Svg('')).toBe('');
  });
});

describe('an independent decoder reads the drawn symbols back', () => {
  const checkOf = (text: string) => encodeCode128B(text).at(-2)!;
  // Invoice numbers whose check values cover 95..102, the values with no character of their own.
  const rareChecks: string[] = [];
  for (let c = 95; c <= 102; c++) {
    for (let n = 1714567890000; ; n++) {
      if (checkOf(`INV-${n}`) === c) {
        rareChecks.push(`INV-${n}`);
        break;
      }
    }
  }
  // Every encodable character, in three runs, so each data pattern is checked by the decoder.
  const printable = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).join('');
  const allCharacters = [printable.slice(0, 32), printable.slice(32, 64), printable.slice(64)];
  const texts = ['INV-1', 'INV-1714567890123', 'HOLD-42', ...allCharacters, ...rareChecks];

  // Rasterising and scanning a large sheet takes seconds, many more on a busy machine.
  const decodeTimeout = 180_000;

  /** Stacks the drawings on one white sheet, rasterises it once and lists what zbarimg reads. */
  function decodeSheet(drawings: string[], height: number): string[] {
    const rows = drawings.map((svg, i) => `<g transform="translate(30,${20 + i * (height + 30)})">${svg}</g>`);
    const sheet = `<svg xmlns="http://www.w3.org/2000/svg" width="900" height="${40 + drawings.length * (height + 30)}">${rows.join('')}</svg>`;
    const dir = mkdtempSync(path.join(tmpdir(), 'code128-'));
    try {
      writeFileSync(path.join(dir, 'sheet.svg'), sheet);
      execFileSync('rsvg-convert', ['-z', '4', '-b', 'white', '-o', path.join(dir, 'sheet.png'), path.join(dir, 'sheet.svg')]);
      const out = execFileSync('zbarimg', ['--raw', '-q', path.join(dir, 'sheet.png')], { stdio: ['ignore', 'pipe', 'ignore'] });
      return out.toString().split('\n').filter((l) => l !== '').sort();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }

  test('the chosen numbers do reach the check values 95 to 102', () => {
    expect(rareChecks.map(checkOf)).toEqual([95, 96, 97, 98, 99, 100, 101, 102]);
  });

  test('receipt form: every symbol reads back as its text', () => {
    expect(decodeSheet(texts.map(code128ReceiptSvg), 44)).toEqual([...texts].sort());
  }, decodeTimeout);

  test('fitted form: every symbol reads back as its text', () => {
    expect(decodeSheet(texts.map((t) => code128Svg(t, 300, 60)), 60)).toEqual([...texts].sort());
  }, decodeTimeout);
});
