// Export of a list: a CSV file (UTF-8 with byte order mark) or a printable right-to-left A4 table.
import { escapeHtml, isolated, printDocument } from './html';
import { AR_LOCALE, numberText } from './format';
import { todayLocal } from './dates';
import type { DialogFilter } from './host';

export interface ExportColumn {
  key: string;
  label: string;
  align?: 'right' | 'center' | 'left';
  /** Turns the row field's raw value (possibly absent) into the cell text. */
  format?: (value: any) => string;
}

export type ExportRow = Record<string, unknown>;

export interface ExportRequest {
  title: string;
  columns: ExportColumn[];
  data: ExportRow[];
}

export interface PrintRequest extends ExportRequest {
  subtitle?: string;
  totals?: Record<string, string | number>;
  businessName?: string;
  date?: string;
}

function valueText(value: unknown, empty: string): string {
  if (value === null || value === undefined) return empty;
  if (typeof value === 'number') return numberText(value);
  return String(value);
}

function cellText(column: ExportColumn, row: ExportRow, empty: string): string {
  const raw = row[column.key];
  return column.format ? String(column.format(raw)) : valueText(raw, empty);
}

const quote = (text: string) => '"' + text.replace(/"/g, '""') + '"';
const NUMERIC = /^[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?$/;
const FORMULA_START = /^[=+\-@\t\r]/;

/** A spreadsheet would run a cell that starts like a formula; such text gets a leading apostrophe. */
function neutralise(text: string): string {
  return FORMULA_START.test(text) && !NUMERIC.test(text) ? "'" + text : text;
}

/** The CSV text: mark, header, one line per row, LF between lines, no final line feed. */
export function buildCsv(columns: ExportColumn[], data: ExportRow[]): string {
  const header = columns.map((c) => quote(c.label)).join(',');
  const lines = data.map((row) => columns.map((c) => quote(neutralise(cellText(c, row, '')))).join(','));
  return '\uFEFF' + header + '\n' + lines.join('\n');
}

/** "فواتير_2025-03-05.csv": runs of white space become one underscore, then the local date. */
export function csvFileName(title: string, now: Date = new Date()): string {
  return `${title.replace(/\s+/g, '_')}_${todayLocal(now)}.csv`;
}

/** Hands a generated file to the web view as a download; the temporary link goes a second later. */
export function offerDownload(data: BlobPart, fileName: string, mimeType: string): void {
  const blob = new Blob([data], { type: mimeType });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/**
 * Hands a large document over piece by piece, in order, through `write`; it may run twice when the
 * file cannot be written and the document is offered as a download instead.
 */
export type TextProducer = (write: (piece: string) => Promise<void>) => Promise<void>;

export interface SaveTextFileRequest {
  /** The whole text, or a producer of a document too large to hold as one text. */
  text: string | TextProducer;
  fileName: string;
  mimeType: string;
  dialogTitle: string;
  filters: DialogFilter[];
}

/** Where a saved file went: a path chosen in the save dialog, or a download under its name. */
export type SavedFile = { path: string } | { downloaded: string };

/** The host could not write the chosen file. */
class FileWriteError extends Error {}

/**
 * Saves a generated text file where the user chooses, through the host's save dialog and file
 * service. Null when the user closed the dialog without a path (nothing is written); when the
 * dialog or the write is not available, the file is offered as a download instead. A producer's
 * own failure is passed on.
 */
export async function saveTextFile(request: SaveTextFileRequest): Promise<SavedFile | null> {
  const download = async (): Promise<SavedFile> => {
    offerDownload(typeof request.text === 'string' ? request.text : await collectPieces(request.text), request.fileName, request.mimeType);
    return { downloaded: request.fileName };
  };
  let path: string | null;
  try {
    // The dialog and file services are loaded with the first save.
    const { saveFileDialog } = await import('./host');
    path = await saveFileDialog({ title: request.dialogTitle, defaultPath: request.fileName, filters: request.filters });
  } catch {
    return download();
  }
  if (!path) return null;
  try {
    await writeToFile(path, request.text);
    return { path };
  } catch (e) {
    if (e instanceof FileWriteError) return download();
    throw e;
  }
}

/** A produced document gathered as UTF-8 pieces into one blob, for a download or an upload. */
export async function collectPieces(produce: TextProducer): Promise<Blob> {
  const pieces: Blob[] = [];
  await produce(async (piece) => {
    pieces.push(new Blob([piece]));
  });
  return new Blob(pieces);
}

/**
 * Writes the text, or each produced piece added to the end of the file. If anything fails part-way,
 * the file is emptied (a part of a document must not pass for the whole) and the error goes on.
 */
async function writeToFile(path: string, text: string | TextProducer): Promise<void> {
  const { writeTextFile } = await import('./host');
  let written = 0;
  const write = async (piece: string) => {
    try {
      await writeTextFile(path, piece, { append: written > 0 });
    } catch (e) {
      throw new FileWriteError(String(e));
    }
    written++;
  };
  try {
    if (typeof text === 'string') await write(text);
    else await text(write);
    if (written === 0) await write('');
  } catch (e) {
    if (written > 0) await writeTextFile(path, '').catch(() => undefined);
    throw e;
  }
}

/**
 * Writes the CSV file where the user chooses. Gives the saved path, null when the user
 * cancelled, or the file name when the text was offered as a download instead.
 */
export async function exportToCsv(request: ExportRequest): Promise<string | null> {
  const saved = await saveTextFile({
    text: buildCsv(request.columns, request.data),
    fileName: csvFileName(request.title),
    mimeType: 'text/csv;charset=utf-8',
    dialogTitle: 'حفظ ملف Excel',
    filters: [
      { name: 'CSV (Excel)', extensions: ['csv'] },
      { name: 'كل الملفات', extensions: ['*'] },
    ],
  });
  if (!saved) return null;
  return 'path' in saved ? saved.path : saved.downloaded;
}

/** The print document of a report table; every text from the request is escaped. */
export function buildReportHtml(request: PrintRequest, now: Date = new Date()): string {
  const { title, subtitle, columns, data, totals, businessName, date } = request;
  const align = (c: ExportColumn) => c.align ?? 'right';
  const dateLine = date ? date : now.toLocaleDateString(AR_LOCALE);
  // Each value is isolated in the direction of its own text (<bdi>): an Arabic name reads right to
  // left, a phone number, date, time or signed amount left to right, on the right-to-left page.
  const head = columns
    .map(
      (c) =>
        `<th style="padding:6px 8px;text-align:${align(c)};font-size:11px;border-bottom:2px solid #333;white-space:nowrap">${escapeHtml(c.label)}</th>`,
    )
    .join('');
  const body = data
    .map((row, i) => {
      const cells = columns
        .map(
          (c) =>
            `<td style="padding:4px 8px;text-align:${align(c)};font-size:11px;border-bottom:1px solid #e5e5e5">${isolated(cellText(c, row, '-'))}</td>`,
        )
        .join('');
      return `<tr style="background:${i % 2 === 0 ? '#fff' : '#f9f9f9'}">${cells}</tr>`;
    })
    .join('');
  const foot = totals
    ? '<tfoot><tr>' +
      columns
        .map(
          (c) =>
            `<td style="padding:6px 8px;text-align:${align(c)};font-weight:bold;font-size:11px;border-top:2px solid #333">${isolated(valueText(totals[c.key], ''))}</td>`,
        )
        .join('') +
      '</tr></tfoot>'
    : '';
  return printDocument(
    title,
    `@page { size: A4; margin: 15mm; }
body { font-family: 'Cairo', 'Segoe UI', sans-serif; color: #333; }
.header { text-align: center; margin-bottom: 20px; border-bottom: 2px solid #333; padding-bottom: 10px; }
table { width: 100%; border-collapse: collapse; }
@media print { * { -webkit-print-color-adjust: exact; print-color-adjust: exact; } }`,
    `<div class="header">
<h1 style="font-size:18px;margin:0 0 4px">${escapeHtml(businessName ? businessName : 'POS System')}</h1>
<h2 style="font-size:14px;color:#666;margin:0 0 4px">${escapeHtml(title)}</h2>
${subtitle ? `<p style="font-size:11px;color:#999;margin:0">${isolated(subtitle)}</p>` : ''}
<p style="font-size:10px;color:#999;margin:4px 0 0">${isolated(dateLine)}</p>
</div>
<table>
<thead><tr>${head}</tr></thead>
<tbody>${body}</tbody>
${foot}
</table>
<div style="text-align:center;font-size:9px;color:#999;margin-top:20px">${escapeHtml('تم الإنشاء بواسطة POS System — ' + now.toLocaleString(AR_LOCALE))}</div>`,
  );
}

/** Size of the hidden print frame (CSS lengths). */
export interface PrintFrameSize {
  width: string;
  height: string;
}

/** Prints a document through a hidden frame; the frame goes 3 s after the print request returns. */
export function printHtmlDocument(html: string, size: PrintFrameSize = { width: '210mm', height: '297mm' }): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  Object.assign(frame.style, {
    position: 'fixed',
    top: '-9999px',
    left: '-9999px',
    width: size.width,
    height: size.height,
    border: '0',
  });
  document.body.appendChild(frame);
  const doc = frame.contentDocument ?? frame.contentWindow?.document;
  if (!doc) {
    frame.remove();
    return;
  }
  let printed = false;
  const print = () => {
    if (printed) return;
    printed = true;
    try {
      frame.contentWindow?.focus();
      frame.contentWindow?.print();
    } finally {
      setTimeout(() => frame.remove(), 3000);
    }
  };
  frame.addEventListener('load', print, { once: true });
  doc.open();
  doc.write(html);
  doc.close();
  if (doc.readyState === 'complete') setTimeout(print, 0);
}

/** Prints the request as a right-to-left A4 table. */
export function printReport(request: PrintRequest): void {
  printHtmlDocument(buildReportHtml(request));
}
