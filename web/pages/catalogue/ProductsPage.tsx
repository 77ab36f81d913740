// Products screen: the list with search, stock badges and exports, and the product form with
// its selling units. A cashier gets a read-only list.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, Edit, ImagePlus, Package, Plus, Trash2 } from 'lucide-react';
import {
  deleteProduct,
  getCategories,
  getProducts,
  getProductUnits,
  type Category,
  type Product,
} from '../../core/data';
import { confirmThen } from '../../core/actions';
import { SearchField } from '../../core/SearchField';
import { ExcelButton, PdfButton } from '../../core/ExportButtons';
import { useProductPages, type ProductPages } from '../../core/productPages';
import { WindowedTable, pagedRows } from '../../core/WindowedTable';
import { useLatest } from '../../core/useLatest';
import { useEvent } from '../../core/useEvent';
import { exportToCsv, printReport } from '../../core/export';
import { fixed2 } from '../../core/format';
import { useToast } from '../../core/toast';
import { Dialog } from './Dialog';
import { SellingUnitsEditor } from './SellingUnitsEditor';
import { scaledPictureDataUrl } from './imageScale';
import {
  effectiveRole,
  emptyProductForm,
  formFromProduct,
  localName,
  marginOf,
  numberFromInput,
  saveDisabled,
  stockBadge,
  type ProductForm,
} from './productForm';
import { productCsvColumns, productPrintColumns } from './productList';
import { unitCodes, unitEntryFromRow, type UnitEntry } from './units';
import { storeProduct } from './productSave';
import { categoryChoices } from './categoryTree';

export interface ProductsPageProps {
  userRole?: string;
}

