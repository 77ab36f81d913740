// Product search through the trigram index against a real host: the same rows in the same order
// as the plain LIKE search, on a generated catalogue of Arabic, Latin, digits, wildcards and quotes;
// pages that add up to the whole list; and an index that follows the rows it covers.
import { describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { select as sql, exec as run } from '../../support/sql';
import {
  countProductQuery,
  getProducts,
  productQueryStatement,
  queryProducts,
  trigramMatch,
  updateProduct,
} from '../../../web/core/data';

let serve: PosServe;

// The search as the products table alone answers it.
const likeIds = async (search: string, categoryId: number | null = null) =>
  (
    await sql<{ id: number }>(
      serve,
      'SELECT id FROM products WHERE (name_ar LIKE $1 OR name_en LIKE $1 OR barcode LIKE $1 OR sku LIKE $1) ' +
        'AND ($2 IS NULL OR category_id = $2) ORDER BY id DESC',
      [search ? `%${search}%` : '%', categoryId],
    )
  ).map((r) => r.id);

/** A small deterministic generator, so a failure names a term that can be tried again. */
function generator(seed: number) {
  let x = seed;
  const next = () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x / 2147483648;
  };
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)];
  return { next, pick };
}

const LETTERS = [...'منتجشايقهوحليبأخضر', ...'abcdeXYZ', ...'0123456789', '%', '_', ' ', 'É', 'é', 'Ω', 'ω', '"', "'", 'ـ'];

function word(g: ReturnType<typeof generator>, min: number, max: number): string {
  const n = min + Math.floor(g.next() * (max - min + 1));
  let s = '';
  for (let i = 0; i < n; i++) s += g.pick(LETTERS);
  return s;
}

let categoryA = 0;
let rows: { name_ar: string; name_en: string | null; barcode: string | null; sku: string | null }[] = [];

coreHostForTests(async (s) => {
  serve = s;
  categoryA = (await run(serve, "INSERT INTO categories (name_ar) VALUES ('أ')")).lastInsertId;
  const g = generator(26);
  rows = Array.from({ length: 400 }, (_, i) => ({
    name_ar: word(g, 2, 14),
    name_en: g.next() < 0.25 ? null : word(g, 0, 12),
    barcode: g.next() < 0.3 ? null : `${word(g, 1, 6)}#${i}`,
    sku: g.next() < 0.5 ? null : `${word(g, 0, 5)}@${i}`,
  }));
  const values: unknown[] = [];
  const tuples = rows.map((r, i) => {
    values.push(r.name_ar, r.name_en, r.barcode, r.sku, i % 3 === 0 ? categoryA : null);
    const k = i * 5;
    return `($${k + 1}, $${k + 2}, $${k + 3}, $${k + 4}, $${k + 5}, 1)`;
  });
  await run(serve, `INSERT INTO products (name_ar, name_en, barcode, sku, category_id, sell_price) VALUES ${tuples.join(', ')}`, values);
});

describe('the index query of a search text', () => {
  test.each([
    ['', null],
    ['ab', null],
    ['%ab_', null],
    ['abc', '"abc"'],
    ['منتج', '"منتج"'],
    ['ab%cde_fgh', '"cde" AND "fgh"'],
    ['a"bc', '"a""bc"'],
    ['ÉéΩ', '"ÉéΩ"'],
  ])('%j gives %j', (search, want) => {
    expect(trigramMatch(search)).toBe(want);
  });

  test('terms of three characters or more read the index; shorter ones keep to LIKE', () => {
    expect(productQueryStatement({ search: 'abc' }).sql).toMatch(/products_fts MATCH/);
    expect(productQueryStatement({ search: 'ab' }).sql).not.toMatch(/products_fts/);
  });
});

