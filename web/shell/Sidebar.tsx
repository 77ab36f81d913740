// The navigation column of the main shell: items by role, user, cloud snapshot, device sync,
// theme switch, collapse and sign-out.
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import {
  ChevronLeft, ChevronRight, CircleUser, LoaderCircle, LogOut, Monitor, Moon, RefreshCw, ShoppingCart, Sun,
} from 'lucide-react';
import { isNavItemActive, visibleNavItems, type NavItem } from './navItems';
import { useRestaurantStore } from '../core/restaurantStore';
import { useThemeStore } from '../core/themeStore';
import { fnOf, loadSync, useSyncView } from './syncBridge';
import { AR_LOCALE } from '../core/format';

export interface SidebarProps {
  activePage: string;
  onNavigate: (pageId: string) => void;
  userName?: string;
  userRole?: string;
  onLogout?: () => void;
  allowedPages?: readonly string[] | null;
}

const THEME_LOOK = {
  system: { icon: Monitor, title: 'تلقائي' },
  dark: { icon: Moon, title: 'داكن' },
  light: { icon: Sun, title: 'فاتح' },
} as const;

const blockBorder = { borderTop: '1px solid var(--border-primary)' } as const;
/** The line over each sync block that says what it is about. */
const blockTitle = { fontSize: 10, fontWeight: 'var(--font-semibold)', color: 'var(--text-secondary)' } as const;

function formatArEg(value: string | Date): string {
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return String(value);
  return d.toLocaleString(AR_LOCALE);
}

type CloudSyncResult = { success?: boolean; error?: unknown } | null | undefined;

/**
 * A sync block of the sidebar: a line that says what it is about (the shop's copy in the cloud, or
 * device sync), then a status dot and the status.
 */
function SyncBlock(props: { id: string; title: string; dot: string; glow: boolean; children: ReactNode; footer?: ReactNode }) {
  return (
    <div data-testid={`sidebar-${props.id}`} style={{ ...blockBorder, padding: 'var(--space-2) var(--space-4)' }}>
      <div data-testid={`sidebar-${props.id}-title`} style={blockTitle}>
        {props.title}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
        <span
          style={{
            width: 8,
            height: 8,
            borderRadius: '50%',
            flexShrink: 0,
            background: props.dot,
            boxShadow: props.glow ? `0 0 6px ${props.dot}` : 'none',
          }}
        />
        {props.children}
      </div>
      {props.footer}
    </div>
  );
}

