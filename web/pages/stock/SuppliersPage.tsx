// Suppliers: the register with search, the add and edit form, deleting and the CSV export.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Edit, Plus, Trash2, Truck } from 'lucide-react';
import { confirmThen, useBusy } from '../../core/actions';
import { SearchField } from '../../core/SearchField';
import { ExcelButton } from '../../core/ExportButtons';
import { exportToCsv } from '../../core/export';
import { useLatest } from '../../core/useLatest';
import { withCurrency } from '../../core/format';
import { Dialog } from '../catalogue';
import {
  deleteSupplier,
  emptySupplierForm,
  listSuppliers,
  saveSupplier,
  supplierCsvColumns,
  supplierFormOf,
  type Supplier,
  type SupplierForm,
} from './suppliers';
import { StockListTable, cell } from './stockTable';

const orDash = (v: string | null) => (v ? v : '-');

export function SuppliersPage() {
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const [suppliers, setSuppliers] = useState<Supplier[]>([]);
  const [loading, setLoading] = useState(true);
  const [formOpen, setFormOpen] = useState(false);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [form, setForm] = useState<SupplierForm>(emptySupplierForm);
  const [, runSave] = useBusy();

  const latest = useLatest();
  const load = useCallback(async (text: string) => {
    const isLatest = latest();
    setLoading(true);
    try {
      const rows = await listSuppliers(text);
      if (isLatest()) setSuppliers(rows);
    } catch {
      /* the list stays as it was */
    } finally {
      if (isLatest()) setLoading(false);
    }
  }, [latest]);

  useEffect(() => {
    void load(search);
  }, [search, load]);

  const openNew = () => {
    setEditingId(null);
    setForm(emptySupplierForm());
    setFormOpen(true);
  };
  const openEdit = (s: Supplier) => {
    setEditingId(s.id);
    setForm(supplierFormOf(s));
    setFormOpen(true);
  };

  const save = () =>
    runSave(async () => {
      if (!(await saveSupplier(editingId, form))) return;
      setFormOpen(false);
      setEditingId(null);
      setForm(emptySupplierForm());
      void load(search);
    }, 'Save supplier');

  const remove = (s: Supplier) =>
    confirmThen(
      `${t('common.confirm')}?`,
      async () => {
        await deleteSupplier(s.id);
        void load(search);
      },
      'Delete supplier',
    );

  const exportCsv = () => {
    exportToCsv({ title: 'موردين', columns: supplierCsvColumns, data: suppliers }).catch((e) => console.error('Export error:', e));
  };

  const field = (key: keyof SupplierForm, label: string, opts: { ltr?: boolean; autoFocus?: boolean; area?: boolean } = {}) => (
    <label className="form-group" style={opts.area ? { gridColumn: '1 / -1' } : undefined}>
      <span className="form-label">{label}</span>
      {opts.area ? (
        <textarea rows={2} data-field={key} value={form[key]} onChange={(e) => setForm((f) => ({ ...f, [key]: e.target.value }))} />
      ) : (
        <input
          data-field={key}
          dir={opts.ltr ? 'ltr' : undefined}
          autoFocus={opts.autoFocus}
          value={form[key]}
          onChange={(e) => setForm((f) => ({ ...f, [key]: e.target.value }))}
        />
      )}
    </label>
  );

  return (
    <div data-testid="suppliers-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 'var(--space-3)' }}>
        <h2 data-testid="suppliers-heading">{`${t('nav.suppliers')} (${suppliers.length})`}</h2>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <ExcelButton testId="export-csv" onClick={exportCsv} iconSize={24} />
          <button type="button" className="btn btn-primary" data-testid="supplier-add" onClick={openNew}>
            <Plus /> إضافة مورد
          </button>
        </div>
      </div>
      <SearchField
        testId="supplier-search"
        placeholder="بحث بالاسم أو الشركة أو الهاتف..."
        value={search}
        onChange={setSearch}
        style={{ maxWidth: 420 }}
      />
      <StockListTable
        headers={['المورد', 'الشركة', 'الهاتف', 'البريد', 'الطلبات', 'إجمالي المشتريات', t('common.actions')]}
        loading={loading}
        empty={suppliers.length === 0}
        placeholders={3}
        emptyText={t('common.noData')}
      >
        {suppliers.map((s) => (
          <tr key={s.id} data-testid="supplier-row" data-supplier-id={s.id}>
            <td style={cell}>
              <Truck size={16} style={{ verticalAlign: 'middle', marginInlineEnd: 6 }} />
              <span data-testid="supplier-name">{s.name}</span>
            </td>
            <td style={cell}>{orDash(s.company)}</td>
            <td style={cell} dir="ltr">
              {orDash(s.phone)}
            </td>
            <td style={cell}>{orDash(s.email)}</td>
            <td style={cell}>{s.total_orders ?? 0}</td>
            <td style={cell} dir="ltr">
              {withCurrency('0')}
            </td>
            <td style={cell}>
              <button type="button" className="btn btn-ghost btn-icon" aria-label="تعديل" data-testid="supplier-edit" onClick={() => openEdit(s)}>
                <Edit size={16} />
              </button>
              <button type="button" className="btn btn-ghost btn-icon" aria-label="حذف" data-testid="supplier-delete" onClick={() => void remove(s)}>
                <Trash2 size={16} />
              </button>
            </td>
          </tr>
        ))}
      </StockListTable>

      {formOpen && (
        <Dialog title={editingId === null ? 'إضافة مورد' : 'تعديل مورد'} onClose={() => setFormOpen(false)} width={560}>
          <div data-testid="supplier-form" style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-3)' }}>
            {field('name', 'الاسم *', { autoFocus: true })}
            {field('company', 'الشركة')}
            {field('phone', 'الهاتف', { ltr: true })}
            {field('email', 'البريد', { ltr: true })}
            {field('address', 'العنوان')}
            {field('notes', 'ملاحظات', { area: true })}
          </div>
          <div style={{ display: 'flex', gap: 'var(--space-2)', justifyContent: 'flex-end', marginTop: 'var(--space-3)' }}>
            <button type="button" className="btn btn-secondary" onClick={() => setFormOpen(false)}>
              {t('common.cancel')}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              data-testid="supplier-save"
              disabled={form.name === ''}
              onClick={() => void save()}
            >
              {t('common.save')}
            </button>
          </div>
        </Dialog>
      )}
    </div>
  );
}
