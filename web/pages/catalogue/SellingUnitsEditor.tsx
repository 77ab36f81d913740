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

/** A unit price: empty holds NULL (the derived price), anything typed is held as a number. */
function PriceField(props: {
  label: string;
  labelTestId?: string;
  field: string;
  value: number | null;
  placeholder: string;
  onChange: (value: number | null) => void;
}) {
  return (
    <label className="form-group">
      <span className="form-label" data-testid={props.labelTestId}>{props.label}</span>
      <input
        data-field={props.field}
        type="number"
        step={0.01}
        dir="ltr"
        placeholder={props.placeholder}
        value={props.value === null || Number.isNaN(props.value) ? '' : props.value}
        onChange={(e) => props.onChange(priceFromInput(e.target.value))}
      />
    </label>
  );
}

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
                  value={u.barcode ?? ''}
                  onChange={(e) => setField(index, 'barcode', e.target.value)}
                />
              </label>
              <PriceField label={sellPriceLabel(u)} labelTestId="unit-sell-label" field="sell_price" value={u.sell_price}
                placeholder={derivedPriceHint(sellPrice, u.conversion_factor)} onChange={(v) => setField(index, 'sell_price', v)} />
              <PriceField label="سعر الشراء" field="cost_price" value={u.cost_price}
                placeholder={derivedPriceHint(costPrice, u.conversion_factor)} onChange={(v) => setField(index, 'cost_price', v)} />
              {!isBase && (
                <div className="form-group" style={{ justifyContent: 'flex-end' }}>
                  <span className="form-hint" data-testid="unit-hint">
                    {unitFactorHint(u, units)}
                  </span>
                </div>
              )}
              <PriceField label="سعر جملة" field="wholesale_price" value={u.wholesale_price} placeholder="اختياري"
                onChange={(v) => setField(index, 'wholesale_price', v)} />
              <PriceField label="سعر نصف جملة" field="half_wholesale_price" value={u.half_wholesale_price} placeholder="اختياري"
                onChange={(v) => setField(index, 'half_wholesale_price', v)} />
            </div>
          </div>
        );
      })}
    </section>
  );
}