export function Sidebar({ activePage, onNavigate, userName, userRole, onLogout, allowedPages }: SidebarProps) {
  const { t } = useTranslation();
  const [collapsed, setCollapsed] = useState(false);
  const [syncRunning, setSyncRunning] = useState(false);
  const [syncActive, setSyncActive] = useState(false);
  const [lastSync, setLastSync] = useState('');
  const isRestaurantMode = useRestaurantStore((s) => s.isRestaurantMode);
  const theme = useThemeStore((s) => s.theme);
  const toggleTheme = useThemeStore((s) => s.toggleTheme);
  const sync = useSyncView();

  useEffect(() => {
    useRestaurantStore.getState().checkRestaurantMode();
  }, []);

  useEffect(() => {
    let live = true;
    void loadSync().then((mod) => {
      const last = fnOf<() => string>(mod, 'getLastCloudSync')?.();
      if (live && last) {
        setLastSync(formatArEg(last));
        setSyncActive(true);
      }
    });
    return () => {
      live = false;
    };
  }, []);

  const runCloudSync = async () => {
    if (syncRunning) return;
    setSyncRunning(true);
    try {
      const cloudSync = fnOf<() => Promise<CloudSyncResult>>(await loadSync(), 'cloudSync');
      if (!cloudSync) throw new Error('cloud sync is not available');
      const result = await cloudSync();
      console.log('[Sidebar CloudSync] Result:', JSON.stringify(result));
      if (result?.success) {
        setSyncActive(true);
        setLastSync(formatArEg(new Date()));
      } else {
        setSyncActive(false);
        console.error('[Sidebar CloudSync] Failed:', result?.error);
      }
    } catch (e) {
      setSyncActive(false);
      console.error('[Sidebar CloudSync] Exception:', e);
    } finally {
      setSyncRunning(false);
    }
  };

  const groups = visibleNavItems(allowedPages, userRole, isRestaurantMode);
  const themeLook = THEME_LOOK[theme as keyof typeof THEME_LOOK] ?? THEME_LOOK.system;
  const ThemeIcon = themeLook.icon;
  const rtl = (document.documentElement.getAttribute('dir') ?? 'rtl') !== 'ltr';
  const CollapseIcon = rtl === !collapsed ? ChevronRight : ChevronLeft;

  const renderItem = (item: NavItem) => {
    const Icon = item.icon;
    const label = t(`nav.${item.id}`);
    return (
      <div
        key={item.id}
        role="button"
        tabIndex={0}
        className={`nav-item${isNavItemActive(item.id, activePage) ? ' active' : ''}`}
        data-tour-id={`nav-${item.id}`}
        title={collapsed ? label : undefined}
        onClick={() => onNavigate(item.id)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onNavigate(item.id);
        }}
      >
        <Icon size={18} />
        {!collapsed && <span>{label}</span>}
      </div>
    );
  };

  const sectionTitle = (key: string, first: boolean) =>
    collapsed ? null : (
      <div className="nav-section-title" style={first ? undefined : { marginTop: 'var(--space-4)' }}>
        {t(key)}
      </div>
    );

  const devicesText = () => {
    if (sync.syncStatus === 'synced') return t('sync.sidebar.devicesSynced', { count: sync.connectedDevices.length });
    if (sync.syncStatus === 'syncing') return t('sync.sidebar.devicesSyncing');
    return t('sync.sidebar.devicesOffline') + (sync.pendingChanges > 0 ? t('sync.sidebar.devicesPending', { count: sync.pendingChanges }) : '');
  };
  const devicesColour =
    sync.syncStatus === 'synced'
      ? 'var(--color-success)'
      : sync.syncStatus === 'syncing'
        ? 'var(--color-warning)'
        : 'var(--color-danger)';

  return (
    <aside className={`app-sidebar${collapsed ? ' collapsed' : ''}`}>
      <div className="sidebar-logo">
        <div
          style={{
            width: 32,
            height: 32,
            borderRadius: 'var(--radius-md)',
            background: 'var(--accent-primary)',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            flexShrink: 0,
          }}
        >
          <ShoppingCart size={18} color="white" />
        </div>
        {!collapsed && <h1>POS</h1>}
      </div>

      {!collapsed && userName ? (
        <div
          data-testid="sidebar-user"
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 'var(--space-2)',
            padding: 'var(--space-3) var(--space-4)',
            borderBottom: '1px solid var(--border-primary)',
          }}
        >
          <div
            style={{
              width: 28,
              height: 28,
              borderRadius: '50%',
              background: 'var(--accent-primary-light)',
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              flexShrink: 0,
            }}
          >
            <CircleUser size={16} color="var(--accent-primary)" />
          </div>
          <div style={{ minWidth: 0 }}>
            <div className="truncate" style={{ fontSize: 'var(--text-sm)', fontWeight: 'var(--font-semibold)' }}>
              {userName}
            </div>
            <div style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>{userRole}</div>
          </div>
        </div>
      ) : null}

      <nav className="sidebar-nav">
        {sectionTitle('nav.dashboard', true)}
        {groups.main.map(renderItem)}
        {sectionTitle('nav.reports', false)}
        {groups.manage.map(renderItem)}
        {sectionTitle('nav.settings', false)}
        {groups.system.map(renderItem)}
        {groups.restaurant.length > 0 && (
          <>
            {!collapsed && (
              <div className="nav-section-title" style={{ marginTop: 'var(--space-4)' }}>
                🍽️ المطعم
              </div>
            )}
            {groups.restaurant.map(renderItem)}
          </>
        )}
      </nav>

      {!collapsed && (
        <SyncBlock
          id="cloud"
          title={t('sync.sidebar.cloud')}
          dot={syncActive ? 'var(--color-success)' : 'var(--text-muted)'}
          glow={syncActive}
          footer={
            lastSync && <div style={{ fontSize: 10, color: 'var(--text-muted)' }}>{t('sync.sidebar.cloudLast', { time: lastSync })}</div>
          }
        >
          <span style={{ flex: 1, fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>
            {t(syncRunning ? 'sync.sidebar.cloudRunning' : syncActive ? 'sync.sidebar.cloudActive' : 'sync.sidebar.cloudStopped')}
          </span>
          <button
            type="button"
            title={t('sync.sidebar.cloudButton')}
            disabled={syncRunning}
            onClick={() => void runCloudSync()}
            style={{
              display: 'flex',
              padding: 2,
              color: syncRunning ? 'var(--color-warning)' : 'var(--accent-primary)',
            }}
          >
            {syncRunning ? <LoaderCircle size={14} className="spin" /> : <RefreshCw size={14} />}
          </button>
        </SyncBlock>
      )}

      {!collapsed && sync.syncMode !== 'standalone' && (
        <SyncBlock id="devices" title={t('sync.sidebar.devices')} dot={devicesColour} glow>
          <span style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>{devicesText()}</span>
        </SyncBlock>
      )}

      <div
        style={{
          ...blockBorder,
          padding: 'var(--space-2)',
          display: 'flex',
          flexDirection: collapsed ? 'column' : 'row',
          alignItems: 'center',
          justifyContent: collapsed ? 'center' : 'space-between',
          gap: 'var(--space-1)',
        }}
      >
        <button type="button" className="btn btn-ghost btn-icon" title={themeLook.title} onClick={toggleTheme}>
          <ThemeIcon size={18} />
        </button>
        <button
          type="button"
          className="btn btn-ghost btn-icon"
          data-testid="sidebar-collapse"
          onClick={() => setCollapsed((c) => !c)}
          style={collapsed ? { marginTop: 'var(--space-1)' } : undefined}
        >
          <CollapseIcon size={18} />
        </button>
        {onLogout && (
          <button type="button" className="btn btn-ghost btn-icon" title="تسجيل الخروج" onClick={onLogout}>
            <LogOut size={18} color="var(--color-danger)" />
          </button>
        )}
      </div>
    </aside>
  );
}
