// Barcode labels: pick products, set copies and the sheet's look, print one sheet of labels.
import { useEffect, useState } from 'react';
import { Barcode, Minus, Plus, Printer, X } from 'lucide-react';
import { SearchField } from '../../core/SearchField';
import { fixed2 } from '../../core/format';
import { Ltr } from '../../core/Ltr';
import { useLatest } from '../../core/useLatest';
import {
  changeLabelCopies,
  defaultSheetSettings,
  labelCounter,
  labelSizes,
  printLabelSheet,
  searchLabelProducts,
  toggleLabelProduct,
  type LabelProduct,
  type LabelSelection,
  type LabelSize,
  type SheetSettings,
} from './labels';

const row = { padding: 'var(--space-2) var(--space-3)', borderBottom: '1px solid var(--border-secondary)' };

function Toggle(props: { label: string; checked: boolean; onChange: (v: boolean) => void; testId: string }) {
  return (
    <label style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', cursor: 'pointer' }}>
      <input type="checkbox" data-testid={props.testId} checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      {props.label}
    </label>
  );
}

export function BarcodeLabelPage() {
  const [search, setSearch] = useState('');
  const [products, setProducts] = useState<LabelProduct[]>([]);
  const [selection, setSelection] = useState<LabelSelection>([]);
  const [settings, setSettings] = useState<SheetSettings>(defaultSheetSettings);

  // An older, slower query never replaces the result of a newer search.
  const latest = useLatest();
  useEffect(() => {
    const isLatest = latest();
    searchLabelProducts(search)
      .then((rows) => {
        if (isLatest()) setProducts(rows);
      })
      .catch(() => {
        /* the list stays as it was */
      });
  }, [search, latest]);

  const chosen = new Set(selection.map((e) => e.product.id));
  const set = <K extends keyof SheetSettings>(key: K, value: SheetSettings[K]) => setSettings((s) => ({ ...s, [key]: value }));

  return (
    <div data-testid="barcode-labels-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 'var(--space-3)' }}>
        <h2 style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
          <Barcode /> طباعة باركود
        </h2>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-3)' }}>
          <span data-testid="label-counter">{labelCounter(selection)}</span>
          <button
            type="button"
            className="btn btn-primary"
            data-testid="label-print"
            disabled={selection.length === 0}
            onClick={() => printLabelSheet(selection, settings)}
          >
            <Printer /> طباعة
          </button>
        </div>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'minmax(0, 3fr) minmax(260px, 2fr)', gap: 'var(--space-4)' }}>
        <div className="card">
          <div className="card-body">
            <SearchField
              testId="label-search"
              placeholder="بحث بالاسم أو الباركود..."
              value={search}
              onChange={setSearch}
              style={{ marginBottom: 'var(--space-3)' }}
            />
            <div style={{ maxHeight: 480, overflowY: 'auto' }}>
              {products.map((p) => (
                <div
                  key={p.id}
                  role="button"
                  tabIndex={0}
                  data-testid="label-product"
                  data-product-id={p.id}
                  onClick={() => setSelection((s) => toggleLabelProduct(s, p))}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') setSelection((s) => toggleLabelProduct(s, p));
                  }}
                  style={{ ...row, display: 'flex', alignItems: 'center', gap: 'var(--space-3)', cursor: 'pointer' }}
                >
                  <input type="checkbox" readOnly tabIndex={-1} checked={chosen.has(p.id)} />
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <div style={{ fontWeight: 600 }}>{p.name_ar}</div>
                    <div dir="ltr" style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)', textAlign: 'end' }}>
                      {p.barcode || p.sku || '-'}
                    </div>
                  </div>
                  <div dir="ltr">{fixed2(p.sell_price)}</div>
                </div>
              ))}
            </div>
          </div>
        </div>

        <div style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
          <div className="card">
            <div className="card-header">
              <h3>إعدادات الملصق</h3>
            </div>
            <div className="card-body" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' }}>
              <div>
                <div className="form-label">حجم الملصق</div>
                <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
                  {(Object.keys(labelSizes) as LabelSize[]).map((k) => (
                    <button
                      key={k}
                      type="button"
                      data-testid={`label-size-${k}`}
                      aria-pressed={settings.size === k}
                      className={`btn btn-sm ${settings.size === k ? 'btn-primary' : 'btn-secondary'}`}
                      onClick={() => set('size', k)}
                    >
                      <Ltr>{labelSizes[k].label}</Ltr>
                    </button>
                  ))}
                </div>
              </div>
              <div>
                <div className="form-label">أعمدة في الصف</div>
                <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
                  {([3, 4, 5] as const).map((n) => (
                    <button
                      key={n}
                      type="button"
                      data-testid={`label-columns-${n}`}
                      aria-pressed={settings.perRow === n}
                      className={`btn btn-sm ${settings.perRow === n ? 'btn-primary' : 'btn-secondary'}`}
                      onClick={() => set('perRow', n)}
                    >
                      {n}
                    </button>
                  ))}
                </div>
              </div>
              <Toggle label="عرض السعر" testId="label-show-price" checked={settings.showPrice} onChange={(v) => set('showPrice', v)} />
              <Toggle label="عرض الاسم" testId="label-show-name" checked={settings.showName} onChange={(v) => set('showName', v)} />
            </div>
          </div>

          <div className="card">
            <div className="card-header">
              <h3>{`المنتجات المختارة (${selection.length})`}</h3>
            </div>
            <div className="card-body">
              {selection.length === 0 ? (
                <p style={{ color: 'var(--text-muted)', textAlign: 'center' }}>اختر منتجات من القائمة</p>
              ) : (
                selection.map((e) => (
                  <div key={e.product.id} data-testid="label-chosen" style={{ ...row, display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
                    <span style={{ flex: 1, minWidth: 0, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
                      {e.product.name_ar}
                    </span>
                    <button
                      type="button"
                      className="btn btn-ghost btn-icon"
                      aria-label="أقل"
                      data-testid="label-minus"
                      onClick={() => setSelection((s) => changeLabelCopies(s, e.product.id, -1))}
                    >
                      <Minus size={14} />
                    </button>
                    <span data-testid="label-copies">{e.qty}</span>
                    <button
                      type="button"
                      className="btn btn-ghost btn-icon"
                      aria-label="أكثر"
                      data-testid="label-plus"
                      onClick={() => setSelection((s) => changeLabelCopies(s, e.product.id, 1))}
                    >
                      <Plus size={14} />
                    </button>
                    <button
                      type="button"
                      className="btn btn-ghost btn-icon"
                      aria-label="إزالة"
                      data-testid="label-remove"
                      onClick={() => setSelection((s) => toggleLabelProduct(s, e.product))}
                    >
                      <X size={14} />
                    </button>
                  </div>
                ))
              )}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
