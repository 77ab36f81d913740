// @vitest-environment jsdom
// Main shell: which page is shown for a permission map, the tour's start timer, which ends
// with the shell, and a page screen drawn as soon as its file is in.
import { afterEach, describe, expect, onTestFinished, test, vi } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { defaultRolePermissions, type RolePermissions } from '../../../web/auth/permissions';
import { MainShell, resolvePage, TOUR_START_DELAY_MS } from '../../../web/shell/MainShell';
import { TourOverlay } from '../../../web/shell/TourOverlay';
import { loadScreen } from '../../../web/shell/pageTable';
import { useTourStore } from '../../../web/core/tourStore';
import '../../../web/core/i18n';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('../../../web/auth', async () => {
  const permissions = await import('../../../web/auth/permissions');
  return { ...permissions, loadRolePermissions: vi.fn(async () => permissions.defaultRolePermissions) };
});

const withRole = (role: 'cashier' | 'manager', map: Record<string, boolean>): RolePermissions => ({
  ...defaultRolePermissions,
  [role]: { ...defaultRolePermissions[role], ...map },
});

describe('page resolution', () => {
  const allOff = Object.fromEntries(Object.keys(defaultRolePermissions.cashier).map((k) => [k, false]));
  test.each([
    ['map still loading', 'dashboard', null, 'cashier', { page: 'dashboard', show: false }],
    ['allowed page', 'products', defaultRolePermissions, 'cashier', { page: 'products', show: true }],
    ['cashier asks for dashboard', 'dashboard', defaultRolePermissions, 'cashier', { page: 'sales', show: true }],
    ['manager without dashboard', 'dashboard', withRole('manager', { dashboard: false }), 'manager', { page: 'sales', show: true }],
    ['unknown role takes the cashier map', 'settings', defaultRolePermissions, 'owner', { page: 'sales', show: true }],
    ['nothing allowed', 'sales', withRole('cashier', allOff), 'cashier', { page: 'sales', show: false }],
    ['only view-profit', 'sales', withRole('cashier', { ...allOff, 'view-profit': true }), 'cashier', { page: 'sales', show: false }],
  ])('%s', (_name, current, map, role, want) => {
    expect(resolvePage(current, map as RolePermissions | null, role)).toEqual(want);
  });
});

describe('tour start', () => {
  afterEach(() => {
    vi.useRealTimers();
    useTourStore.setState({ isTourActive: false });
  });

  async function mountShell(role: string) {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<MainShell user={{ id: 1, name: 'x', role }} onLogout={() => {}} />));
    return { host, root };
  }

  test.each([
    ['admin', true],
    ['cashier', false],
  ])('a %s gets the tour after the delay: %s', async (role, starts) => {
    vi.useFakeTimers();
    const { root, host } = await mountShell(role);
    await act(async () => vi.advanceTimersByTime(TOUR_START_DELAY_MS - 1));
    expect(useTourStore.getState().isTourActive).toBe(false);
    await act(async () => vi.advanceTimersByTime(1));
    expect(useTourStore.getState().isTourActive).toBe(starts);
    act(() => root.unmount());
    host.remove();
  });

  test('signing out before the delay cancels the start', async () => {
    vi.useFakeTimers();
    const { root, host } = await mountShell('manager');
    await act(async () => vi.advanceTimersByTime(500));
    act(() => root.unmount());
    await act(async () => vi.advanceTimersByTime(TOUR_START_DELAY_MS * 2));
    expect(useTourStore.getState().isTourActive).toBe(false);
    host.remove();
  });

  test("the tour's delayed steps end with it", async () => {
    vi.useFakeTimers();
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    const host = document.createElement('div');
    document.body.append(host);
    const target = document.createElement('div');
    target.setAttribute('data-tour-id', 'nav-dashboard');
    document.body.append(target);
    useTourStore.setState({ isTourActive: true, currentStepIndex: 0, currentSection: null });
    const root = createRoot(host);
    await act(async () => root.render(<TourOverlay />));
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    act(() => root.unmount());
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(scrolled).not.toHaveBeenCalled();
    host.remove();
    target.remove();
  });
});

describe('the page screen', () => {
  // A screen that suspends shows the loading stand-in first, and React holds back its reveal
  // until 300 ms after the stand-in appeared: a screen whose file is in is drawn in the same
  // commit as the click that opens it.
  test('a page whose file is in shows in the commit that opens it', async () => {
    // However long the files take, the tour does not start over the screen under test.
    const isTourCompleted = useTourStore.getState().isTourCompleted;
    useTourStore.setState({ isTourCompleted: () => true });
    onTestFinished(() => useTourStore.setState({ isTourCompleted }));
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<MainShell user={{ id: 1, name: 'x', role: 'manager' }} onLogout={() => {}} />));
    await act(async () => {
      await loadScreen('dashboard');
      await loadScreen('reports');
    });
    expect(host.querySelector('[data-testid="dashboard-page"]')).not.toBeNull();
    act(() => (host.querySelector('[data-tour-id="nav-reports"]') as HTMLElement).click());
    expect(host.querySelector('.app-shell')?.getAttribute('data-page')).toBe('reports');
    expect(host.querySelector('[data-testid="reports-page"]')).not.toBeNull();
    expect(host.querySelector('[data-testid="page-loading"]')).toBeNull();
    act(() => root.unmount());
    host.remove();
  });
});
