// @vitest-environment jsdom
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { act, useEffect } from 'react';
import { ListTable } from '../../../web/core/ListTable';
import { useBusy } from '../../../web/core/actions';
import { mountRoot, type Mounted } from '../../support/reactRoot';

let mounted: Mounted;

beforeEach(() => {
  mounted = mountRoot();
});

afterEach(() => {
  mounted.remove();
  vi.restoreAllMocks();
});

function table(state: { loading: boolean; empty: boolean; showProfit: boolean }) {
  const { host, root } = mounted;
  act(() =>
    root.render(
      <ListTable
        testId="t"
        headers={['A', state.showProfit ? { label: 'P', testId: 'p-head' } : null, 'B']}
        loading={state.loading}
        empty={state.empty}
        placeholders={4}
        emptyText="none"
        emptyTestId="t-empty"
      >
        <tr data-testid="row">
          <td>1</td>
        </tr>
      </ListTable>,
    ),
  );
  const cells = [...host.querySelectorAll('tbody td')];
  return {
    headers: [...host.querySelectorAll('thead th')].map((th) => th.textContent),
    placeholders: host.querySelectorAll('tbody .skeleton').length,
    spans: cells.map((td) => td.getAttribute('colspan')),
    empty: host.querySelector('[data-testid="t-empty"]')?.textContent ?? null,
    rows: host.querySelectorAll('[data-testid="row"]').length,
  };
}

test.each([
  { state: { loading: true, empty: true, showProfit: true }, placeholders: 4, spans: ['3', '3', '3', '3'], empty: null, rows: 0 },
  { state: { loading: false, empty: true, showProfit: false }, placeholders: 0, spans: ['2'], empty: 'none', rows: 0 },
  { state: { loading: false, empty: false, showProfit: false }, placeholders: 0, spans: [null], empty: null, rows: 1 },
])('a list table shows placeholders, the empty note or its rows: %j', ({ state, ...expected }) => {
  const seen = table(state);
  expect(seen.headers).toEqual(state.showProfit ? ['A', 'P', 'B'] : ['A', 'B']);
  expect({ placeholders: seen.placeholders, spans: seen.spans, empty: seen.empty, rows: seen.rows }).toEqual(expected);
  expect(mounted.host.querySelector('[data-testid="p-head"]') !== null).toBe(state.showProfit);
});

test('useBusy runs one action at a time, and a failure neither escapes nor leaves it busy', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  let run!: ReturnType<typeof useBusy>[1];
  const seen: boolean[] = [];
  function Probe() {
    const [busy, r] = useBusy();
    run = r;
    useEffect(() => {
      seen.push(busy);
    }, [busy]);
    return null;
  }
  act(() => mounted.root.render(<Probe />));

  let finish!: () => void;
  const work = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
  let first!: Promise<void>;
  await act(async () => {
    first = run(work, 'first');
    await run(work, 'second'); // refused while the first is running
  });
  expect(work).toHaveBeenCalledTimes(1);
  await act(async () => {
    finish();
    await first;
  });

  const onError = vi.fn();
  await act(() => run(() => Promise.reject(new Error('boom')), 'failing', onError));
  expect(onError).toHaveBeenCalledWith(expect.objectContaining({ message: 'boom' }));
  expect(console.error).toHaveBeenCalledWith('failing error:', expect.any(Error));
  expect(seen.at(-1)).toBe(false);

  const next = vi.fn(() => Promise.resolve());
  await act(() => run(next, 'again'));
  expect(next).toHaveBeenCalledTimes(1);
});
