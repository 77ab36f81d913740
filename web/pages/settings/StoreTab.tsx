// Store tab: the shop's name, phone, tax number and address.
import { SaveButton } from './SaveButton';
import { sectionTitleStyle, twoColumns, type FormTabProps } from './tabTypes';

export function StoreTab({ form, setField, saving, save }: FormTabProps) {
  return (
    <section data-testid="settings-section-store">
      <h3 style={sectionTitleStyle}>بيانات المتجر</h3>
      <div style={twoColumns}>
        <div className="form-group" style={{ gridColumn: '1 / -1' }}>
          <label className="form-label" htmlFor="settings-store-name">اسم المتجر *</label>
          <input
            id="settings-store-name"
            data-field="store_name"
            value={form.store_name}
            onChange={(e) => setField('store_name', e.target.value)}
          />
        </div>
        <div className="form-group">
          <label className="form-label" htmlFor="settings-store-phone">رقم الهاتف</label>
          <input
            id="settings-store-phone"
            data-field="store_phone"
            dir="ltr"
            value={form.store_phone}
            onChange={(e) => setField('store_phone', e.target.value)}
          />
        </div>
        <div className="form-group">
          <label className="form-label" htmlFor="settings-store-tax-number">الرقم الضريبي</label>
          <input
            id="settings-store-tax-number"
            data-field="store_tax_number"
            dir="ltr"
            value={form.store_tax_number}
            onChange={(e) => setField('store_tax_number', e.target.value)}
          />
        </div>
        <div className="form-group" style={{ gridColumn: '1 / -1' }}>
          <label className="form-label" htmlFor="settings-store-address">العنوان</label>
          <input
            id="settings-store-address"
            data-field="store_address"
            value={form.store_address}
            onChange={(e) => setField('store_address', e.target.value)}
          />
        </div>
      </div>
      <SaveButton
        text="حفظ البيانات"
        saving={saving}
        testId="save-store"
        onSave={() =>
          save({
            store_name: form.store_name,
            store_phone: form.store_phone,
            store_address: form.store_address,
            store_tax_number: form.store_tax_number,
          })
        }
      />
    </section>
  );
}
