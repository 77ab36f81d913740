// @vitest-environment jsdom
// The paged list window: a view moving through a long list holds only the rows around it, reads
// larger pages while it waits at the edge, reads dropped rows again on the way back, and never
// mixes the answers of an older list into a newer one. A counted list reads a far view's rows at
// their own position. A keystroke reads at once unless a first page is still being read.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { act } from 'react';
import {
  addBackward,
  addForward,
  knownLength,
  nextRead,
  SEARCH_DEBOUNCE_MS,
  usePagedList,
  type PagedList,
  type WindowPolicy,
} from '../../../web/core/pagedList';
import type { PageRequest } from '../../../web/core/keyset';
import { mountRoot, type Mounted } from '../../support/reactRoot';

interface Row {
  id: number;
}

const POLICY: WindowPolicy = { page: 10, maxPage: 80, keep: 100, margin: 5 };
// A list of 1000 rows, highest id first, as the product lists are.
const LIST: Row[] = Array.from({ length: 1000 }, (_, i) => ({ id: 1000 - i }));

function pageOf(list: Row[], req: PageRequest<Row>): Row[] {
  if (req.before) {
    const at = list.findIndex((r) => r.id === req.before!.id);
    return list.slice(Math.max(0, at - req.limit), at);
  }
  const from = req.after ? list.findIndex((r) => r.id === req.after!.id) + (req.inclusive ? 0 : 1) : (req.offset ?? 0);
  return list.slice(from, from + req.limit);
}

describe('the window rules', () => {
  const win = (start: number, n: number, atEnd = false) => ({ start, rows: LIST.slice(start, start + n), atEnd });

  test('a view near either edge asks for a page there; one waiting past the edge doubles the last page', () => {
    const none = { forward: 0, backward: 0 };
    expect(nextRead(win(0, 50), { first: 0, last: 20 }, none, POLICY)).toBeNull();
    expect(nextRead(win(0, 50), { first: 30, last: 46 }, none, POLICY)).toMatchObject({ direction: 'forward', anchor: LIST[49], limit: 10 });
    expect(nextRead(win(0, 50), { first: 40, last: 49 }, { forward: 40, backward: 0 }, POLICY)).toMatchObject({ limit: 80 });
    expect(nextRead(win(0, 50, true), { first: 40, last: 49 }, none, POLICY)).toBeNull();
    expect(nextRead(win(200, 50), { first: 203, last: 220 }, none, POLICY)).toMatchObject({ direction: 'backward', anchor: LIST[200], limit: 10 });
    expect(nextRead(win(200, 50), { first: 150, last: 170 }, { forward: 0, backward: 20 }, POLICY)).toMatchObject({ limit: 40 });
  });

  test('with the count known, a view far from the held rows reads at its own position; one near them reads on', () => {
    const none = { forward: 0, backward: 0 };
    const cases: [string, ReturnType<typeof win>, { first: number; last: number }, object | null][] = [
      ['near the end of the held rows', win(0, 50), { first: 30, last: 46 }, { direction: 'forward', limit: 10 }],
      ['the end of the list', win(0, 50), { first: 985, last: 999 }, { direction: 'jump', offset: 980, limit: 25 }],
      ['the middle', win(0, 50), { first: 500, last: 515 }, { direction: 'jump', offset: 495, limit: 26 }],
      ['far above the held rows', win(900, 50), { first: 10, last: 25 }, { direction: 'jump', offset: 5, limit: 26 }],
      ['the top', win(900, 50), { first: 0, last: 15 }, { direction: 'jump', offset: 0, limit: 21 }],
      ['a list held whole', win(0, 50, true), { first: 500, last: 515 }, null],
    ];
    for (const [name, w, view, want] of cases) {
      const read = nextRead(w, view, none, POLICY, 1000);
      if (want === null) expect(read, name).toBeNull();
      else expect(read, name).toMatchObject(want);
    }
    // The length shown: the count until the last row is held, then the held rows' end.
    expect(knownLength(win(0, 50), 1000)).toBe(1000);
    expect(knownLength(win(0, 50), null)).toBe(50);
    expect(knownLength(win(900, 40, true), 1000)).toBe(940);
  });

  test('adding a page drops held rows far from the view, never those near it', () => {
    const view = { first: 95, last: 110 };
    const grown = addForward(win(0, 100), LIST.slice(100, 120), 20, view, POLICY);
    expect(grown.start).toBe(20);
    expect(grown.rows).toEqual(LIST.slice(20, 120));
    // Every held row is near the view: nothing is dropped, and a short page marks the end.
    const near = addForward(win(0, 100), LIST.slice(100, 105), 20, { first: 0, last: 104 }, POLICY);
    expect(near).toMatchObject({ start: 0, atEnd: true });
    expect(near.rows).toHaveLength(105);
    const back = addBackward(win(100, 100, true), LIST.slice(90, 100), 10, { first: 90, last: 120 }, POLICY);
    expect(back).toMatchObject({ start: 90, atEnd: false });
    expect(back.rows).toEqual(LIST.slice(90, 190));
    // A short page read upwards reaches the top.
    expect(addBackward(win(4, 10), LIST.slice(0, 4), 10, { first: 0, last: 5 }, POLICY).start).toBe(0);
  });
});

