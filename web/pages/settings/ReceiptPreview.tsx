// Live preview of the receipt, drawn from the form as it is typed (saved or not). The sample
// line and total are fixed texts.
import type { StoreSettings } from '../../core/storeSettings';

const rule = { borderTop: '1px dashed #000', margin: '4px 0' } as const;
const spread = { display: 'flex', justifyContent: 'space-between', gap: 8 } as const;

export function ReceiptPreview({ form }: { form: StoreSettings }) {
  return (
    <div
      data-testid="receipt-preview"
      style={{
        background: '#fff',
        color: '#000',
        border: '2px dashed var(--border-primary)',
        borderRadius: 'var(--radius-md)',
        padding: 'var(--space-4)',
        margin: 'var(--space-4) auto 0',
        textAlign: 'center',
        fontFamily: "'Courier New', monospace",
        fontSize: 12,
        maxWidth: form.receipt_width === 58 ? 240 : 300,
      }}
    >
      <div data-testid="preview-name" style={{ fontWeight: 'bold', fontSize: 14, marginBottom: 4 }}>
        {form.store_name}
      </div>
      {form.store_address !== '' && <div data-testid="preview-address" style={{ fontSize: 10 }}>{form.store_address}</div>}
      {form.store_phone !== '' && <div data-testid="preview-phone" style={{ fontSize: 10 }}>{'Tel: ' + form.store_phone}</div>}
      {form.store_tax_number !== '' && (
        <div data-testid="preview-tax-number" style={{ fontSize: 10 }}>{'Tax: ' + form.store_tax_number}</div>
      )}
      <div style={rule} />
      <div data-testid="preview-header">{form.receipt_header}</div>
      <div style={rule} />
      <div style={{ ...spread, fontSize: 11 }}>
        <span>منتج تجريبي × 2</span>
        <span>200.00</span>
      </div>
      <div style={rule} />
      <div style={{ ...spread, fontWeight: 'bold' }}>
        <span>الإجمالي</span>
        <span data-testid="preview-total">{'228.00 ' + form.currency}</span>
      </div>
      <div style={rule} />
      <div data-testid="preview-footer" style={{ fontSize: 10 }}>{form.receipt_footer}</div>
    </div>
  );
}
