// Categories screen: the category tree with open/close rows, adding main and sub-categories,
// and deleting a category with everything below it.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown, ChevronLeft, ChevronRight, FolderTree, Plus, Trash2 } from 'lucide-react';
import { confirmThen, useBusy } from '../../core/actions';
import { createCategory, deleteCategory, getCategories, type Category, type CategoryNode } from '../../core/data';
import { DialogActions } from '../../core/Overlay';
import { useToast } from '../../core/toast';
import { Dialog } from './Dialog';
import { categoryChoices, categoryView, childrenBadge } from './categoryTree';
import { localName } from './productForm';

interface CategoryForm {
  name_ar: string;
  name_en: string;
  parent_id: number | null;
  sort_order: number;
  is_active: number;
}

const emptyCategoryForm = (): CategoryForm => ({ name_ar: '', name_en: '', parent_id: null, sort_order: 0, is_active: 1 });

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export function CategoriesPage() {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const { addToast } = useToast();
  const [rows, setRows] = useState<Category[]>([]);
  const [tree, setTree] = useState<CategoryNode[]>([]);
  const [loading, setLoading] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [form, setForm] = useState<CategoryForm>(emptyCategoryForm);
  const [saving, runSave] = useBusy();

  const loadCategoryTree = useCallback(async () => {
    setLoading(true);
    try {
      const view = categoryView(await getCategories());
      setRows(view.rows);
      setTree(view.tree);
    } catch (e) {
      console.error('Load error:', e);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadCategoryTree();
  }, [loadCategoryTree]);

  const openAdd = (parentId: number | null, reset: boolean) => {
    setForm((f) => (reset ? emptyCategoryForm() : { ...f, parent_id: parentId }));
    setDialogOpen(true);
  };

  const saveCategory = async () => {
    if (saving) return;
    if (form.name_ar.trim() === '') {
      addToast('error', 'اسم التصنيف مطلوب');
      return;
    }
    await runSave(
      async () => {
        await createCategory({ ...form, sort_order: 0, is_active: 1 });
        setDialogOpen(false);
        setForm(emptyCategoryForm());
        void loadCategoryTree();
      },
      'Save',
      (e) => addToast('error', `تعذر حفظ التصنيف: ${errorText(e)}`),
    );
  };

  const confirmDeleteCategory = (node: CategoryNode) =>
    confirmThen(
      `${t('common.confirm')}?`,
      async () => {
        await deleteCategory(node.id);
        void loadCategoryTree();
      },
      'Delete',
      (e) => addToast('error', `تعذر حذف التصنيف: ${errorText(e)}`),
    );

  return (
    <div data-testid="categories-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <h2 data-testid="categories-heading">{`${t('categories.title')} (${rows.length})`}</h2>
        <button type="button" className="btn btn-primary" data-testid="add-category" onClick={() => openAdd(null, true)}>
          <Plus /> {t('categories.addCategory')}
        </button>
      </div>
      <div className="card">
        <div className="card-body" data-testid="category-tree">
          {loading ? (
            Array.from({ length: 5 }, (_, i) => <div key={i} className="skeleton" style={{ height: 36, marginBottom: 8 }} />)
          ) : tree.length === 0 ? (
            <div style={{ padding: 'var(--space-8)', textAlign: 'center', color: 'var(--text-muted)' }} data-testid="categories-empty">
              <FolderTree size={40} style={{ margin: '0 auto var(--space-2)' }} />
              <p>{t('categories.noCategories')}</p>
            </div>
          ) : (
            tree.map((node) => (
              <CategoryTreeRow key={node.id} node={node} level={0} language={language}
                onAdd={(id) => openAdd(id, false)} onDelete={(n) => void confirmDeleteCategory(n)} />
            ))
          )}
        </div>
      </div>

      {dialogOpen && (
        <Dialog title={t('categories.addCategory')} onClose={() => setDialogOpen(false)} width={480}>
          <div data-testid="category-form">
            <label className="form-group">
              <span className="form-label">الاسم (عربي) *</span>
              <input autoFocus data-field="name_ar" value={form.name_ar}
                onChange={(e) => setForm((f) => ({ ...f, name_ar: e.target.value }))} />
            </label>
            <label className="form-group">
              <span className="form-label">Name (English)</span>
              <input dir="ltr" data-field="name_en" value={form.name_en}
                onChange={(e) => setForm((f) => ({ ...f, name_en: e.target.value }))} />
            </label>
            <label className="form-group">
              <span className="form-label">{t('categories.parentCategory')}</span>
              <select
                data-field="parent_id"
                value={form.parent_id === null ? '' : String(form.parent_id)}
                onChange={(e) => setForm((f) => ({ ...f, parent_id: e.target.value === '' ? null : Number(e.target.value) }))}
              >
                <option value="">{t('categories.rootCategory')}</option>
                {categoryChoices(rows, language).map((c) => (
                  <option key={c.id} value={String(c.id)}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <DialogActions
            onCancel={() => setDialogOpen(false)}
            cancelText={t('common.cancel')}
            confirm={{ testId: 'save-category', label: t('common.save'), disabled: form.name_ar === '' || saving, onClick: () => void saveCategory() }}
            style={{ marginTop: 'var(--space-4)' }}
          />
        </Dialog>
      )}
    </div>
  );
}

function CategoryTreeRow(props: {
  node: CategoryNode;
  level: number;
  language: string;
  onAdd: (parentId: number) => void;
  onDelete: (node: CategoryNode) => void;
}) {
  const { node, level, language } = props;
  const [open, setOpen] = useState(true);
  const hasChildren = node.children.length > 0;
  const Closed = language === 'ar' ? ChevronLeft : ChevronRight;
  return (
    <div data-testid="category-node" data-id={node.id}>
      <div
        data-testid="category-row"
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 'var(--space-2)',
          padding: 'var(--space-2) var(--space-3)',
          paddingInlineStart: `calc(var(--space-3) + ${level * 24}px)`,
          borderBottom: '1px solid var(--border-secondary)',
        }}
      >
        {hasChildren ? (
          <button type="button" className="btn btn-ghost btn-sm" data-testid="toggle-category" onClick={() => setOpen((o) => !o)}
            aria-expanded={open}>
            {open ? <ChevronDown size={16} /> : <Closed size={16} />}
          </button>
        ) : (
          <span style={{ width: 32 }} />
        )}
        <span data-testid="category-name" style={{ flex: 1, fontWeight: level === 0 ? 700 : 400 }}>
          {localName(node, language)}
        </span>
        <span className="badge badge-info" data-testid="children-badge">{childrenBadge(node)}</span>
        <button type="button" className="btn btn-ghost btn-sm" title={'إضافة'} data-testid="add-subcategory"
          onClick={() => props.onAdd(node.id)}>
          <Plus />
        </button>
        <button type="button" className="btn btn-ghost btn-sm" title={'حذف'} data-testid="delete-category"
          onClick={() => props.onDelete(node)}>
          <Trash2 />
        </button>
      </div>
      {hasChildren && open &&
        node.children.map((child) => (
          <CategoryTreeRow key={child.id} node={child} level={level + 1} language={language}
            onAdd={props.onAdd} onDelete={props.onDelete} />
        ))}
    </div>
  );
}
