// The dialog that sells an unregistered item by a typed name and price.
import type { KeyboardEvent } from 'react';
import { Plus } from 'lucide-react';
import { readTypedNumber } from './cart';
import { Field } from '../../core/Field';
import { DialogActions, Overlay } from '../../core/Overlay';

export interface QuickItemDialogProps {
  name: string;
  price: string;
  onName: (v: string) => void;
  onPrice: (v: string) => void;
  onAdd: () => void;
  onClose: () => void;
}

export function QuickItemDialog({ name, price, onName, onPrice, onAdd, onClose }: QuickItemDialogProps) {
  const n = readTypedNumber(price);
  const disabled = !name.trim() || price === '' || n === null || n <= 0;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') onAdd();
  };
  return (
    <Overlay testId="quick-dialog" width={360} onOutside={onClose}>
      <div className="card-header">
        <h3 style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
          <Plus size={18} /> إضافة منتج غير مسجل
        </h3>
      </div>
      <div className="card-body" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' }}>
        <Field label="اسم المنتج" htmlFor="quick-name">
          <input
            id="quick-name"
            data-testid="quick-name"
            autoFocus
            placeholder="مثال: كيس ثلج"
            value={name}
            onChange={(e) => onName(e.target.value)}
            onKeyDown={onKey}
          />
        </Field>
        <Field label="السعر" htmlFor="quick-price">
          <input
            id="quick-price"
            data-testid="quick-price"
            type="number"
            min={0}
            step={0.01}
            dir="ltr"
            placeholder="0.00"
            value={price}
            onChange={(e) => onPrice(e.target.value)}
            onKeyDown={onKey}
          />
        </Field>
        <DialogActions
          onCancel={onClose}
          cancelText="إلغاء"
          confirm={{ testId: 'quick-add', label: <><Plus size={16} /> إضافة للفاتورة</>, disabled, onClick: onAdd }}
        />
      </div>
    </Overlay>
  );
}
