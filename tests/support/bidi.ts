// Reads the order in which the screen draws numbers, codes, sizes and times: each must come out
// left to right ("-1", "35×22mm", "2026-12-16 22:00", "INV-1765…") also inside right-to-left text.
import type { Page } from 'playwright-core';

/**
 * The texts under `selector` drawn out of their left-to-right order: a sign after its digits, a
 * time before its date, a size or code turned around. Measured per character with Range.getClientRects.
 */
export function reversedNumbers(page: Page, selector = 'body'): Promise<string[]> {
  return page.evaluate((sel) => {
    // A signed or separated number with its unit ("85g", "22mm"), a second number after × or a
    // blank, or a code.
    const token = /[A-Z]{2,}-[0-9A-Z]+|[+\-−]?\d[\d.,:/-]*[a-z]*(?:(?: ?× ?| )[+\-−]?\d[\d.,:/-]*[a-z]*)*/g;
    const found: string[] = [];
    for (const root of document.querySelectorAll(sel)) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
        for (const m of node.data.matchAll(token)) {
          const text = m[0];
          if (/^\d+$/.test(text)) continue; // plain digits always keep their order
          const boxes: DOMRect[] = [];
          for (let i = 0; i < text.length; i++) {
            if (text[i] === ' ') continue;
            const range = document.createRange();
            range.setStart(node, m.index! + i);
            range.setEnd(node, m.index! + i + 1);
            const box = range.getClientRects()[0];
            if (box && box.width > 0) boxes.push(box);
          }
          // Characters of one line must stand left to right; a wrapped line starts afresh.
          const turned = boxes.some((b, i) => i > 0 && Math.abs(b.top - boxes[i - 1].top) < 2 && b.left < boxes[i - 1].left - 0.5);
          if (turned) found.push(text);
        }
      }
    }
    return found;
  }, selector);
}
