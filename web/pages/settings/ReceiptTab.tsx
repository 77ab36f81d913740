// Receipt tab: header and footer lines, paper width, and the live preview.
import { ReceiptPreview } from './ReceiptPreview';
import { SaveButton } from './SaveButton';
import { sectionTitleStyle, type FormTabProps } from './tabTypes';

export function ReceiptTab({ form, setField, saving, save }: FormTabProps) {
  return (
    <section data-testid="settings-section-receipt">
      <h3 style={sectionTitleStyle}>تخصيص الإيصال</h3>
      <div className="form-group">
        <label className="form-label" htmlFor="settings-receipt-header">رسالة رأس الإيصال</label>
        <input
          id="settings-receipt-header"
          data-field="receipt_header"
          value={form.receipt_header}
          onChange={(e) => setField('receipt_header', e.target.value)}
        />
      </div>
      <div className="form-group">
        <label className="form-label" htmlFor="settings-receipt-footer">رسالة ذيل الإيصال</label>
        <input
          id="settings-receipt-footer"
          data-field="receipt_footer"
          value={form.receipt_footer}
          onChange={(e) => setField('receipt_footer', e.target.value)}
        />
      </div>
      <div className="form-group">
        <label className="form-label" htmlFor="settings-receipt-width">عرض الورق (ملم)</label>
        <select
          id="settings-receipt-width"
          data-field="receipt_width"
          value={String(form.receipt_width)}
          onChange={(e) => setField('receipt_width', Number(e.target.value))}
        >
          <option value="58">58mm (صغير)</option>
          <option value="80">80mm (قياسي)</option>
        </select>
      </div>
      <ReceiptPreview form={form} />
      <SaveButton
        text="حفظ إعدادات الإيصال"
        saving={saving}
        testId="save-receipt"
        onSave={() =>
          save({
            receipt_header: form.receipt_header,
            receipt_footer: form.receipt_footer,
            receipt_width: form.receipt_width,
          })
        }
      />
    </section>
  );
}
