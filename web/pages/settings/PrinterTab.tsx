// Printer tab: the receipt printer, picked from the printers the system knows or typed, and
// the auto-print switch.
import { SaveButton } from './SaveButton';
import { Switch } from './Switch';
import { sectionTitleStyle, type FormTabProps } from './tabTypes';

export const NO_PRINTERS = 'لم يتم اكتشاف طابعات — أدخل الاسم يدوياً';

/** The note under the printer field. */
export function printerNote(count: number): string {
  return count > 0 ? `${count} طابعة معرّفة` : NO_PRINTERS;
}

export function PrinterTab({ form, setField, saving, save, printers }: FormTabProps & { printers: readonly string[] }) {
  return (
    <section data-testid="settings-section-printer">
      <h3 style={sectionTitleStyle}>إعدادات الطابعة</h3>
      <div className="form-group">
        <label className="form-label" htmlFor="settings-printer-name">اسم الطابعة</label>
        {printers.length > 0 ? (
          <select
            id="settings-printer-name"
            data-field="printer_name"
            value={form.printer_name}
            onChange={(e) => setField('printer_name', e.target.value)}
          >
            <option value="">— اختر طابعة —</option>
            {printers.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        ) : (
          <input
            id="settings-printer-name"
            data-field="printer_name"
            dir="ltr"
            placeholder="POS-80 أو Generic / Text Only"
            value={form.printer_name}
            onChange={(e) => setField('printer_name', e.target.value)}
          />
        )}
        <div data-testid="printer-note" style={{ marginTop: 4, fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>
          {printerNote(printers.length)}
        </div>
      </div>
      <Switch
        label="طباعة تلقائية بعد البيع"
        onText="مفعّل"
        offText="معطّل"
        checked={form.auto_print}
        onChange={(on) => setField('auto_print', on)}
        testId="auto-print"
      />
      <SaveButton
        text="حفظ إعدادات الطابعة"
        saving={saving}
        testId="save-printer"
        onSave={() => save({ printer_name: form.printer_name, auto_print: form.auto_print })}
      />
      <div
        style={{
          marginTop: 'var(--space-4)',
          background: 'var(--color-info-light)',
          borderRadius: 'var(--radius-lg)',
          padding: 'var(--space-3)',
          fontSize: 'var(--text-sm)',
          color: 'var(--color-info)',
        }}
      >
        💡 النظام يدعم طباعة ESC/POS عبر Raw Printing — تأكد من تعريف الطابعة كـ Generic / Text Only في Windows
      </div>
    </section>
  );
}
