import { expect, test, describe } from 'vitest';
import { buildCsv, buildReportHtml, csvFileName, type ExportColumn } from '../../../web/core/export';
import { fixed2 } from '../../../web/core/format';
import { restoreTimeZone, setTimeZone } from '../../support/timeZone';

const columns: ExportColumn[] = [
  { key: 'name', label: 'الاسم "الكامل"' },
  { key: 'qty', label: 'الكمية', align: 'center' },
  { key: 'price', label: 'السعر', format: (v) => fixed2(v) },
];

describe('CSV text', () => {
  test('bytes: mark, quoted header, quoted cells, LF between lines, no final line feed', () => {
    const csv = buildCsv(columns, [
      { name: 'علبة "كبيرة"', qty: 3, price: 5 },
      { name: 'a,b\nc', qty: 0.1, price: null },
      { name: null, qty: 12.5, active: true },
    ]);
    const bytes = new TextEncoder().encode(csv);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(csv).toBe(
      '\uFEFF"الاسم ""الكامل""","الكمية","السعر"\n' +
        '"علبة ""كبيرة""","3","5.00"\n' +
        '"a,b\nc","0.1","0.00"\n' +
        '"","12.5","0.00"',
    );
    expect(csv.includes('\r')).toBe(false);
  });

  test('no rows gives the mark, the header and one line feed', () => {
    expect(buildCsv(columns, [])).toBe('\uFEFF"الاسم ""الكامل""","الكمية","السعر"\n');
  });

  test('zero, flags and absent fields', () => {
    const cols: ExportColumn[] = [
      { key: 'a', label: 'a' },
      { key: 'b', label: 'b' },
      { key: 'c', label: 'c' },
    ];
    expect(buildCsv(cols, [{ a: 0, b: false }])).toBe('\uFEFF"a","b","c"\n"0","false",""');
  });

  test.each([
    ['=SUM(A1:A9)', "'=SUM(A1:A9)"],
    ['+cmd|calc', "'+cmd|calc"],
    ['-2+3', "'-2+3"],
    ['@HYPERLINK("x")', `'@HYPERLINK(""x"")`],
    ['\tx', "'\tx"],
    ['\rx', "'\rx"],
    ['-5', '-5'],
    ['+201001234567', '+201001234567'],
    ['a=b', 'a=b'],
  ])('text cell %j is written as %j', (value, written) => {
    const csv = buildCsv([{ key: 'v', label: 'v' }], [{ v: value }]);
    expect(csv.split('\n')[1]).toBe(`"${written}"`);
  });

  test('numbers stay numbers, also through a format', () => {
    const csv = buildCsv([{ key: 'v', label: 'v', format: (v) => fixed2(v) }, { key: 'w', label: 'w' }], [{ v: -5, w: -0.25 }]);
    expect(csv.split('\n')[1]).toBe('"-5.00","-0.25"');
  });
});

test.each([
  // 23:30 UTC on 5 March is 6 March east of UTC: the name carries the shop's own date.
  ['UTC', 'فواتير', 'فواتير_2025-03-05.csv'],
  ['Asia/Riyadh', 'فواتير', 'فواتير_2025-03-06.csv'],
  ['America/New_York', 'تقرير  المبيعات\tاليومي', 'تقرير_المبيعات_اليومي_2025-03-05.csv'],
])('%s: file name of %j', (tz, title, name) => {
  setTimeZone(tz);
  try {
    expect(csvFileName(title, new Date('2025-03-05T23:30:00Z'))).toBe(name);
  } finally {
    restoreTimeZone();
  }
});

describe('print document', () => {
  const now = new Date('2025-03-05T10:00:00Z');

  test('escapes every text of the request', () => {
    const html = buildReportHtml(
      {
        title: '<script>alert(1)</script>',
        subtitle: 'a & b',
        businessName: '<b>محل</b>',
        date: '"x"',
        columns: [{ key: 'n', label: '<i>L</i>' }],
        data: [{ n: '<img src=x onerror=alert(1)>' }],
        totals: { n: '<u>t</u>' },
      },
      now,
    );
    expect(html).not.toMatch(/<script>|<b>|<i>|<img|<u>/);
    expect(html).toContain('&lt;script&gt;alert(1)&lt;/script&gt;');
    expect(html).toContain('&lt;b&gt;محل&lt;/b&gt;');
    expect(html).toContain('a &amp; b');
    expect(html).toContain('&quot;x&quot;');
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
  });

  test('cells, totals, stripes and defaults', () => {
    const html = buildReportHtml(
      {
        title: 'T',
        columns,
        data: [
          { name: 'x', qty: 0, price: 5 },
          { name: null, price: 1 },
        ],
        totals: { price: '6' },
      },
      now,
    );
    expect(html).toContain('<html dir="rtl" lang="ar">');
    expect(html).toContain('POS System</h1>');
    expect(html).toContain('size: A4; margin: 15mm');
    const rows = [...html.matchAll(/<tr style="background:(#[0-9a-f]+)">(.*?)<\/tr>/g)];
    expect(rows.map((r) => r[1])).toEqual(['#fff', '#f9f9f9']);
    // Each value stands isolated in its own direction (<bdi>) inside its cell.
    const cells = (r: string) => [...r.matchAll(/<td[^>]*><bdi[^>]*>(.*?)<\/bdi><\/td>/g)].map((m) => m[1]);
    expect(cells(rows[0][2])).toEqual(['x', '0', '5.00']);
    expect(cells(rows[1][2])).toEqual(['-', '-', '1.00']);
    const foot = /<tfoot>(.*?)<\/tfoot>/.exec(html)![1];
    expect(cells(foot)).toEqual(['', '', '6']);
    expect(html).toMatch(/text-align:center[^>]*>الكمية/);
    expect(html).not.toContain('margin:0">'); // no subtitle line when none is given
    expect(html).toContain('تم الإنشاء بواسطة POS System — ');
  });

  test('an empty list prints the head and no body rows; no totals, no foot', () => {
    const html = buildReportHtml({ title: 'T', columns, data: [], businessName: '' }, now);
    expect(html).toContain('<tbody></tbody>');
    expect(html).not.toContain('<tfoot>');
    expect(html).toContain('POS System</h1>');
  });
});
