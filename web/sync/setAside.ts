// Why a received change was set aside: a stable code stored with it (sync_failed.reason) that the
// interface says in the shop's language, beside the English text kept for the log (sync_failed.error).
// Some are set aside by design, not by a fault: each till's administrators are its own, so another
// till's administrator and its changes never apply here; they are listed for the owner but not
// counted as changes that failed.
import { getDb } from '../core/db';

/** Reasons of the apply itself; the users' rules have theirs in receivedUsers.ts. */
export const APPLY_REASONS = {
  /** A value or action that does not fit this till's columns. */
  malformed: 'malformed',
  /** A reference to a row that never arrived here. */
  missingParent: 'missing-parent',
  /** The database refused the write (a unique value held by another row, say). */
  database: 'database',
  /** A later change of a row whose earlier change was set aside: it shares that change's reason. */
  earlierSetAside: 'earlier-set-aside',
  /** A change that waited behind an earlier one of its row until its tries ran out. */
  waiting: 'waiting',
  /** A delete from a till that had not seen the row's running sums as they are here: the row is kept and sent again. */
  accountMoved: 'account-moved',
} as const;

/** A refusal of a received change: its reason's code and the English text for the log. */
export interface Refusal {
  reason: string;
  error: string;
}

/** Reasons set aside by design: each till keeps its own administrators. */
export const SET_ASIDE_BY_DESIGN: readonly string[] = ['new-administrator', 'raise-to-administrator', 'administrator-pin', 'keep-an-administrator'];

/** Set-aside changes of one reason. */
export interface SetAsideGroup {
  /** The reason's code; empty for a row stored without one by an older version. */
  reason: string;
  byDesign: boolean;
  count: number;
  /** One of the group's English texts, for a reason this version has no words for. */
  example: string;
}

export interface SetAsideSummary {
  /** Changes set aside for a fault. */
  failed: number;
  /** By reason, those set aside for a fault first, larger groups first. */
  groups: SetAsideGroup[];
}

/** At most this many reason lines are read: a row stored without a code is a line of its own. */
const GROUP_LINES = 20;

/**
 * The set-aside changes by reason. A later change of a row set aside earlier counts under the
 * reason of that row's first set-aside change, so another till's administrator and every change
 * made to it since are one line, set aside by design.
 */
export async function getSetAsideSummary(): Promise<SetAsideSummary> {
  const db = await getDb();
  const design = SET_ASIDE_BY_DESIGN.map((_, i) => `$${i + 2}`).join(', ');
  const rows = await db.select<{ reason: string | null; by_design: number; n: number; example: string; failed: number }>(
    'WITH aside AS (SELECT COALESCE(CASE WHEN f.reason = $1 THEN (' +
      'SELECT g.reason FROM sync_failed g WHERE g.set_aside = 1 AND g.table_name = f.table_name AND g.uid = f.uid ' +
      'AND g.reason IS NOT $1 ORDER BY g.id LIMIT 1) END, f.reason) AS reason, f.error FROM sync_failed f WHERE f.set_aside = 1), ' +
      `grouped AS (SELECT reason, COALESCE(reason IN (${design}), 0) AS by_design, COUNT(*) AS n, MIN(error) AS example ` +
      'FROM aside GROUP BY reason, CASE WHEN reason IS NULL THEN error END) ' +
      'SELECT reason, by_design, n, example, (SELECT COALESCE(SUM(n), 0) FROM grouped WHERE by_design = 0) AS failed ' +
      `FROM grouped ORDER BY by_design, n DESC, reason LIMIT ${GROUP_LINES}`,
    [APPLY_REASONS.earlierSetAside, ...SET_ASIDE_BY_DESIGN],
  );
  return {
    failed: Number(rows[0]?.failed ?? 0),
    groups: rows.map((r) => ({ reason: r.reason ?? '', byDesign: Number(r.by_design) === 1, count: Number(r.n), example: r.example ?? '' })),
  };
}
