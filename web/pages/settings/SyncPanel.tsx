// Devices and sync panel under the connection tab: this till's sync identity and counts, the
// received changes set aside here and why, turning device sync on (name and mode) or off, syncing
// now, and the account's devices.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../core/toast';
import { useSyncStore, type ConnectedDevice, type SetAsideGroup } from '../../sync';
import { refreshDeviceList, syncModeLabel, syncNow, turnSyncOff, turnSyncOn } from './syncActions';
import { boxedPanel } from './tabTypes';

const valueStyle = { marginTop: 2 } as const;
const muted = { color: 'var(--text-muted)' } as const;

function Cell({ label, id, value, mono = false }: { label: string; id: string; value: string; mono?: boolean }) {
  return (
    <div>
      <div style={muted}>{label}</div>
      <div id={id} style={{ ...valueStyle, ...(mono ? { fontFamily: 'monospace', fontSize: 11 } : {}) }}>
        {value || '—'}
      </div>
    </div>
  );
}

/**
 * One device of the account. Its state is the service's word only while the list is live; after a
 * failed sync this till is not connected and the others' state is not known.
 */
function DeviceLine({ device, own, live }: { device: ConnectedDevice; own: boolean; live: boolean }) {
  const { t } = useTranslation();
  const state = live ? (device.online ? 'online' : 'offline') : own ? 'offline' : 'unknown';
  return (
    <li data-testid="sync-device" data-state={state}>
      <strong>{device.name || device.id}</strong>
      {own ? t('sync.device.thisDevice') : ''} — {syncModeLabel(device.sync_mode)} —{' '}
      <span style={{ color: state === 'online' ? 'var(--color-success)' : 'var(--text-muted)' }}>{t(`sync.device.${state}`)}</span>
    </li>
  );
}

/** The reasons of the changes set aside here, in the interface's language; one without words here as stored. */
function SetAsideReasons({ groups }: { groups: readonly SetAsideGroup[] }) {
  const { t, i18n } = useTranslation();
  if (groups.length === 0) return null;
  const text = (g: SetAsideGroup) => (g.reason && i18n.exists(`sync.setAside.reason.${g.reason}`) ? t(`sync.setAside.reason.${g.reason}`) : g.example);
  return (
    <div data-testid="sync-set-aside-reasons" style={{ marginTop: 'var(--space-3)', fontSize: 'var(--text-xs)' }}>
      <div style={muted}>{t('sync.setAside.title')}</div>
      <ul style={{ margin: 0, paddingInlineStart: 'var(--space-4)' }}>
        {groups.map((g) => (
          <li
            key={`${g.reason}|${g.example}`}
            data-testid="sync-set-aside-reason"
            data-reason={g.reason}
            data-by-design={g.byDesign ? '1' : '0'}
            title={g.example}
            style={{ color: g.byDesign ? 'var(--text-muted)' : 'var(--color-danger)' }}
          >
            {`${g.byDesign ? 'ℹ️' : '⚠️'} ${text(g)} (${g.count})`}
          </li>
        ))}
      </ul>
      {groups.some((g) => g.byDesign) && <div style={muted}>{t('sync.setAside.byDesign')}</div>}
    </div>
  );
}

export function SyncPanel() {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const { deviceId, deviceName, syncMode, pendingChanges, setAsideChanges, setAsideReasons, connectedDevices, devicesLive, refreshCounts } =
    useSyncStore();
  const [name, setName] = useState(deviceName);
  const [mode, setMode] = useState('primary');
  const [switching, setSwitching] = useState(false);
  const on = syncMode !== 'standalone';

  useEffect(() => {
    void refreshCounts().catch(() => {});
  }, [refreshCounts]);
  useEffect(() => setName(deviceName), [deviceName]);

  const switchSync = async (run: () => Promise<boolean>) => {
    setSwitching(true);
    try {
      await run();
    } finally {
      setSwitching(false);
    }
  };

  return (
    <div data-testid="sync-panel" style={boxedPanel}>
      <div style={{ fontWeight: 'var(--font-bold)', fontSize: 'var(--text-md)', marginBottom: 'var(--space-3)' }}>
        الأجهزة والمزامنة
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-3)', fontSize: 'var(--text-sm)' }}>
        <Cell label="معرف الجهاز" id="sync-device-id" value={deviceId} mono />
        <Cell label="اسم الجهاز" id="sync-device-name" value={deviceName} />
        <Cell label="وضع المزامنة" id="sync-mode" value={syncModeLabel(syncMode)} />
        <Cell label="تعديلات معلقة" id="sync-pending" value={String(pendingChanges)} />
        <Cell label={t('sync.setAside.count')} id="sync-set-aside" value={String(setAsideChanges)} />
      </div>
      <SetAsideReasons groups={setAsideReasons} />

      {on ? (
        <div style={{ marginTop: 'var(--space-3)' }}>
          <button
            type="button"
            className="btn btn-ghost"
            data-testid="sync-turn-off"
            disabled={switching}
            onClick={() => void switchSync(() => turnSyncOff(addToast))}
          >
            إيقاف المزامنة على هذا الجهاز
          </button>
        </div>
      ) : (
        <div style={{ display: 'flex', gap: 'var(--space-2)', alignItems: 'flex-end', flexWrap: 'wrap', marginTop: 'var(--space-3)' }}>
          <div className="form-group" style={{ margin: 0 }}>
            <label className="form-label" htmlFor="sync-name-input">اسم هذا الجهاز</label>
            <input
              id="sync-name-input"
              data-testid="sync-name-input"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </div>
          <div className="form-group" style={{ margin: 0 }}>
            <label className="form-label" htmlFor="sync-mode-input">دور الجهاز</label>
            <select
              id="sync-mode-input"
              data-testid="sync-mode-input"
              value={mode}
              onChange={(e) => setMode(e.target.value)}
            >
              <option value="primary">{syncModeLabel('primary')}</option>
              <option value="secondary">{syncModeLabel('secondary')}</option>
            </select>
          </div>
          <button
            type="button"
            className="btn btn-primary"
            data-testid="sync-turn-on"
            disabled={switching}
            onClick={() => void switchSync(() => turnSyncOn(name, mode, addToast))}
          >
            تفعيل المزامنة
          </button>
        </div>
      )}

      <div style={{ display: 'flex', gap: 'var(--space-2)', marginTop: 'var(--space-3)' }}>
        <button type="button" className="btn btn-secondary" data-testid="sync-now" onClick={() => void syncNow(addToast)}>
          مزامنة الآن
        </button>
        <button type="button" className="btn btn-ghost" data-testid="refresh-devices" onClick={() => refreshDeviceList(addToast)}>
          📡 تحديث الأجهزة
        </button>
      </div>
      <div id="sync-devices-list" style={{ marginTop: 'var(--space-3)', fontSize: 'var(--text-xs)', ...muted }}>
        {connectedDevices.length === 0 ? (
          'سيتم عرض الأجهزة المتصلة هنا'
        ) : (
          <>
            {!devicesLive && <div data-testid="sync-devices-stale">{t('sync.device.stale')}</div>}
            <ul style={{ margin: 0, paddingInlineStart: 'var(--space-4)' }}>
              {connectedDevices.map((d) => (
                <DeviceLine key={d.id} device={d} own={d.id === deviceId} live={devicesLive} />
              ))}
            </ul>
          </>
        )}
      </div>
    </div>
  );
}
