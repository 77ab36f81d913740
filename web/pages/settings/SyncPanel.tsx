// Devices and sync panel under the connection tab: this till's sync identity and counts, turning
// device sync on (name and mode) or off, syncing now, and the account's devices.
import { useEffect, useState } from 'react';
import { useToast } from '../../core/toast';
import { useSyncStore, type ConnectedDevice } from '../../sync';
import { SYNC_MODE_LABELS, refreshDeviceList, syncNow, turnSyncOff, turnSyncOn } from './syncActions';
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

function DeviceLine({ device, own }: { device: ConnectedDevice; own: boolean }) {
  return (
    <li data-testid="sync-device">
      <strong>{device.name || device.id}</strong>
      {own ? ' (هذا الجهاز)' : ''} — {SYNC_MODE_LABELS[device.sync_mode] ?? device.sync_mode} —{' '}
      <span style={{ color: device.online ? 'var(--color-success)' : 'var(--text-muted)' }}>{device.online ? 'متصل' : 'غير متصل'}</span>
    </li>
  );
}

export function SyncPanel() {
  const { addToast } = useToast();
  const { deviceId, deviceName, syncMode, pendingChanges, setAsideChanges, connectedDevices, refreshCounts } = useSyncStore();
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
        <Cell label="وضع المزامنة" id="sync-mode" value={SYNC_MODE_LABELS[syncMode] ?? syncMode} />
        <Cell label="تعديلات معلقة" id="sync-pending" value={String(pendingChanges)} />
        <Cell label="تعديلات مستبعدة تعذّر تطبيقها" id="sync-set-aside" value={String(setAsideChanges)} />
      </div>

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
              <option value="primary">{SYNC_MODE_LABELS.primary}</option>
              <option value="secondary">{SYNC_MODE_LABELS.secondary}</option>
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
          <ul style={{ margin: 0, paddingInlineStart: 'var(--space-4)' }}>
            {connectedDevices.map((d) => (
              <DeviceLine key={d.id} device={d} own={d.id === deviceId} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
