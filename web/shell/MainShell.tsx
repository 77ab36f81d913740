// The frame of the signed-in interface: sidebar, the one current page screen, the shared
// overlays, and the background services started at each sign-in.
import { Suspense, useCallback, useEffect, useState } from 'react';
import {
  allowedPagesForRole,
  landingPagesForRole,
  loadRolePermissions,
  NO_PAGE_ALLOWED_TEXT,
  type RolePermissions,
} from '../auth';
import { Sidebar } from './Sidebar';
import { PAGE_TABLE, hasScreen, isPageId, loadScreen, loadedScreen, screenFor, type PageProp } from './pageTable';
import { ComingSoon, NoPageAllowed, PageLoading } from './PagePanels';
import { SmartAlertsBell } from './SmartAlertsBell';
import { QuickCalculator } from './QuickCalculator';
import { ShortcutsHelp } from './ShortcutsHelp';
import { TourOverlay } from './TourOverlay';
import { CommandPalette } from './CommandPalette';
import { useTourStore } from '../core/tourStore';
import { SessionStateProvider } from '../core/sessionState';
import { fnOf, loadSync, syncStoreOf } from './syncBridge';

export interface SignedInUser {
  id: number;
  name: string;
  role: string;
}

export interface MainShellProps {
  user: SignedInUser;
  onLogout: () => void;
}

export const TOUR_START_DELAY_MS = 1500;

export function startPageForRole(role: string): string {
  return role === 'cashier' ? 'sales' : 'dashboard';
}

/**
 * The page to show: none while the permission map loads (so a page the role may not open is
 * never mounted), the current page when allowed, else the role's first page; null when the
 * role may open no page at all.
 */
export function resolvePage(
  currentPage: string,
  permissions: RolePermissions | null,
  role: string,
): { page: string; show: boolean } {
  if (!permissions) return { page: currentPage, show: false };
  const allowed = allowedPagesForRole(permissions, role);
  if (allowed.includes(currentPage)) return { page: currentPage, show: true };
  const first = landingPagesForRole(permissions, role)[0];
  return first ? { page: first, show: true } : { page: 'sales', show: false };
}

async function startBackgroundServices(): Promise<void> {
  const mod = await loadSync();
  try {
    fnOf<() => void>(mod, 'startQueueProcessor')?.();
  } catch (e) {
    console.error('[Queue] start failed:', e);
  }
  try {
    const store = syncStoreOf(mod);
    const initSync = store ? store.getState().initSync : mod.initSync;
    if (typeof initSync === 'function') (initSync as () => void)();
  } catch (e) {
    console.error('[Sync] start failed:', e);
  }
}

export function MainShell({ user, onLogout }: MainShellProps) {
  const [currentPage, setCurrentPage] = useState(() => startPageForRole(user.role));
  const [permissions, setPermissions] = useState<RolePermissions | null>(null);
  const navigate = useCallback((pageId: string) => setCurrentPage(pageId), []);
  const openOrder = useCallback(() => setCurrentPage('sales'), []);

  useEffect(() => {
    let live = true;
    void loadRolePermissions().then((map) => {
      if (live) setPermissions(map);
    });
    void startBackgroundServices();
    // The tour starts by itself for staff only; its timer ends with the shell.
    let tourTimer: ReturnType<typeof setTimeout> | undefined;
    if (user.role !== 'cashier' && !useTourStore.getState().isTourCompleted()) {
      tourTimer = setTimeout(() => useTourStore.getState().startTour(null, navigate), TOUR_START_DELAY_MS);
    }
    return () => {
      live = false;
      if (tourTimer !== undefined) clearTimeout(tourTimer);
    };
  }, [user.role, navigate]);

  const resolved = resolvePage(currentPage, permissions, user.role);

  // The page's screen file is fetched as soon as the page is known (beside the permission read),
  // and the screen is drawn once it is in; a file that fails to load is left to the lazy screen,
  // whose error the crash screen shows.
  const [, setScreensLoaded] = useState(0);
  const [failedPage, setFailedPage] = useState<string | null>(null);
  useEffect(() => {
    const id = resolved.page;
    if (!isPageId(id) || !hasScreen(id) || loadedScreen(id)) return;
    let live = true;
    loadScreen(id).then(
      () => live && setScreensLoaded((n) => n + 1),
      () => live && setFailedPage(id),
    );
    return () => {
      live = false;
    };
  }, [resolved.page]);

  // The permission rule: a page the role may not open is replaced by its first allowed page.
  useEffect(() => {
    if (permissions && resolved.page !== currentPage) setCurrentPage(resolved.page);
  }, [permissions, resolved.page, currentPage]);

  const allowedPages = permissions ? allowedPagesForRole(permissions, user.role) : null;

  const propValues: Record<PageProp, unknown> = {
    userRole: user.role,
    userName: user.name,
    userId: user.id,
    onNavigate: navigate,
    onOpenOrder: openOrder,
  };

  let content;
  if (!permissions) {
    content = <PageLoading />;
  } else if (!resolved.show) {
    content = <NoPageAllowed text={NO_PAGE_ALLOWED_TEXT} />;
  } else {
    const page = resolved.page;
    if (isPageId(page) && hasScreen(page)) {
      const Screen = failedPage === page ? screenFor(page) : loadedScreen(page);
      const props = Object.fromEntries(PAGE_TABLE[page].props.map((p) => [p, propValues[p]]));
      content = Screen ? (
        <Suspense fallback={<PageLoading />}>
          <Screen key={page} {...props} />
        </Suspense>
      ) : (
        <PageLoading />
      );
    } else {
      content = <ComingSoon pageId={page} />;
    }
  }

  return (
    <div className="app-shell" data-page={resolved.show ? resolved.page : ''}>
      <Sidebar
        activePage={resolved.page}
        onNavigate={navigate}
        userName={user.name}
        userRole={user.role}
        onLogout={onLogout}
        allowedPages={allowedPages}
      />
      <main className="app-main">
        <div className="shell-tools">
          <SmartAlertsBell />
          <QuickCalculator />
        </div>
        {/* What screens keep between visits lives as long as this shell: until sign-out. */}
        <div className="app-content">
          <SessionStateProvider>{content}</SessionStateProvider>
        </div>
      </main>
      <ShortcutsHelp onNavigate={navigate} />
      <TourOverlay onNavigate={navigate} />
      <CommandPalette onNavigate={navigate} />
    </div>
  );
}
