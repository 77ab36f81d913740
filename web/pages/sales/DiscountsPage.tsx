// Coupon codes screen: every discount code as a card with its value, use count, dates and
// state; codes are created, edited, switched on and off, copied and deleted here.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Copy, PenLine, Plus, Save, Tag, ToggleLeft, ToggleRight, Trash2, X } from 'lucide-react';
import { confirmThen } from '../../core/actions';
import { DateField, DateRangeArrow } from '../../core/DateField';
import { Ltr } from '../../core/Ltr';
import { Field } from '../../core/Field';
import { getDb } from '../../core/db';
import { todayLocal } from '../../core/dates';
import { shopCurrency, toNumber, withCurrency } from '../../core/format';
import { ADD_DISCOUNTS_NAME, CREATE_DISCOUNTS } from '../../core/schema';
import { DialogActions } from '../../core/Overlay';
import { useToast } from '../../core/toast';

export interface Coupon {
  id: number;
  name: string;
  code: string;
  type: string;
  value: number;
  min_purchase: number;
  max_uses: number;
  used_count: number;
  start_date: string | null;
  end_date: string | null;
  is_active: number;
  created_at: string;
}

export interface CouponForm {
  name: string;
  code: string;
  type: string;
  value: number;
  min_purchase: number;
  max_uses: number;
  start_date: string;
  end_date: string;
  is_active: number;
}

/** A new code: today to the local date 30 days on, percentage, switched on. */
export function emptyCouponForm(now: Date = new Date()): CouponForm {
  return {
    name: '',
    code: '',
    type: 'percentage',
    value: 0,
    min_purchase: 0,
    max_uses: 0,
    start_date: todayLocal(now),
    end_date: todayLocal(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 30)),
    is_active: 1,
  };
}

/** No I, O, 0 or 1: characters that are easy to misread at the till. */
export const COUPON_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

/** Eight characters drawn evenly from the alphabet (32 characters, so a byte modulo 32 is unbiased). */
export function generateCouponCode(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => COUPON_ALPHABET[b % COUPON_ALPHABET.length]).join('');
}

/** Expired once 00:00 UTC of its end date has passed; an empty end date never expires. */
export function isCouponExpired(coupon: Pick<Coupon, 'end_date'>, now: number = Date.now()): boolean {
  if (!coupon.end_date) return false;
  const end = Date.parse(String(coupon.end_date).slice(0, 10));
  return Number.isFinite(end) && end < now;
}

export function isCouponUsedUp(coupon: Pick<Coupon, 'max_uses' | 'used_count'>): boolean {
  const max = Number(coupon.max_uses ?? 0);
  return max > 0 && Number(coupon.used_count ?? 0) >= max;
}

export function couponValueText(coupon: Pick<Coupon, 'type' | 'value'>): string {
  return coupon.type === 'percentage' ? `${coupon.value}%` : withCurrency(String(coupon.value));
}

