// Keyset pages of a list in SQL: the rows just after (or just before) a given row in the list's
// order, found by comparing the sort columns with that row's values instead of counting an offset,
// so every page costs the same wherever it lies. The last sort column must be unique and never
// NULL (the row id); others marked nullable may hold NULL, which SQLite sorts first ascending and
// last descending.
import { getDb, type SqlValue } from './db';

export interface SortColumn {
  /** The column's SQL expression. */
  expr: string;
  /** The row property holding its value. */
  key: string;
  desc?: boolean;
  nullable?: boolean;
}

/**
 * One page: the rows after `after`, or before `before` (in list order), or from list position
 * `offset` on (counted by SQL, for a view taken far from the rows held), at most `limit`.
 */
export interface PageRequest<T> {
  after?: T | null;
  /** With `after`: the page starts at that row itself. */
  inclusive?: boolean;
  before?: T | null;
  offset?: number;
  limit: number;
}

export interface KeysetPage {
  /** The condition on the anchor row; null for a first page. */
  where: string | null;
  /** ORDER BY and LIMIT, in the direction read. */
  tail: string;
  /** The rows come back in reverse list order (a page read backwards). */
  reversed: boolean;
}

/**
 * Builds a page's condition and order. `values` receives the bound values; placeholders continue
 * its numbering. Reading backwards orders every column the other way and reverses afterwards.
 */
export function keysetPage<T>(columns: readonly SortColumn[], req: PageRequest<T>, values: SqlValue[]): KeysetPage {
  const anchor = (req.before ?? req.after ?? null) as Record<string, unknown> | null;
  const backwards = req.before !== undefined && req.before !== null;
  const bind = (v: unknown) => {
    values.push(v as SqlValue);
    return `$${values.length}`;
  };
  let where: string | null = null;
  if (anchor) {
    const inclusive = !!req.inclusive && !backwards;
    // Reading forward on an ascending column, or backward on a descending one, goes to larger values.
    const up = (c: SortColumn) => backwards === !!c.desc;
    if (columns.every((c) => !c.nullable && up(c) === up(columns[0]))) {
      // One direction and no NULLs: a row-value comparison, which SQLite answers from an index.
      const keys = columns.map((c) => bind(anchor[c.key]));
      const op = (up(columns[0]) ? '>' : '<') + (inclusive ? '=' : '');
      where = `(${columns.map((c) => c.expr).join(', ')}) ${op} (${keys.join(', ')})`;
    } else {
      // (c1 beyond a1) OR (c1 = a1 AND c2 beyond a2) OR ...; an inclusive page also takes the
      // anchor's own last column.
      const prefix: string[] = [];
      const alternatives: string[] = [];
      columns.forEach((c, i) => {
        const v = anchor[c.key];
        const isNull = v === null || v === undefined;
        const p = isNull ? '' : bind(v);
        const orEqual = i === columns.length - 1 && inclusive ? '=' : '';
        const nulls = c.nullable ? ` OR ${c.expr} IS NULL` : '';
        let beyond: string | null;
        if (isNull) beyond = up(c) ? `${c.expr} IS NOT NULL` : null;
        else if (up(c)) beyond = `${c.expr} >${orEqual} ${p}`;
        else beyond = nulls ? `(${c.expr} <${orEqual} ${p}${nulls})` : `${c.expr} <${orEqual} ${p}`;
        if (beyond) alternatives.push(prefix.length ? `(${[...prefix, beyond].join(' AND ')})` : beyond);
        prefix.push(isNull ? `${c.expr} IS NULL` : `${c.expr} = ${p}`);
      });
      where = alternatives.length ? `(${alternatives.join(' OR ')})` : '0';
      // The first column's bound, implied by the alternatives, lets an index in the list's order
      // start at the anchor instead of reading every row before it.
      const first = columns[0];
      const a0 = anchor[first.key];
      if (!first.nullable && a0 !== null && a0 !== undefined && alternatives.length)
        where = `(${first.expr} ${up(first) ? '>=' : '<='} ${bind(a0)} AND ${where})`;
    }
  }
  const order = columns.map((c) => `${c.expr} ${backwards === !!c.desc ? 'ASC' : 'DESC'}`).join(', ');
  let tail = ` ORDER BY ${order} LIMIT ${bind(Math.max(0, Math.floor(req.limit)))}`;
  if (!anchor && req.offset) tail += ` OFFSET ${bind(Math.max(0, Math.floor(req.offset)))}`;
  return { where, tail, reversed: backwards };
}

/**
 * Reads one page: `select` (SELECT ... FROM ...) with the list's own `conditions` (whose values are
 * already in `values`) and the page's keyset condition; rows come back in list order.
 */
export async function selectPage<T>(
  select: string,
  conditions: readonly string[],
  values: SqlValue[],
  columns: readonly SortColumn[],
  req: PageRequest<unknown>,
): Promise<T[]> {
  const page = keysetPage(columns, req, values);
  const where = page.where ? [...conditions, page.where] : conditions;
  const db = await getDb();
  const rows = await db.select<T>(select + (where.length ? ` WHERE ${where.join(' AND ')}` : '') + page.tail, values);
  return page.reversed ? rows.reverse() : rows;
}

/** How many rows `select` (SELECT ... FROM ...) gives with the list's own `conditions`. */
export async function selectCount(select: string, conditions: readonly string[], values: SqlValue[]): Promise<number> {
  const db = await getDb();
  const where = conditions.length ? ` WHERE ${conditions.join(' AND ')}` : '';
  const [row] = await db.select<{ n: number }>(`SELECT COUNT(*) AS n FROM (${select}${where})`, values);
  return Number(row?.n ?? 0);
}
