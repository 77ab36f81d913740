// Purchase orders: the list by status, the new-order form and the detail view with receiving.
import { useCallback, useEffect, useState } from 'react';
import { Eye, Plus, Trash2 } from 'lucide-react';
import { useBusy } from '../../core/actions';
import { ChoiceButtons } from '../../core/ChoiceButtons';
import { DateField } from '../../core/DateField';
import { fixed2, formatMoney, formatStoredDate, numberText } from '../../core/format';
import { useToast } from '../../core/toast';
import { useLatest } from '../../core/useLatest';
import { Dialog } from '../catalogue';
import {
  createPurchaseOrder,
  editLine,
  fieldNumber,
  listPurchaseOrders,
  newLine,
  orderProblem,
  orderSuppliers,
  orderTotal,
  pickProduct,
  purchaseOrderItems,
  receivable,
  receivePurchaseOrder,
  statusBadge,
  type OrderFilter,
  type OrderForm,
  type ProductChoice,
  type PurchaseOrder,
  type PurchaseOrderItem,
} from './purchaseOrders';
import { ProductPicker } from './ProductPicker';
import { StockListTable, cell } from './stockTable';


const FILTERS: { key: OrderFilter; label: string }[] = [
  { key: 'all', label: 'الكل' },
  { key: 'draft', label: 'مسودة' },
  { key: 'ordered', label: 'تم الطلب' },
  { key: 'received', label: 'مستلم' },
];

const emptyForm = (): OrderForm => ({ supplier_id: null, expected_date: '', notes: '', lines: [] });

function StatusBadge({ status }: { status: string }) {
  const b = statusBadge(status);
  return (
    <span className={`badge badge-${b.tone}`} data-testid="po-status">
      {b.label}
    </span>
  );
}

