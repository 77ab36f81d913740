// The database handle against a real pos-serve: selects travel compact and come back as the same
// row objects the host's plain form gives, with BLOB values as bytes.
import { expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { DB } from '../../support/sql';
import { rowsOf, select } from '../../../web/core/db';

let serve: PosServe;
coreHostForTests((s) => (serve = s));

test.each([
  ["SELECT 1 AS i, 2.5 AS r, 'نص عربي' AS t, NULL AS n, 9007199254740991 AS big", []],
  ['SELECT $1 AS a, $2 AS b', ['x', 7]],
  ["SELECT 1 AS dup, 2 AS dup, 'z' AS other", []], // a later column of the same name wins
  ['SELECT id, name, role FROM users WHERE id < 0', []], // no rows
  ['WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) SELECT i, i * 1.5 AS half, printf(\'p%d\', i) AS p FROM n', []],
])('%s gives the rows of the plain form', async (query, values) => {
  const plain = await serve.invoke<Record<string, unknown>[]>('plugin:sql|select', { db: DB, query, values });
  const rows = await select(query, values);
  expect(rows).toEqual(plain);
  if (rows.length) expect(Object.keys(rows[0])).toEqual(Object.keys(plain[0]));
});

test('bytes arrive as Uint8Array, and a column named __proto__ stays a column', async () => {
  const [row] = await select<{ b: Uint8Array; e: Uint8Array; __proto__: number }>(
    "SELECT x'00ff10' AS b, x'' AS e, 5 AS __proto__",
  );
  expect(row.b).toBeInstanceOf(Uint8Array);
  expect([...row.b]).toEqual([0, 255, 16]);
  expect([...row.e]).toEqual([]);
  expect(Object.getPrototypeOf(row)).toBe(Object.prototype);
  expect(Object.getOwnPropertyDescriptor(row, '__proto__')?.value).toBe(5);
});

test('an answer already in row objects (a stand-in host) is used as it is', () => {
  const rows = [{ a: 1 }];
  expect(rowsOf(rows)).toBe(rows);
  expect(rowsOf({ columns: ['a', 'b'], rows: [[1, { $blob: 'AQI=' }]] })).toEqual([{ a: 1, b: new Uint8Array([1, 2]) }]);
});
