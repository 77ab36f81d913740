// HTML escaping for every text that goes into a printed document.

const ENTITIES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

/** Escapes a value's text so that it shows as written inside HTML text or a quoted attribute. */
export function escapeHtml(value: unknown): string {
  const text = value === null || value === undefined ? '' : String(value);
  return text.replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

/**
 * A value of a right-to-left document isolated in its own direction (<bdi>), escaped here: by its
 * first letter when it has letters (an Arabic name reads right to left, a code left to right), else
 * left to right, so a phone or tax number, a date or a signed amount keeps the order it was typed in
 * ("+971 4 555 0101", not "0101 555 4 971+").
 */
export function isolated(value: unknown): string {
  const text = value === null || value === undefined ? '' : String(value);
  return `<bdi dir="${/\p{L}/u.test(text) ? 'auto' : 'ltr'}">${escapeHtml(text)}</bdi>`;
}

/** A complete right-to-left Arabic print document; the title is escaped here. */
export function printDocument(title: string, style: string, body: string): string {
  return `<!DOCTYPE html>
<html dir="rtl" lang="ar">
<head>
<meta charset="UTF-8">
<title>${escapeHtml(title)}</title>
<style>
${style}
</style>
</head>
<body>
${body}
</body>
</html>`;
}