export function PurchaseOrdersPage() {
  const { addToast } = useToast();
  const [filter, setFilter] = useState<OrderFilter>('all');
  const [orders, setOrders] = useState<PurchaseOrder[]>([]);
  const [loading, setLoading] = useState(true);
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState<OrderForm>(emptyForm);
  // The number fields' texts as typed, by line (a partly typed "2." must stay on screen).
  const [texts, setTexts] = useState<{ qty: string; cost: string }[]>([]);
  const [suppliers, setSuppliers] = useState<{ id: number; name: string }[]>([]);
  const [viewing, setViewing] = useState<PurchaseOrder | null>(null);
  const [lines, setLines] = useState<PurchaseOrderItem[]>([]);
  const [busy, run] = useBusy();

  const latest = useLatest();
  const load = useCallback(async (f: OrderFilter) => {
    const isLatest = latest();
    setLoading(true);
    try {
      const rows = await listPurchaseOrders(f);
      if (isLatest()) setOrders(rows);
    } catch {
      /* the list stays as it was */
    } finally {
      if (isLatest()) setLoading(false);
    }
  }, [latest]);

  useEffect(() => {
    void load(filter);
  }, [filter, load]);

  const openForm = () => {
    setForm(emptyForm());
    setTexts([]);
    setFormOpen(true);
    orderSuppliers()
      .then(setSuppliers)
      .catch(() => setSuppliers([]));
  };

  const setLine = (index: number, field: 'quantity' | 'unit_cost', value: number, text: string) => {
    setForm((f) => ({ ...f, lines: f.lines.map((l, i) => (i === index ? editLine(l, field, value) : l)) }));
    setTexts((all) => all.map((t, i) => (i !== index ? t : field === 'quantity' ? { ...t, qty: text } : { ...t, cost: text })));
  };
  const setProduct = (index: number, product: ProductChoice | null) => {
    const line = pickProduct(form.lines[index], product);
    setForm((f) => ({ ...f, lines: f.lines.map((l, i) => (i === index ? line : l)) }));
    setTexts((all) => all.map((t, i) => (i === index ? { ...t, cost: numberText(line.unit_cost) } : t)));
  };
  const addLine = () => {
    const line = newLine();
    setForm((f) => ({ ...f, lines: [...f.lines, line] }));
    setTexts((all) => [...all, { qty: numberText(line.quantity), cost: numberText(line.unit_cost) }]);
  };
  const removeLine = (index: number) => {
    setForm((f) => ({ ...f, lines: f.lines.filter((_, j) => j !== index) }));
    setTexts((all) => all.filter((_, j) => j !== index));
  };

  const create = async () => {
    if (busy) return;
    const problem = orderProblem(form);
    if (problem) {
      addToast('warning', problem);
      return;
    }
    await run(
      async () => {
        const r = await createPurchaseOrder(form);
        addToast('success', `تم إنشاء أمر الشراء ${r.po_number}`);
        setFormOpen(false);
        void load(filter);
      },
      'Create',
      () => addToast('error', 'خطأ في إنشاء أمر الشراء'),
    );
  };

  const view = async (order: PurchaseOrder) => {
    try {
      setLines(await purchaseOrderItems(order.id));
      setViewing(order);
    } catch {
      /* the list stays */
    }
  };

  const receive = async () => {
    if (!viewing) return;
    await run(
      async () => {
        const r = await receivePurchaseOrder(viewing);
        if (r.ok) addToast('success', 'تم استلام أمر الشراء — تم تحديث المخزون');
        else addToast('warning', r.message);
        setViewing(null);
        void load(filter);
      },
      'Receive',
      () => addToast('error', 'خطأ في الاستلام'),
    );
  };

  const total = orderTotal(form.lines);
  const canCreate = orderProblem(form) === null;

  return (
    <div data-testid="purchase-orders-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 'var(--space-3)' }}>
        <h2 data-testid="po-heading">{`أوامر الشراء (${orders.length})`}</h2>
        <button type="button" className="btn btn-primary" data-testid="po-new" onClick={openForm}>
          <Plus /> أمر شراء جديد
        </button>
      </div>
      <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
        <ChoiceButtons options={FILTERS} value={filter} onChange={setFilter} testIdPrefix="po-filter" pressed />
      </div>
      <StockListTable
        headers={['رقم الأمر', 'المورد', 'المنتجات', 'الإجمالي', 'الحالة', 'التاريخ', 'إجراءات']}
        loading={loading}
        empty={orders.length === 0}
        placeholders={4}
        emptyText="لا توجد أوامر شراء"
      >
        {orders.map((o) => (
          <tr key={o.id} data-testid="po-row" data-po-id={o.id} style={{ cursor: 'pointer' }} onClick={() => void view(o)}>
            <td style={cell} dir="ltr" data-testid="po-number">
              {o.po_number}
            </td>
            <td style={cell} data-testid="po-supplier">
              {o.supplier_name ?? '-'}
            </td>
            <td style={cell}>{o.item_count}</td>
            <td style={cell} dir="ltr" data-testid="po-total">
              {fixed2(o.total)}
            </td>
            <td style={cell}>
              <StatusBadge status={o.status} />
            </td>
            <td style={cell}>{formatStoredDate(o.created_at)}</td>
            <td style={cell}>
              <button
                type="button"
                className="btn btn-ghost btn-icon"
                aria-label="عرض"
                onClick={(e) => {
                  e.stopPropagation();
                  void view(o);
                }}
              >
                <Eye size={16} />
              </button>
            </td>
          </tr>
        ))}
      </StockListTable>

      {formOpen && (
        <Dialog title="أمر شراء جديد" onClose={() => setFormOpen(false)} width={820}>
          <div data-testid="po-form" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' }}>
            <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-3)' }}>
              <label className="form-group">
                <span className="form-label">المورد</span>
                <select
                  data-testid="po-supplier-choice"
                  value={form.supplier_id === null ? '' : String(form.supplier_id)}
                  onChange={(e) => setForm((f) => ({ ...f, supplier_id: e.target.value === '' ? null : Number(e.target.value) }))}
                >
                  <option value="">— اختر مورد —</option>
                  {suppliers.map((s) => (
                    <option key={s.id} value={String(s.id)}>
                      {s.name}
                    </option>
                  ))}
                </select>
              </label>
              <label className="form-group">
                <span className="form-label">تاريخ التوصيل المتوقع</span>
                <DateField testId="po-expected" value={form.expected_date} onChange={(v) => setForm((f) => ({ ...f, expected_date: v }))} />
              </label>
            </div>
            <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
              <strong>المنتجات</strong>
              <button
                type="button"
                className="btn btn-secondary btn-sm"
                data-testid="po-add-line"
                onClick={addLine}
              >
                <Plus /> إضافة منتج
              </button>
            </div>
            {form.lines.map((line, i) => (
              <div
                key={i}
                data-testid="po-line"
                style={{ display: 'grid', gridTemplateColumns: '2fr 1fr 1fr 1fr auto', gap: 'var(--space-2)', alignItems: 'end' }}
              >
                <div className="form-group">
                  {i === 0 && <span className="form-label">المنتج</span>}
                  <ProductPicker
                    testId="line-product"
                    chosenName={line.product_id === null ? '' : line.product_name}
                    onPick={(p) => setProduct(i, p)}
                  />
                </div>
                <label className="form-group">
                  {i === 0 && <span className="form-label">الكمية</span>}
                  <input
                    type="number"
                    min={1}
                    dir="ltr"
                    data-testid="line-qty"
                    value={texts[i]?.qty ?? ''}
                    onChange={(e) => setLine(i, 'quantity', fieldNumber(e.target.value), e.target.value)}
                  />
                </label>
                <label className="form-group">
                  {i === 0 && <span className="form-label">التكلفة</span>}
                  <input
                    type="number"
                    min={0}
                    step={0.01}
                    dir="ltr"
                    data-testid="line-cost"
                    value={texts[i]?.cost ?? ''}
                    onChange={(e) => setLine(i, 'unit_cost', fieldNumber(e.target.value), e.target.value)}
                  />
                </label>
                <label className="form-group">
                  {i === 0 && <span className="form-label">الإجمالي</span>}
                  <input readOnly dir="ltr" data-testid="line-total" value={fixed2(line.total)} />
                </label>
                <button
                  type="button"
                  className="btn btn-ghost btn-icon"
                  aria-label="حذف"
                  onClick={() => removeLine(i)}
                >
                  <Trash2 size={16} />
                </button>
              </div>
            ))}
            <div style={{ display: 'flex', justifyContent: 'space-between', fontWeight: 700 }}>
              <span>الإجمالي</span>
              <span dir="ltr" data-testid="po-form-total">{formatMoney(total)}</span>
            </div>
            <label className="form-group">
              <span className="form-label">ملاحظات</span>
              <textarea
                rows={2}
                placeholder="ملاحظات إضافية..."
                data-testid="po-notes"
                value={form.notes}
                onChange={(e) => setForm((f) => ({ ...f, notes: e.target.value }))}
              />
            </label>
            <div style={{ display: 'flex', gap: 'var(--space-2)', justifyContent: 'flex-end' }}>
              <button type="button" className="btn btn-secondary" onClick={() => setFormOpen(false)}>
                إلغاء
              </button>
              <button
                type="button"
                className="btn btn-primary"
                data-testid="po-create"
                disabled={!canCreate || busy}
                onClick={() => void create()}
              >
                إنشاء أمر الشراء
              </button>
            </div>
          </div>
        </Dialog>
      )}

      {viewing && (
        <Dialog title={`أمر شراء ${viewing.po_number}`} onClose={() => setViewing(null)} width={720}>
          <div data-testid="po-detail" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' }}>
            <div>
              <StatusBadge status={viewing.status} />
            </div>
            {viewing.supplier_name && (
              <div style={{ color: 'var(--text-muted)' }}>{`المورد: ${viewing.supplier_name} | ${formatStoredDate(viewing.created_at)}`}</div>
            )}
            <table style={{ width: '100%', borderCollapse: 'collapse' }}>
              <thead>
                <tr>
                  <th style={cell}>المنتج</th>
                  <th style={cell}>مطلوب</th>
                  <th style={cell}>مستلم</th>
                  <th style={cell}>التكلفة</th>
                  <th style={cell}>الإجمالي</th>
                </tr>
              </thead>
              <tbody>
                {lines.map((l) => (
                  <tr key={l.id} data-testid="po-detail-line">
                    <td style={cell}>{l.product_name}</td>
                    <td style={cell} dir="ltr">
                      {numberText(Number(l.quantity))}
                    </td>
                    <td
                      style={{ ...cell, color: Number(l.received_qty) >= Number(l.quantity) ? 'var(--color-success)' : undefined }}
                      dir="ltr"
                    >
                      {numberText(Number(l.received_qty) || 0)}
                    </td>
                    <td style={cell} dir="ltr">
                      {fixed2(l.unit_cost)}
                    </td>
                    <td style={cell} dir="ltr">
                      {fixed2(l.total)}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <div style={{ display: 'flex', justifyContent: 'space-between', fontWeight: 700 }}>
              <span>الإجمالي</span>
              <span dir="ltr" data-testid="po-detail-total">{formatMoney(viewing.total)}</span>
            </div>
            {receivable(viewing.status) && (
              <button type="button" className="btn btn-primary" data-testid="po-receive" disabled={busy} onClick={() => void receive()}>
                استلام الطلب وتحديث المخزون
              </button>
            )}
          </div>
        </Dialog>
      )}
    </div>
  );
}