describe('the hook', () => {
  let mounted: Mounted;
  let list: PagedList<Row>;
  let reads: PageRequest<Row>[];
  // The list key of each read, in order.
  let readKeys: string[];
  let pending: { req: PageRequest<Row>; release: () => void }[];
  let hold = false;
  let rows = LIST;
  // Counts asked, each with the length of the list it was asked of; held while holdCounts.
  let counts: { n: number; release: () => void }[];
  let holdCounts = false;

  function Harness(props: { listKey: string; counted?: boolean }) {
    const { counted } = props;
    list = usePagedList<Row>(
      props.listKey,
      (req) => {
        reads.push(req);
        readKeys.push(props.listKey);
        const answer = pageOf(rows, req);
        if (!hold) return Promise.resolve(answer);
        return new Promise((resolve) => pending.push({ req, release: () => resolve(answer) }));
      },
      {
        policy: POLICY,
        count: counted
          ? () => {
              const n = rows.length;
              if (!holdCounts) {
                counts.push({ n, release: () => undefined });
                return Promise.resolve(n);
              }
              return new Promise((resolve) => counts.push({ n, release: () => resolve(n) }));
            }
          : undefined,
      },
    );
    return null;
  }

  const settle = async () => {
    for (let i = 0; i < 20; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
  };
  const show = async (first: number, last: number) => {
    await act(async () => list.showing(first, last));
    await settle();
  };
  const heldMatchTheList = () => {
    for (let i = list.start; i < list.start + list.rows.length; i++) expect(list.rowAt(i)).toBe(rows[i]);
  };

  beforeEach(() => {
    mounted = mountRoot();
    reads = [];
    readKeys = [];
    pending = [];
    hold = false;
    rows = LIST;
    counts = [];
    holdCounts = false;
  });
  afterEach(() => mounted.remove());

  test('a view scrolled fast to the end gets there in few reads, holding a bounded window, and back to the top', async () => {
    await act(async () => mounted.root.render(<Harness listKey="a" />));
    await settle();
    expect(list.rows).toEqual(LIST.slice(0, 10));
    // The view keeps jumping to the last position it can show, as a fast scroll does.
    for (let step = 0; step < 100 && !list.complete && list.start + list.rows.length < 1000; step++) {
      await show(Math.max(0, list.count - 15), list.count - 1);
      heldMatchTheList();
      expect(list.rows.length).toBeLessThanOrEqual(POLICY.keep + POLICY.maxPage);
    }
    expect(list.count).toBe(1000);
    expect(list.rowAt(999)).toEqual({ id: 1 });
    expect(reads.length).toBeLessThan(25);
    expect(list.start).toBeGreaterThan(0);
    // On the way back up, the dropped rows are read again.
    for (let step = 0; step < 200 && list.start > 0; step++) {
      await show(Math.max(0, list.start - 3), list.start + 12);
      heldMatchTheList();
      expect(list.rows.length).toBeLessThanOrEqual(POLICY.keep + POLICY.maxPage);
    }
    expect(list.start).toBe(0);
    expect(list.rowAt(0)).toEqual({ id: 1000 });
    expect(list.complete).toBe(false);
  });

  test('an answer for an older list is dropped; reload reads the held rows again from the first one held', async () => {
    await act(async () => mounted.root.render(<Harness listKey="a" />));
    await settle();
    hold = true;
    await act(async () => list.showing(0, 9));
    expect(pending.map((p) => p.req.after)).toEqual([LIST[9]]);
    // A new list starts while the page of the old one is still being read.
    rows = LIST.filter((r) => r.id % 2 === 0);
    await act(async () => mounted.root.render(<Harness listKey="b" />));
    await act(async () => new Promise((r) => setTimeout(r, 60)));
    pending.find((p) => p.req.after === undefined)!.release();
    await settle();
    pending.find((p) => p.req.after === LIST[9])!.release();
    await settle();
    expect(list.loadedKey).toBe('b');
    expect(list.rows).toEqual(rows.slice(0, 10));

    hold = false;
    for (let step = 0; step < 30 && list.start === 0; step++) await show(list.count - 5, list.count - 1);
    const start = list.start;
    const held = list.rows.length;
    reads = [];
    await act(async () => list.reload());
    await settle();
    expect(reads[0]).toMatchObject({ after: rows[start], inclusive: true, limit: held });
    expect(list.start).toBe(start);
    heldMatchTheList();
  });

  test('a counted list spans every row at once: the end and the top are one read away, and a shorter list ends where it ends', async () => {
    await act(async () => mounted.root.render(<Harness listKey="a" counted />));
    await settle();
    expect(list.count).toBe(1000);
    expect(list.rowAt(500)).toBeUndefined();
    reads = [];
    await show(985, 999);
    expect(reads).toEqual([{ offset: 980, limit: 25 }]);
    expect(list.rowAt(999)).toEqual({ id: 1 });
    expect(list.rowAt(985)).toEqual({ id: 15 });
    heldMatchTheList();
    // Scrolling up from there reads on by key; the top is again one read.
    await show(970, 984);
    heldMatchTheList();
    expect(list.rowAt(970)).toEqual({ id: 30 });
    reads = [];
    await show(0, 14);
    expect(reads).toHaveLength(1);
    expect(list.rowAt(0)).toEqual({ id: 1000 });
    heldMatchTheList();

    // The list lost rows since it was counted: a view past its real end counts again and settles on
    // its last rows.
    await act(async () => mounted.root.render(<Harness listKey="b" counted />));
    await settle();
    expect(list.count).toBe(1000);
    rows = LIST.slice(0, 900);
    reads = [];
    await show(985, 999);
    await show(list.count - 15, list.count - 1);
    expect(reads).toHaveLength(2);
    expect(list.count).toBe(900);
    expect(list.rowAt(899)).toEqual(rows[899]);
    heldMatchTheList();
  });

  test('a keystroke reads at once; keys typed while its page is being read take one read after a pause, and only it lands', async () => {
    await act(async () => mounted.root.render(<Harness listKey="a" />));
    await settle();
    readKeys = [];
    hold = true;
    // Nothing is being read: the keystroke's read goes out with it, before any timer could run.
    await act(async () => mounted.root.render(<Harness listKey="b" />));
    expect(readKeys).toEqual(['b']);
    // The rest of a scanned code arrives while b's page is still being read.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      for (const key of ['bc', 'bcd', 'bcde']) await act(async () => mounted.root.render(<Harness listKey={key} />));
      expect(readKeys).toEqual(['b']);
      rows = LIST.slice(500);
      await act(async () => {
        vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
      });
      expect(readKeys).toEqual(['b', 'bcde']);
    } finally {
      vi.useRealTimers();
    }
    await act(async () => pending[1].release());
    await settle();
    await act(async () => pending[0].release());
    await settle();
    expect(list.loadedKey).toBe('bcde');
    expect(list.rows).toEqual(LIST.slice(500, 510));
  });

  test("a counted list asks its count beside its first page, and an older list's count never lands on a newer one", async () => {
    hold = true;
    holdCounts = true;
    await act(async () => mounted.root.render(<Harness listKey="a" counted />));
    await settle();
    // Both reads are out before either answers.
    expect(pending).toHaveLength(1);
    expect(counts).toHaveLength(1);
    // The list is typed again (a shorter one) before list a answers.
    rows = LIST.slice(0, 500);
    await act(async () => mounted.root.render(<Harness listKey="b" counted />));
    await settle();
    expect(pending).toHaveLength(2);
    expect(counts).toHaveLength(2);
    // b's page, then a's page and count, then b's count: only b's figures land.
    await act(async () => pending[1].release());
    await settle();
    await act(async () => {
      pending[0].release();
      counts[0].release();
    });
    await settle();
    expect(list.rows).toEqual(rows.slice(0, 10));
    expect(list.count).not.toBe(1000);
    await act(async () => counts[1].release());
    await settle();
    expect(list.count).toBe(500);
    heldMatchTheList();
  });
});
