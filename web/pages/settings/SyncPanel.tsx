// Devices and sync panel under the connection tab.
import { useToast } from '../../core/toast';
import { refreshDeviceList, syncNow } from './syncActions';
import { boxedPanel } from './tabTypes';

const cells: ReadonlyArray<readonly [label: string, id: string]> = [
  ['معرف الجهاز', 'sync-device-id'],
  ['اسم الجهاز', 'sync-device-name'],
  ['وضع المزامنة', 'sync-mode'],
  ['تعديلات معلقة', 'sync-pending'],
];

export function SyncPanel() {
  const { addToast } = useToast();
  return (
    <div data-testid="sync-panel" style={boxedPanel}>
      <div style={{ fontWeight: 'var(--font-bold)', fontSize: 'var(--text-md)', marginBottom: 'var(--space-3)' }}>
        الأجهزة والمزامنة
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-3)', fontSize: 'var(--text-sm)' }}>
        {cells.map(([label, id]) => (
          <div key={id}>
            <div style={{ color: 'var(--text-muted)' }}>{label}</div>
            <div
              id={id}
              style={{ marginTop: 2, ...(id === 'sync-device-id' ? { fontFamily: 'monospace', fontSize: 11 } : {}) }}
            >
              —
            </div>
          </div>
        ))}
      </div>
      <div style={{ display: 'flex', gap: 'var(--space-2)', marginTop: 'var(--space-3)' }}>
        <button type="button" className="btn btn-secondary" data-testid="sync-now" onClick={() => void syncNow(addToast)}>
          مزامنة الآن
        </button>
        <button type="button" className="btn btn-ghost" data-testid="refresh-devices" onClick={() => refreshDeviceList(addToast)}>
          📡 تحديث الأجهزة
        </button>
      </div>
      <div id="sync-devices-list" style={{ marginTop: 'var(--space-3)', fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>
        سيتم عرض الأجهزة المتصلة هنا
      </div>
    </div>
  );
}