export function DiscountsPage() {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const [coupons, setCoupons] = useState<Coupon[]>([]);
  const [loading, setLoading] = useState(true);
  const [formOpen, setFormOpen] = useState(false);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [form, setForm] = useState<CouponForm>(() => emptyCouponForm());

  const loadCoupons = useCallback(async () => {
    setLoading(true);
    try {
      const db = await getDb();
      // The name column is added once per database; its error afterwards is expected.
      await db.batch([{ sql: CREATE_DISCOUNTS }, { sql: ADD_DISCOUNTS_NAME, ignoreErrors: true }]);
      setCoupons(await db.select<Coupon>('SELECT * FROM discounts ORDER BY created_at DESC'));
    } catch (e) {
      console.error('Coupons load error:', e);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadCoupons();
  }, [loadCoupons]);

  const resetForm = () => {
    setForm(emptyCouponForm());
    setEditingId(null);
  };

  const closeForm = () => {
    setFormOpen(false);
    resetForm();
  };

  const openNew = () => {
    resetForm();
    setFormOpen(true);
  };

  const openEdit = (c: Coupon) => {
    setEditingId(c.id);
    setForm({
      name: c.name ?? '',
      code: c.code ?? '',
      type: c.type ?? 'percentage',
      value: Number(c.value ?? 0),
      min_purchase: Number(c.min_purchase ?? 0),
      max_uses: Number(c.max_uses ?? 0),
      start_date: c.start_date ?? '',
      end_date: c.end_date ?? '',
      is_active: Number(c.is_active ?? 1),
    });
    setFormOpen(true);
  };

  const saveCoupon = async () => {
    if (form.name.trim() === '' || form.code.trim() === '' || !(form.value > 0)) {
      addToast('warning', 'أدخل اسم الخصم وكود الخصم وقيمة أكبر من صفر');
      return;
    }
    const values = [form.name, form.code, form.type, form.value, form.min_purchase, form.max_uses, form.start_date, form.end_date, form.is_active];
    try {
      const db = await getDb();
      if (editingId !== null) {
        await db.execute(
          'UPDATE discounts SET name=$1, code=$2, type=$3, value=$4, min_purchase=$5, max_uses=$6, start_date=$7, end_date=$8, is_active=$9 WHERE id=$10',
          [...values, editingId],
        );
        addToast('success', 'تم تحديث الخصم');
      } else {
        await db.execute(
          'INSERT INTO discounts (name, code, type, value, min_purchase, max_uses, start_date, end_date, is_active) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)',
          values,
        );
        addToast('success', 'تم إنشاء كود خصم جديد');
      }
      closeForm();
      void loadCoupons();
    } catch (e) {
      console.error('Coupon save error:', e);
      addToast('error', 'فشل الحفظ — تأكد من عدم تكرار الكود');
    }
  };

  const toggleCoupon = async (c: Coupon) => {
    try {
      const db = await getDb();
      await db.execute('UPDATE discounts SET is_active=$1 WHERE id=$2', [c.is_active ? 0 : 1, c.id]);
      void loadCoupons();
    } catch (e) {
      console.error('Coupon switch error:', e);
    }
  };

  const deleteCoupon = (c: Coupon) =>
    confirmThen(
      `${t('common.confirm')}?`,
      async () => {
        const db = await getDb();
        await db.execute('DELETE FROM discounts WHERE id=$1', [c.id]);
        void loadCoupons();
      },
      'Coupon delete',
    );

  // The toast says "copied" only once the clipboard has taken the code.
  const copyCode = async (code: string) => {
    try {
      await navigator.clipboard.writeText(code);
      addToast('info', `تم نسخ الكود: ${code}`);
    } catch (e) {
      console.error('Coupon copy error:', e);
      addToast('error', 'تعذر نسخ الكود');
    }
  };

  const set = <K extends keyof CouponForm>(key: K, value: CouponForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const activeCount = coupons.filter((c) => !!Number(c.is_active)).length;
  const canSave = form.name !== '' && form.code !== '' && form.value !== 0;
  const now = Date.now();

  return (
    <div data-testid="discounts-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      {/* The row ends clear of the shell's floating buttons. */}
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
          <Tag size={24} />
          <h1 style={{ fontSize: 'var(--text-2xl)', fontWeight: 700, margin: 0 }}> الخصومات والكوبونات</h1>
          <span data-testid="active-count" style={{ fontSize: 'var(--text-sm)', color: 'var(--text-muted)' }}>
            ({activeCount} نشط)
          </span>
        </div>
        <button type="button" className="btn btn-primary" data-testid="new-coupon" onClick={openNew}>
          <Plus size={16} /> إنشاء كود خصم
        </button>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(340px, 1fr))', gap: 'var(--space-4)' }}>
        {loading ? (
          Array.from({ length: 3 }, (_, i) => <div key={i} className="skeleton" style={{ height: 80 }} />)
        ) : coupons.length === 0 ? (
          <div className="card" data-testid="coupons-empty" style={{ gridColumn: '1 / -1', textAlign: 'center', padding: 'var(--space-8)' }}>
            <Tag size={40} style={{ opacity: 0.3 }} />
            <div>{t('common.noData')}</div>
          </div>
        ) : (
          coupons.map((c) => {
            const expired = isCouponExpired(c, now);
            const usedUp = isCouponUsedUp(c);
            const active = !!Number(c.is_active);
            const border = expired || usedUp ? 'var(--color-danger)' : active ? 'var(--accent-primary)' : 'var(--border-primary)';
            return (
              <div
                key={c.id}
                className="card"
                data-testid="coupon-card"
                data-code={c.code}
                style={{ padding: 'var(--space-4)', opacity: active ? 1 : 0.6, border: `1px solid ${border}`, display: 'flex', flexDirection: 'column', gap: 'var(--space-2)' }}
              >
                <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start' }}>
                  <div>
                    <div data-testid="coupon-name" style={{ fontWeight: 700 }}>{c.name}</div>
                    <div style={{ display: 'flex', alignItems: 'center', gap: 4, marginTop: 4 }}>
                      <code
                        data-testid="coupon-code"
                        style={{
                          background: 'var(--accent-primary-light)',
                          color: 'var(--accent-primary)',
                          fontFamily: 'var(--font-en)',
                          fontWeight: 700,
                          fontSize: 'var(--text-sm)',
                          letterSpacing: 1,
                          padding: '2px 8px',
                          borderRadius: 'var(--radius-sm)',
                          whiteSpace: 'pre',
                        }}
                      >
                        {c.code}
                      </code>
                      <button type="button" className="btn btn-ghost btn-icon" data-testid="copy-code" title="نسخ" onClick={() => void copyCode(c.code)}>
                        <Copy size={12} />
                      </button>
                    </div>
                  </div>
                  <div data-testid="coupon-value" style={{ fontSize: 'var(--text-2xl)', fontWeight: 700, color: 'var(--accent-primary)' }}>
                    {couponValueText(c)}
                  </div>
                </div>
                <div data-testid="coupon-info" style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)', display: 'flex', gap: 'var(--space-3)', flexWrap: 'wrap' }}>
                  <span>استخدام: {c.used_count}/{Number(c.max_uses) > 0 ? c.max_uses : '∞'}</span>
                  {Number(c.min_purchase) > 0 ? <span>{`حد أدنى: ${withCurrency(String(c.min_purchase))}`}</span> : null}
                  <span data-testid="coupon-dates" style={{ display: 'inline-flex', gap: 4 }}>
                    <Ltr testId="coupon-start">{String(c.start_date ?? '').slice(0, 10)}</Ltr>
                    <DateRangeArrow />
                    <Ltr testId="coupon-end">{String(c.end_date ?? '').slice(0, 10)}</Ltr>
                  </span>
                </div>
                <div data-testid="coupon-badges" style={{ display: 'flex', gap: 'var(--space-2)' }}>
                  {expired ? <span className="badge badge-danger">منتهي</span> : null}
                  {usedUp ? <span className="badge badge-danger">نفد</span> : null}
                  {!expired && !usedUp && active ? <span className="badge badge-success">نشط</span> : null}
                  {!active ? <span className="badge badge-warning">متوقف</span> : null}
                </div>
                <div style={{ display: 'flex', gap: 'var(--space-2)', borderTop: '1px solid var(--border-primary)', paddingTop: 'var(--space-2)' }}>
                  <button type="button" className="btn btn-ghost btn-sm" data-testid="toggle-coupon" onClick={() => void toggleCoupon(c)}>
                    {active ? <ToggleRight size={14} color="var(--color-success)" /> : <ToggleLeft size={14} />}
                    {active ? 'إيقاف' : 'تفعيل'}
                  </button>
                  <button type="button" className="btn btn-ghost btn-sm" data-testid="edit-coupon" onClick={() => openEdit(c)}>
                    <PenLine size={14} /> تعديل
                  </button>
                  <button type="button" className="btn btn-ghost btn-sm" data-testid="delete-coupon" title="حذف" onClick={() => void deleteCoupon(c)}>
                    <Trash2 size={14} color="var(--color-danger)" />
                  </button>
                </div>
              </div>
            );
          })
        )}
      </div>

      {formOpen ? (
        <div
          data-testid="coupon-form-backdrop"
          onClick={(e) => {
            if (e.target === e.currentTarget) closeForm();
          }}
          style={{
            position: 'fixed',
            inset: 0,
            background: 'var(--bg-overlay, rgba(0,0,0,0.5))',
            zIndex: 'var(--z-modal)' as unknown as number,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <div className="card" role="dialog" data-testid="coupon-form" style={{ width: 440, padding: 'var(--space-5)', maxHeight: '92vh', overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 'var(--space-3)' }}>
            <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
              <h3 style={{ margin: 0 }}>{editingId !== null ? 'تعديل خصم' : 'إنشاء كود خصم'}</h3>
              <button type="button" className="btn btn-ghost btn-icon" title="إغلاق" onClick={closeForm}>
                <X size={18} />
              </button>
            </div>
            <Field label="اسم الخصم *" htmlFor="coupon-name">
              <input id="coupon-name" data-field="name" autoFocus placeholder="خصم العيد..." value={form.name} onChange={(e) => set('name', e.target.value)} />
            </Field>
            <Field label="كود الخصم *" htmlFor="coupon-code">
              <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
                <input
                  id="coupon-code"
                  data-field="code"
                  dir="ltr"
                  style={{ flex: 1, fontWeight: 700, fontFamily: 'var(--font-en)', letterSpacing: 2 }}
                  value={form.code}
                  onChange={(e) => set('code', e.target.value.toUpperCase())}
                />
                <button type="button" className="btn btn-secondary" data-testid="generate-code" onClick={() => set('code', generateCouponCode())}>
                  عشوائي
                </button>
              </div>
            </Field>
            <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-3)' }}>
              <Field label="النوع" htmlFor="coupon-type">
                <select id="coupon-type" data-field="type" value={form.type} onChange={(e) => set('type', e.target.value)}>
                  <option value="percentage">نسبة مئوية %</option>
                  <option value="fixed">{`مبلغ ثابت ${shopCurrency()}`}</option>
                </select>
              </Field>
              <Field label="القيمة *" htmlFor="coupon-value">
                <input
                  id="coupon-value"
                  data-field="value"
                  type="number"
                  dir="ltr"
                  style={{ textAlign: 'center' }}
                  value={form.value}
                  onChange={(e) => set('value', toNumber(e.target.value))}
                />
              </Field>
              <Field label="حد أدنى للشراء" htmlFor="coupon-min">
                <input id="coupon-min" data-field="min_purchase" type="number" value={form.min_purchase} onChange={(e) => set('min_purchase', toNumber(e.target.value))} />
              </Field>
              <Field label="أقصى عدد استخدام" htmlFor="coupon-max">
                <input
                  id="coupon-max"
                  data-field="max_uses"
                  type="number"
                  placeholder="0 = غير محدود"
                  value={form.max_uses}
                  onChange={(e) => set('max_uses', toNumber(e.target.value))}
                />
              </Field>
              <Field label="تاريخ البداية" htmlFor="coupon-start">
                <DateField id="coupon-start" field="start_date" value={form.start_date} onChange={(v) => set('start_date', v)} />
              </Field>
              <Field label="تاريخ الانتهاء" htmlFor="coupon-end">
                <DateField id="coupon-end" field="end_date" value={form.end_date} onChange={(v) => set('end_date', v)} />
              </Field>
            </div>
            <DialogActions
              onCancel={closeForm}
              cancelText={t('common.cancel')}
              confirm={{ testId: 'save-coupon', label: <><Save size={16} /> {t('common.save')}</>, disabled: !canSave, onClick: () => void saveCoupon() }}
            />
          </div>
        </div>
      ) : null}
    </div>
  );
}
