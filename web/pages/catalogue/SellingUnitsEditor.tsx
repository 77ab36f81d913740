// The selling units of the product being edited: names, factors, barcodes, prices and tiers.
// It only holds the list; the products screen fills it and hands it to the save.
import { Plus, Trash2 } from 'lucide-react';
import {
  derivedPriceHint,
  factorFromInput,
  newUnitEntry,
  priceFromInput,
  sellPriceLabel,
  unitFactorHint,
  type UnitEntry,
} from './units';

export interface SellingUnitsEditorProps {
  units: UnitEntry[];
  onChange: (units: UnitEntry[]) => void;
  /** The form's current prices of one base unit, for the hints of empty unit prices. */
  sellPrice: number;
  costPrice: number;
}

const priceValue = (v: number | null): string | number => (v === null || Number.isNaN(v) ? '' : v);

export function SellingUnitsEditor({ units, onChange, sellPrice, costPrice }: SellingUnitsEditorProps) {
  const addUnitEntry = () => onChange([...units, newUnitEntry(units)]);
  const removeUnitEntry = (index: number) => onChange(units.filter((_, i) => i !== index));
  const setField = <K extends keyof UnitEntry>(index: number, key: K, value: UnitEntry[K]) =>
    onChange(units.map((u, i) => (i === index ? { ...u, [key]: value } : u)));

  return (
    <section data-testid="units-editor" style={{ gridColumn: '1 / -1', marginTop: 'var(--space-2)' }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 'var(--space-2)' }}>
        <h4 data-testid="units-heading">{`وحدات البيع (${units.length})`}</h4>
        <button type="button" className="btn btn-secondary btn-sm" onClick={addUnitEntry} data-testid="add-unit">
          <Plus /> إضافة وحدة
        </button>
      </div>
      {units.length === 0 && <p className="form-hint">سيتم إنشاء وحدة أساسية تلقائياً عند الحفظ</p>}
      {units.map((u, index) => {
        const isBase = u.is_base_unit === 1;
        return (
          <div
            key={index}
            className="card"
            data-testid="unit-panel"
            style={{
              padding: 'var(--space-3)',
              marginBottom: 'var(--space-2)',
              borderColor: isBase ? 'var(--accent-primary)' : undefined,
              background: isBase ? 'var(--accent-primary-light)' : undefined,
            }}
          >
            <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 'var(--space-2)' }}>
              <strong data-testid="unit-title">{isBase ? 'الوحدة الأساسية' : `وحدة ${index + 1}`}</strong>
              {!isBase && (
                <button
                  type="button"
                  className="btn btn-ghost btn-sm"
                  title="حذف"
                  data-testid="remove-unit"
                  onClick={() => removeUnitEntry(index)}
                >
                  <Trash2 />
                </button>
              )}
            </div>
            <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(140px, 1fr))', gap: 'var(--space-2)' }}>
              <label className="form-group">
                <span className="form-label">الاسم</span>
                <input
                  data-field="unit_name"
                  placeholder="شريط / علبة"
                  value={u.unit_name}
                  onChange={(e) => setField(index, 'unit_name', e.target.value)}
                />
              </label>
              <label className="form-group">
                <span className="form-label">المعامل (× حبة)</span>
                <input
                  data-field="conversion_factor"
                  type="number"
                  min={1}
                  step={1}
                  dir="ltr"
                  disabled={isBase}
                  value={Number.isNaN(u.conversion_factor) ? '' : u.conversion_factor}
                  onChange={(e) => setField(index, 'conversion_factor', factorFromInput(e.target.value))}
                />
              </label>
              <label className="form-group">
                <span className="form-label">باركود</span>
                <input
                  data-field="barcode"
                  dir="ltr"
                  value={u.barcode}
                  onChange={(e) => setField(index, 'barcode', e.target.value)}
                />
              </label>
              <label className="form-group">
                <span className="form-label" data-testid="unit-sell-label">{sellPriceLabel(u)}</span>
                <input
                  data-field="sell_price"
                  type="number"
                  step={0.01}
                  dir="ltr"
                  placeholder={derivedPriceHint(sellPrice, u.conversion_factor)}
                  value={priceValue(u.sell_price)}
                  onChange={(e) => setField(index, 'sell_price', priceFromInput(e.target.value))}
                />
              </label>
              <label className="form-group">
                <span className="form-label">سعر الشراء</span>
                <input
                  data-field="cost_price"
                  type="number"
                  step={0.01}
                  dir="ltr"
                  placeholder={derivedPriceHint(costPrice, u.conversion_factor)}
                  value={priceValue(u.cost_price)}
                  onChange={(e) => setField(index, 'cost_price', priceFromInput(e.target.value))}
                />
              </label>
              {!isBase && (
                <div className="form-group" style={{ justifyContent: 'flex-end' }}>
                  <span className="form-hint" data-testid="unit-hint">
                    {unitFactorHint(u, units)}
                  </span>
                </div>
              )}
              <label className="form-group">
                <span className="form-label">سعر جملة</span>
                <input
                  data-field="wholesale_price"
                  type="number"
                  step={0.01}
                  dir="ltr"
                  placeholder="اختياري"
                  value={priceValue(u.wholesale_price)}
                  onChange={(e) => setField(index, 'wholesale_price', priceFromInput(e.target.value))}
                />
              </label>
              <label className="form-group">
                <span className="form-label">سعر نصف جملة</span>
                <input
                  data-field="half_wholesale_price"
                  type="number"
                  step={0.01}
                  dir="ltr"
                  placeholder="اختياري"
                  value={priceValue(u.half_wholesale_price)}
                  onChange={(e) => setField(index, 'half_wholesale_price', priceFromInput(e.target.value))}
                />
              </label>
            </div>
          </div>
        );
      })}
    </section>
  );
}
