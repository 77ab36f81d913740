// @vitest-environment jsdom
// The cashier's screen against a real host: a keystroke in the product search draws the product
// side again, never the cart beside it, and the search still reads the typed text.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { act, type ComponentProps } from 'react';
import { CartPanel as RealCartPanel } from '../../../web/pages/sales/CartPanel';
import { SalesPage } from '../../../web/pages/sales/SalesPage';
import { SessionStateProvider } from '../../../web/core/sessionState';
import { coreHostForTests } from '../../support/coreHost';
import { mountRoot, type Mounted } from '../../support/reactRoot';
import '../../../web/core/i18n';

const cartDraws = vi.hoisted(() => ({ count: 0 }));
vi.mock('../../../web/pages/sales/CartPanel', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../web/pages/sales/CartPanel')>();
  return {
    ...real,
    CartPanel: (props: ComponentProps<typeof RealCartPanel>) => {
      cartDraws.count++;
      return <real.CartPanel {...props} />;
    },
  };
});

coreHostForTests(() => undefined);

let mounted: Mounted;
const realFetch = globalThis.fetch;
/** The bodies of the reads answered so far, and how many calls are still out. */
let answered: string[] = [];
let pending = 0;

beforeEach(() => {
  // jsdom lays nothing out: the grid's size watch has nothing to tell, its scroll box nowhere to go.
  HTMLElement.prototype.scrollTo ??= () => undefined;
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  answered = [];
  pending = 0;
  globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    pending++;
    let response: Response;
    try {
      response = await realFetch(input, init);
    } catch (e) {
      pending--;
      throw e;
    }
    const body = String(init?.body ?? '');
    const json = response.json.bind(response);
    response.json = async () => {
      try {
        const value: unknown = await json();
        answered.push(body);
        return value;
      } finally {
        pending--;
      }
    };
    return response;
  }) as typeof fetch;
  mounted = mountRoot();
});

afterEach(() => {
  mounted.remove();
  globalThis.fetch = realFetch;
  vi.unstubAllGlobals();
});

const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;

test('typing in the product search reads each text and never draws the cart again', async () => {
  await act(async () =>
    mounted.root.render(
      <SessionStateProvider>
        <SalesPage userRole="admin" userName="a" userId={1} />
      </SessionStateProvider>,
    ),
  );
  const search = mounted.host.querySelector<HTMLInputElement>('[data-testid="sales-search"]')!;
  // The opening reads (settings, categories, shift, customers, the first products) are in.
  await vi.waitFor(() => expect(answered.some((b) => b.includes('FROM customers'))).toBe(true));
  // ... and every other call of the opening, so that none lands on the cart while typing.
  await vi.waitFor(() => expect(pending).toBe(0));
  await act(async () => {});
  const before = cartDraws.count;
  expect(before).toBeGreaterThan(0);

  for (const text of ['4', '43', '432', '43']) {
    await act(async () => {
      setValue.call(search, text);
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await vi.waitFor(() => expect(answered.some((b) => b.includes(JSON.stringify(`%${text}%`)))).toBe(true));
    await act(async () => {});
    expect(search.value).toBe(text);
  }
  expect(cartDraws.count).toBe(before);
});