const cell = { padding: 'var(--space-2) var(--space-3)', borderBottom: '1px solid var(--border-secondary)' };

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export function ProductsPage({ userRole }: ProductsPageProps) {
  const role = effectiveRole(userRole);
  const canManage = role !== 'cashier';
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const { addToast } = useToast();

  const [categories, setCategories] = useState<Category[]>([]);
  const [search, setSearch] = useState('');
  // The list is read page by page as it scrolls; a failed read keeps the list shown before.
  const pages = useProductPages(search, { keepOnError: true, onError: (e) => console.error('Load error:', e) });
  const [count, setCount] = useState(0);

  const [dialogOpen, setDialogOpen] = useState(false);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [form, setForm] = useState<ProductForm>(emptyProductForm);
  const [units, setUnits] = useState<UnitEntry[]>([]);
  const [unitsUnreadable, setUnitsUnreadable] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);

  // The heading's count is the list's own; until a new list's is known the last one stays.
  const listTotal = pages.total;
  useEffect(() => {
    if (listTotal !== null) setCount(listTotal);
  }, [listTotal]);

  // The form's categories follow the list; only the newest answer lands.
  const beginCategories = useLatest();
  const listVersion = pages.version;
  useEffect(() => {
    if (listVersion === 0) return;
    const isLatest = beginCategories();
    getCategories().then(
      (cats) => isLatest() && setCategories(cats),
      (e: unknown) => isLatest() && console.error('Load error:', e),
    );
  }, [listVersion, beginCategories]);

  const reloadList = pages.reload;

  // The form opens with the units of the product clicked last, whatever order the reads finish in.
  const editSeq = useRef(0);

  const openNew = () => {
    editSeq.current++;
    setEditingId(null);
    setForm(emptyProductForm());
    setUnits([]);
    setUnitsUnreadable(false);
    setDialogOpen(true);
  };

  const openProductEditor = async (product: Product) => {
    const seq = ++editSeq.current;
    let entries: UnitEntry[] = [];
    let unreadable = false;
    try {
      entries = (await getProductUnits(product.id)).map((r) => unitEntryFromRow(r));
    } catch (e) {
      console.error('Load error:', e);
      unreadable = true;
    }
    if (seq !== editSeq.current) return;
    setEditingId(product.id);
    setForm(formFromProduct(product));
    setUnits(entries);
    setUnitsUnreadable(unreadable);
    setDialogOpen(true);
  };

  const closeDialog = () => setDialogOpen(false);

  const saveProduct = async () => {
    if (savingRef.current) return;
    if (editingId !== null && unitsUnreadable) {
      addToast('error', 'تعذر قراءة وحدات البيع لهذا المنتج، فلا يمكن حفظه الآن. أغلق النموذج وافتحه من جديد.');
      return;
    }
    savingRef.current = true;
    setSaving(true);
    try {
      await storeProduct(editingId, form, units);
      setDialogOpen(false);
      setEditingId(null);
      setForm(emptyProductForm());
      setUnits([]);
      setUnitsUnreadable(false);
      reloadList();
    } catch (e) {
      console.error('Save error:', e);
      addToast('error', `تعذر حفظ المنتج: ${errorText(e)}`);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const confirmDeleteProduct = (product: Product) =>
    confirmThen(
      `${t('common.confirm')}?`,
      async () => {
        await deleteProduct(product.id);
        reloadList();
      },
      'Delete',
      (e) => {
        const text = errorText(e);
        addToast(
          'error',
          /FOREIGN KEY/i.test(text)
            ? 'لا يمكن حذف المنتج لأنه مستخدم في أمر شراء أو جرد أو مرتجع'
            : `تعذر حذف المنتج: ${text}`,
        );
      },
    );

  const editProduct = useEvent((p: Product) => void openProductEditor(p));
  const removeProduct = useEvent((p: Product) => void confirmDeleteProduct(p));

  // The exports take every row the search lists, not only the rows read so far.
  const listedRows = async (): Promise<Product[]> =>
    pages.complete ? pages.rows : getProducts(pages.loadedSearch);

  const exportCsv = async () => {
    try {
      await exportToCsv({ title: 'منتجات', columns: productCsvColumns(role), data: await listedRows() });
    } catch (e) {
      console.error('Export error:', e);
      addToast('error', `تعذر التصدير: ${errorText(e)}`);
    }
  };

  const exportPdf = async () => {
    try {
      printReport({ title: 'قائمة المنتجات', columns: productPrintColumns, data: await listedRows() });
    } catch (e) {
      console.error('Export error:', e);
    }
  };

  const pickPicture = async (file: File | undefined) => {
    if (!file) return;
    try {
      const url = await scaledPictureDataUrl(file);
      setForm((f) => ({ ...f, image_path: url }));
    } catch (e) {
      addToast('error', `تعذر قراءة الصورة: ${errorText(e)}`);
    }
  };

  const set = <K extends keyof ProductForm>(key: K, value: ProductForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const margin = marginOf(form.sell_price, form.cost_price);
  return (
    <div data-testid="products-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)', height: '100%', minHeight: 0 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 'var(--space-3)', flexWrap: 'wrap' }}>
        <h2 data-testid="products-heading">{`${t('products.title')} (${count})`}</h2>
        <div style={{ display: 'flex', gap: 'var(--space-2)', flexWrap: 'wrap' }}>
          <ExcelButton testId="export-csv" onClick={() => void exportCsv()} iconSize={24} />
          <PdfButton testId="export-pdf" onClick={() => void exportPdf()} iconSize={24} />
          {canManage && (
            <button type="button" className="btn btn-primary" onClick={openNew} data-testid="add-product">
              <Plus /> {t('products.addProduct')}
            </button>
          )}
        </div>
      </div>

      <SearchField
        testId="product-search"
        placeholder={t('common.search')}
        value={search}
        onChange={setSearch}
        style={{ maxWidth: 420 }}
      />

      <ProductTable
        pages={pages}
        language={language}
        canManage={canManage}
        onEdit={editProduct}
        onDelete={removeProduct}
      />

      {dialogOpen && (
        <Dialog onClose={closeDialog} title={editingId === null ? t('products.addProduct') : t('products.editProduct')}>
          <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-3)' }} data-testid="product-form">
            <label className="form-group" style={{ gridColumn: '1 / -1' }}>
              <span className="form-label">{`${t('products.productName')} (عربي) *`}</span>
              <input autoFocus data-field="name_ar" value={form.name_ar} onChange={(e) => set('name_ar', e.target.value)} />
            </label>
            <label className="form-group" style={{ gridColumn: '1 / -1' }}>
              <span className="form-label">{t('products.productNameEn')}</span>
              <input dir="ltr" data-field="name_en" value={form.name_en} onChange={(e) => set('name_en', e.target.value)} />
            </label>
            <label className="form-group">
              <span className="form-label">{t('products.sku')}</span>
              <input dir="ltr" data-field="sku" value={form.sku} onChange={(e) => set('sku', e.target.value)} />
            </label>
            <label className="form-group">
              <span className="form-label">{t('products.barcode')}</span>
              <input dir="ltr" data-field="barcode" value={form.barcode} onChange={(e) => set('barcode', e.target.value)} />
            </label>
            <NumberField label={t('products.costPrice')} field="cost_price" value={form.cost_price} step={0.01}
              onChange={(v) => set('cost_price', v)} />
            <NumberField label={`${t('products.sellPrice')} *`} field="sell_price" value={form.sell_price} step={0.01}
              onChange={(v) => set('sell_price', v)} />
            {form.sell_price > 0 && (
              <div
                data-testid="margin-strip"
                style={{
                  gridColumn: '1 / -1',
                  display: 'flex',
                  gap: 'var(--space-4)',
                  padding: 'var(--space-2) var(--space-3)',
                  borderRadius: 'var(--radius-md)',
                  background: margin.positive ? 'var(--color-success-light)' : 'var(--color-danger-light)',
                  color: margin.positive ? 'var(--color-success)' : 'var(--color-danger)',
                  fontWeight: 600,
                }}
              >
                <span data-testid="margin-profit">{margin.profitText}</span>
                <span data-testid="margin-percent">{margin.marginText}</span>
              </div>
            )}
            <NumberField label={t('products.stockQty')} field="stock_qty" value={form.stock_qty}
              onChange={(v) => set('stock_qty', v)} />
            <NumberField label={t('products.minStock')} field="min_stock" value={form.min_stock}
              onChange={(v) => set('min_stock', v)} />
            <label className="form-group">
              <span className="form-label">{t('products.unit')}</span>
              <select data-field="unit" value={form.unit} onChange={(e) => set('unit', e.target.value)}>
                {!(unitCodes as readonly string[]).includes(form.unit) && <option value={form.unit}>{form.unit}</option>}
                {unitCodes.map((code) => (
                  <option key={code} value={code}>
                    {t(`products.units.${code}`)}
                  </option>
                ))}
              </select>
            </label>
            <label className="form-group">
              <span className="form-label">{t('products.category')}</span>
              <select
                data-field="category_id"
                value={form.category_id === null ? '' : String(form.category_id)}
                onChange={(e) => set('category_id', e.target.value === '' ? null : Number(e.target.value))}
              >
                <option value="">-</option>
                {categoryChoices(categories, language).map((c) => (
                  <option key={c.id} value={String(c.id)}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
            <div className="form-group" style={{ gridColumn: '1 / -1' }}>
              <span className="form-label">صورة المنتج</span>
              <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-3)' }}>
                {form.image_path && (
                  <img data-testid="picture-preview" src={form.image_path} alt=""
                    style={{ width: 64, height: 64, objectFit: 'cover', borderRadius: 'var(--radius-md)' }} />
                )}
                <button type="button" className="btn btn-secondary btn-sm" onClick={() => fileInput.current?.click()}>
                  <ImagePlus /> اختيار صورة
                </button>
                {form.image_path && (
                  <button type="button" className="btn btn-ghost btn-sm" data-testid="remove-picture"
                    onClick={() => set('image_path', null)}>
                    <Trash2 /> حذف الصورة
                  </button>
                )}
                <input
                  ref={fileInput}
                  type="file"
                  accept="image/*"
                  data-testid="picture-input"
                  style={{ display: 'none' }}
                  onChange={(e) => {
                    void pickPicture(e.target.files?.[0]);
                    e.target.value = '';
                  }}
                />
              </div>
            </div>
            {unitsUnreadable && (
              <p data-testid="units-unreadable" style={{ gridColumn: '1 / -1', color: 'var(--color-danger)' }}>
                تعذر قراءة وحدات البيع لهذا المنتج، ولن يُحفظ حتى يُعاد فتح النموذج.
              </p>
            )}
            <SellingUnitsEditor units={units} onChange={setUnits} sellPrice={form.sell_price} costPrice={form.cost_price} />
          </div>
          <div style={{ display: 'flex', gap: 'var(--space-2)', justifyContent: 'flex-end', marginTop: 'var(--space-4)' }}>
            <button type="button" className="btn btn-secondary" onClick={closeDialog}>
              {t('common.cancel')}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              data-testid="save-product"
              disabled={saveDisabled(form) || saving}
              onClick={() => void saveProduct()}
            >
              {t('common.save')}
            </button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

/** The product table: only the rows in view are drawn; the list reads on as the view moves. */
function ProductTable(props: {
  pages: ProductPages;
  language: string;
  canManage: boolean;
  onEdit: (p: Product) => void;
  onDelete: (p: Product) => void;
}) {
  const { pages, language, canManage, onEdit, onDelete } = props;
  const { t } = useTranslation();
  const cells = useCallback(
    (p: Product) => <ProductCells product={p} language={language} canManage={canManage} onEdit={onEdit} onDelete={onDelete} />,
    [language, canManage, onEdit, onDelete],
  );
  return (
    <WindowedTable
      testId="products-table"
      scrollTestId="products-scroll"
      style={{ flex: 1 }}
      columns={[
        { label: t('products.productName'), width: '30%' },
        { label: t('products.barcode') },
        { label: t('products.category') },
        canManage && { label: t('products.costPrice'), testId: 'cost-header' },
        { label: t('products.sellPrice') },
        { label: t('products.stockQty') },
        canManage && { label: t('common.actions') },
      ]}
      {...pagedRows(pages)}
      rowProps={productRowProps}
      cells={cells}
      rowHeight={49}
      emptyTestId="products-empty"
      emptyText={
        <div style={{ padding: 'var(--space-8)' }}>
          <Package size={40} style={{ margin: '0 auto var(--space-2)' }} />
          <p>{t('common.noData')}</p>
        </div>
      }
      cellStyle={cell}
    />
  );
}

const productRowProps = (p: Product) => ({ 'data-testid': 'product-row', 'data-id': p.id });

function ProductCells(props: {
  product: Product;
  language: string;
  canManage: boolean;
  onEdit: (p: Product) => void;
  onDelete: (p: Product) => void;
}) {
  const { product: p, language, canManage } = props;
  const badge = stockBadge(p.stock_qty, p.min_stock);
  return (
    <>
      <td style={cell}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
          {p.image_path ? (
            // A row kept for another product never shows the last one's picture while this one loads.
            <img key={p.id} src={p.image_path} alt="" style={{ width: 32, height: 32, objectFit: 'cover', borderRadius: 'var(--radius-sm)' }} />
          ) : (
            <span style={{ width: 32, height: 32, flexShrink: 0, display: 'inline-flex', alignItems: 'center', justifyContent: 'center',
              background: 'var(--bg-elevated)', borderRadius: 'var(--radius-sm)' }}>
              <Package size={16} />
            </span>
          )}
          <div style={{ minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis' }}>
            <div data-testid="product-name" className="truncate">{localName(p, language)}</div>
            {p.sku ? <div className="truncate" style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>{p.sku}</div> : null}
          </div>
        </div>
      </td>
      <td style={cell} dir="ltr" data-testid="product-barcode">{p.barcode ? p.barcode : '-'}</td>
      <td style={cell} data-testid="product-category">
        {p.category_name ? <span className="badge badge-info">{p.category_name}</span> : '-'}
      </td>
      {canManage && <td style={cell} data-testid="product-cost">{fixed2(p.cost_price)}</td>}
      <td style={cell} data-testid="product-sell">{fixed2(p.sell_price)}</td>
      <td style={cell}>
        <span className={`badge badge-${badge.tone}`} data-testid="stock-badge" data-low={badge.low ? '1' : '0'}>
          {badge.low && <AlertTriangle size={12} data-testid="low-icon" />}
          {String(p.stock_qty ?? 0)}
        </span>
      </td>
      {canManage && (
        <td style={cell}>
          <button type="button" className="btn btn-ghost btn-sm" title="تعديل" data-testid="edit-product" onClick={() => props.onEdit(p)}>
            <Edit />
          </button>
          <button type="button" className="btn btn-ghost btn-sm" title="حذف" data-testid="delete-product" onClick={() => props.onDelete(p)}>
            <Trash2 />
          </button>
        </td>
      )}
    </>
  );
}

function NumberField(props: { label: string; field: string; value: number; step?: number; onChange: (v: number) => void }) {
  return (
    <label className="form-group">
      <span className="form-label">{props.label}</span>
      <input
        type="number"
        min={0}
        step={props.step}
        dir="ltr"
        data-field={props.field}
        value={Number.isNaN(props.value) ? '' : props.value}
        onChange={(e) => props.onChange(numberFromInput(e.target.value))}
      />
    </label>
  );
}