describe('search through the index gives exactly the LIKE rows, in their order', () => {
  // Terms cut from the stored texts (with ASCII case changed and wildcards put in), plus fixed ones.
  function terms(): string[] {
    const g = generator(7);
    const out = ['%', '_', '%%%', '___', '"', '""', "'", 'é', 'É', 'Ωω', 'ΩΩΩ', 'xyz', 'XYZ', 'ـــ', '  ', 'a%', '%b%c%d'];
    for (let i = 0; i < 150; i++) {
      const r = g.pick(rows);
      const source = g.pick([r.name_ar, r.name_en ?? r.name_ar, r.barcode ?? r.name_ar, r.sku ?? r.name_ar]);
      const chars = [...source];
      const start = Math.floor(g.next() * chars.length);
      const length = 1 + Math.floor(g.next() * 6);
      let term = chars.slice(start, start + length).join('');
      if (g.next() < 0.3) term = [...term].map((c) => (g.next() < 0.5 ? c.toUpperCase() : c.toLowerCase())).join('');
      if (g.next() < 0.15) term = term.slice(0, 1) + g.pick(['%', '_']) + term.slice(2);
      if (term) out.push(term);
    }
    return out;
  }

  // Some 170 terms, three reads each: more time than one ordinary test on a busy machine.
  test('every term gives the LIKE rows in their order, and the LIKE count', { timeout: 120_000 }, async () => {
    const usedIndex = new Set<string>();
    const mismatches: unknown[] = [];
    for (const term of terms()) {
      const want = await likeIds(term);
      const got = (await getProducts(term)).map((p) => p.id);
      if (JSON.stringify(got) !== JSON.stringify(want)) mismatches.push({ term, want: want.length, got: got.length });
      if (trigramMatch(term) !== null && want.length > 0) usedIndex.add(term);
      expect(await countProductQuery({ search: term })).toBe(want.length);
    }
    expect(mismatches).toEqual([]);
    // The comparison means something only if many terms went through the index and found rows.
    expect(usedIndex.size).toBeGreaterThan(40);
  });

  test('pages of 7, with and without a category, add up to the whole list; its count and a page at a position agree', { timeout: 120_000 }, async () => {
    for (const term of ['', 'ab', 'منت', '%', '0_1']) {
      for (const categoryId of [null, categoryA]) {
        const paged: number[] = [];
        let before: number | null = null;
        for (;;) {
          const page = await queryProducts({ search: term, categoryId, beforeId: before, limit: 7 });
          paged.push(...page.map((p) => p.id));
          if (page.length < 7) break;
          before = page[page.length - 1].id;
        }
        const want = await likeIds(term, categoryId);
        expect({ term, categoryId, ids: paged }).toEqual({ term, categoryId, ids: want });
        expect({ term, categoryId, n: await countProductQuery({ search: term, categoryId }) }).toEqual({ term, categoryId, n: want.length });
        const middle = Math.floor(want.length / 2);
        const at = (await queryProducts({ search: term, categoryId, offset: middle, limit: 7 })).map((p) => p.id);
        expect({ term, categoryId, at }).toEqual({ term, categoryId, at: want.slice(middle, middle + 7) });
      }
    }
  });
});

describe('the index follows the products', () => {
  test('a rename is found by its new name only; a deleted product is gone; a new one is found', async () => {
    const id = (await run(serve, "INSERT INTO products (name_ar, sell_price, sku) VALUES ('برتقال طازج', 1, 'ORANGE-77')")).lastInsertId;
    expect((await getProducts('برتقال')).map((p) => p.id)).toEqual([id]);
    await updateProduct(id, { name_ar: 'ليمون أصفر', sku: 'LEMON-77' });
    expect(await getProducts('برتقال')).toEqual([]);
    expect(await getProducts('orange')).toEqual([]);
    expect((await getProducts('ليمون')).map((p) => p.id)).toEqual([id]);
    expect((await getProducts('lemon-7')).map((p) => p.id)).toEqual([id]);
    await run(serve, 'DELETE FROM products WHERE id = $1', [id]);
    expect(await getProducts('ليمون')).toEqual([]);
    expect(await sql(serve, 'SELECT rowid FROM products_fts WHERE rowid = $1', [id])).toEqual([]);
  });

  test('stock and price changes leave the index alone', async () => {
    const id = (await run(serve, "INSERT INTO products (name_ar, sell_price) VALUES ('عسل جبلي', 1)")).lastInsertId;
    // Mark the index row so that any rewrite of it would show.
    await run(serve, "UPDATE products_fts SET name_en = 'marker' WHERE rowid = $1", [id]);
    await run(serve, "UPDATE products SET stock_qty = stock_qty - 1, sell_price = 2, updated_at = datetime('now') WHERE id = $1", [id]);
    expect(await sql(serve, 'SELECT name_en FROM products_fts WHERE rowid = $1', [id])).toEqual([{ name_en: 'marker' }]);
    await run(serve, "UPDATE products SET name_en = 'Mountain honey' WHERE id = $1", [id]);
    expect(await sql(serve, 'SELECT name_en FROM products_fts WHERE rowid = $1', [id])).toEqual([{ name_en: 'Mountain honey' }]);
  });
});
