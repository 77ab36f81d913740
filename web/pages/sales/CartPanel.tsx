// The cashier screen's cart panel: header, price tiers, customer and coupon fields, the lines,
// the totals and the hold and pay buttons.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  Banknote,
  Calculator,
  Minus,
  Pause,
  Plus,
  ShoppingCart,
  Tag,
  Trash2,
  User,
  X,
} from 'lucide-react';
import { fixed2 } from '../../core/format';
import { countText, isQuickItem, isWeighedUnit, lineAmount, lineFactor, linePrice, type Cart, type CartProduct, type CartTotals } from './cart';
import type { PriceTier } from './pricing';

export type { PriceTier };

export const TIERS: readonly { id: PriceTier; label: string; colour: string; badge: string }[] = [
  { id: 'retail', label: 'قطاعي', colour: 'var(--accent-primary)', badge: 'badge-info' },
  { id: 'wholesale', label: 'جملة', colour: 'var(--color-success)', badge: 'badge-success' },
  { id: 'half_wholesale', label: 'نصف جملة', colour: '#d97706', badge: 'badge-warning' },
];

/** A customer's type as a tier: anything but the two wholesale types is retail. */
export function tierOf(customerType: string | null | undefined): PriceTier {
  return customerType === 'wholesale' || customerType === 'half_wholesale' ? customerType : 'retail';
}

export interface CustomerOption {
  id: number;
  name: string;
  customer_type: string | null;
  phone?: string | null;
}

/** Customers as the field offers them. */
export const CUSTOMER_OPTIONS = 'SELECT id, name, customer_type, phone FROM customers';

/** The customers the field suggests for its text ($1): up to 8 whose name holds it (case-sensitive), best buyers first. */
export const CUSTOMER_SUGGESTIONS_SQL = `${CUSTOMER_OPTIONS} WHERE instr(name, $1) > 0 ORDER BY total_purchases DESC, id LIMIT 8`;

/** Up to 8 customers whose name holds the typed text (case-sensitive); all of them for no text. */
export function customerSuggestions(list: readonly CustomerOption[], text: string): CustomerOption[] {
  return list.filter((c) => String(c.name ?? '').includes(text)).slice(0, 8);
}

export function productName(product: Pick<CartProduct, 'name_ar' | 'name_en'>, language: string): string {
  return language === 'ar' ? product.name_ar : product.name_en || product.name_ar;
}

export interface CartPanelProps {
  cart: Cart;
  totals: CartTotals;
  taxRate: number;
  currency: string;
  heldCount: number;
  tier: PriceTier;
  onTier: (t: PriceTier) => void;
  customer: string;
  /** The customer picked from the suggestions, shown under the field (null when the name was typed). */
  picked: CustomerOption | null;
  /** The field's text as typed. */
  onCustomer: (name: string) => void;
  onPickCustomer: (customer: CustomerOption) => void;
  customers: readonly CustomerOption[];
  couponField: string;
  onCouponField: (v: string) => void;
  appliedCoupon: string | null;
  onApplyCoupon: () => void;
  onRemoveCoupon: () => void;
  onOpenHeld: () => void;
  onClear: () => void;
  onStep: (index: number, delta: number) => void;
  onSet: (index: number, text: string) => void;
  /** Enter in a quantity field, or leaving it. */
  onCommitQuantity: (index: number, text: string) => void;
  onRemove: (index: number) => void;
  onHold: () => void;
  onPay: () => void;
}

// A cart line is two short rows, so a 768-pixel-high screen still shows four of them or more.
const compactButton = { padding: 4 } as const;
const stepButton = { padding: 6 } as const;

export function CartPanel(p: CartPanelProps) {
  const { t, i18n } = useTranslation();
  const [suggestOpen, setSuggestOpen] = useState(false);
  // Leaving the field closes the suggestions a moment later; coming back to it before then keeps them.
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const cancelClose = () => clearTimeout(closeTimer.current);
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  const suggestions = p.customers.length > 0 && suggestOpen ? customerSuggestions(p.customers, p.customer) : [];

  return (
    <aside
      className="cart-section"
      data-testid="cart-section"
      style={{
        width: 360,
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        background: 'var(--bg-secondary)',
        borderInlineStart: '1px solid var(--border-primary)',
        minHeight: 0,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', padding: 'var(--space-3)' }}>
        <ShoppingCart size={20} />
        <strong>{t('sales.cart')}</strong>
        {p.cart.length > 0 && (
          <span className="badge badge-success" data-testid="item-count">
            {countText(p.totals.itemCount)}
          </span>
        )}
        <span style={{ flex: 1 }} />
        {p.heldCount > 0 && (
          <button type="button" data-testid="held-button" className="btn btn-ghost btn-sm" onClick={p.onOpenHeld}>
            <Pause size={16} />
            <span className="badge badge-warning">{p.heldCount}</span>
          </button>
        )}
        {p.cart.length > 0 && (
          <button type="button" data-testid="clear-cart" className="btn btn-ghost btn-icon" aria-label="تفريغ السلة" onClick={p.onClear}>
            <Trash2 size={16} color="var(--color-danger)" />
          </button>
        )}
      </div>

      <div style={{ display: 'flex', gap: 'var(--space-1)', padding: '0 var(--space-3)' }}>
        {TIERS.map((tier) => (
          <button
            key={tier.id}
            type="button"
            data-testid={`tier-${tier.id}`}
            data-selected={p.tier === tier.id ? '1' : '0'}
            className="btn btn-sm"
            onClick={() => p.onTier(tier.id)}
            style={{
              flex: 1,
              background: p.tier === tier.id ? tier.colour : 'var(--bg-elevated)',
              color: p.tier === tier.id ? '#fff' : 'var(--text-secondary)',
            }}
          >
            {tier.label}
          </button>
        ))}
      </div>

      <div style={{ padding: 'var(--space-3)', display: 'flex', flexDirection: 'column', gap: 'var(--space-2)' }}>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <div style={{ position: 'relative', flex: 1 }}>
            <User size={14} style={{ position: 'absolute', top: 11, insetInlineStart: 8, color: 'var(--text-muted)' }} />
            <input
              data-testid="customer-field"
              placeholder="اسم العميل"
              value={p.customer}
              style={{ paddingInlineStart: 28 }}
              onFocus={() => {
                cancelClose();
                setSuggestOpen(p.customer !== '' || p.customers.length > 0);
              }}
              onBlur={() => {
                cancelClose();
                closeTimer.current = setTimeout(() => setSuggestOpen(false), 200);
              }}
              onChange={(e) => {
                p.onCustomer(e.target.value);
                setSuggestOpen(e.target.value !== '');
              }}
            />
            {suggestions.length > 0 && (
              <div
                data-testid="customer-suggestions"
                className="card"
                style={{ position: 'absolute', top: '100%', insetInline: 0, zIndex: 'var(--z-dropdown)' as unknown as number }}
              >
                {suggestions.map((c) => {
                  const tier = TIERS.find((x) => x.id === tierOf(c.customer_type))!;
                  return (
                    <div
                      key={c.id}
                      data-testid="customer-suggestion"
                      className="cursor-pointer"
                      style={{ display: 'flex', justifyContent: 'space-between', padding: 'var(--space-2)' }}
                      onMouseDown={(e) => {
                        e.preventDefault();
                        p.onPickCustomer(c);
                        setSuggestOpen(false);
                      }}
                    >
                      <span>{c.name}</span>
                      {/* Two customers may share a name: the phone tells them apart. */}
                      {c.phone ? (
                        <span dir="ltr" style={{ flex: 1, textAlign: 'end', color: 'var(--text-muted)', fontSize: 'var(--text-sm)', paddingInline: 'var(--space-2)' }}>
                          {c.phone}
                        </span>
                      ) : null}
                      <span className={`badge ${tier.badge}`}>{tier.label}</span>
                    </div>
                  );
                })}
              </div>
            )}
          </div>
          <div style={{ position: 'relative', flex: 1 }}>
            <Tag size={14} style={{ position: 'absolute', top: 11, insetInlineStart: 8, color: 'var(--text-muted)' }} />
            <input
              data-testid="coupon-field"
              placeholder="كود خصم"
              dir="ltr"
              value={p.couponField}
              disabled={p.appliedCoupon !== null}
              style={{ paddingInlineStart: 28 }}
              onChange={(e) => p.onCouponField(e.target.value.toUpperCase())}
              onKeyDown={(e) => {
                if (e.key === 'Enter') p.onApplyCoupon();
              }}
            />
          </div>
        </div>
        {p.picked && (
          // Two customers may share a name: the one picked is shown with its phone.
          <div data-testid="picked-customer" style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-1)', color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>
            <User size={12} />
            <span>{p.picked.name}</span>
            {p.picked.phone ? <span dir="ltr">{p.picked.phone}</span> : null}
          </div>
        )}
        {p.appliedCoupon !== null && (
          <div data-testid="applied-coupon" style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', color: 'var(--color-success)' }}>
            <span>{`✓ ${p.appliedCoupon} (-${fixed2(p.totals.coupon)} ${p.currency})`}</span>
            <button type="button" data-testid="remove-coupon" className="btn btn-ghost btn-icon btn-sm" aria-label="إزالة" onClick={p.onRemoveCoupon}>
              <X size={14} />
            </button>
          </div>
        )}
      </div>

      <div style={{ flex: 1, overflowY: 'auto', padding: '0 var(--space-3)', minHeight: 0 }}>
        {p.cart.length === 0 ? (
          <div style={{ textAlign: 'center', color: 'var(--text-muted)', paddingTop: 'var(--space-8, 48px)' }}>
            <ShoppingCart size={56} style={{ opacity: 0.3, margin: '0 auto var(--space-3)' }} />
            <div>{t('sales.emptyCart')}</div>
            <div style={{ fontSize: 'var(--text-sm)' }}>{t('sales.addProducts')}</div>
          </div>
        ) : (
          p.cart.map((line, index) => {
            const weighed = isWeighedUnit(line.product.unit);
            const factor = lineFactor(line);
            const price = linePrice(line);
            const detailText = `${weighed ? line.quantity.toFixed(3) : countText(line.quantity)} ${weighed ? line.product.unit : '×'} ${fixed2(price)}`;
            return (
              <div key={index} className="card" data-testid="cart-line" style={{ padding: '6px var(--space-2)', marginBottom: 6 }}>
                <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-1)' }}>
                  <span data-testid="line-name" className="truncate" style={{ flex: 1, fontWeight: 600 }}>
                    {productName(line.product, i18n.language)}
                  </span>
                  {weighed && <span className="badge badge-info">{line.product.unit}</span>}
                  {line.unit_name && !line.unit_name.startsWith('حب') && (
                    <span className="badge badge-info" data-testid="line-unit">
                      {line.unit_name}
                    </span>
                  )}
                  {isQuickItem(line.product) && <span className="badge badge-warning">سريع</span>}
                  <button type="button" data-testid="line-remove" className="btn btn-ghost btn-icon btn-sm" aria-label="حذف" style={compactButton} onClick={() => p.onRemove(index)}>
                    <X size={14} color="var(--color-danger)" />
                  </button>
                </div>
                {/* One row of controls: the stepper, the line's quantity and price, its amount. */}
                <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-1)', marginTop: 'var(--space-1)' }}>
                  <button type="button" data-testid="line-minus" className="btn btn-secondary btn-icon btn-sm" aria-label="-" style={stepButton} onClick={() => p.onStep(index, -1)}>
                    <Minus size={14} />
                  </button>
                  <QuantityField
                    quantity={line.quantity}
                    weighed={weighed}
                    onChange={(text) => p.onSet(index, text)}
                    onCommit={(text) => p.onCommitQuantity(index, text)}
                  />
                  <button type="button" data-testid="line-plus" className="btn btn-secondary btn-icon btn-sm" aria-label="+" style={stepButton} onClick={() => p.onStep(index, 1)}>
                    <Plus size={14} />
                  </button>
                  <div
                    data-testid="line-detail"
                    dir="ltr"
                    className="truncate"
                    title={detailText}
                    style={{ flex: 1, minWidth: 0, textAlign: 'center', fontFamily: 'var(--font-en)', color: 'var(--text-secondary)', fontSize: 'var(--text-sm)' }}
                  >
                    {detailText}
                    {factor > 1 && <span data-testid="line-base-hint" style={{ color: 'var(--accent-primary)' }}>{` (${countText(line.quantity * factor)} حبة)`}</span>}
                  </div>
                  <span data-testid="line-amount" dir="ltr" style={{ fontFamily: 'var(--font-en)', fontWeight: 600 }}>
                    {fixed2(lineAmount(line))}
                  </span>
                </div>
              </div>
            );
          })
        )}
      </div>

      {p.cart.length > 0 && (
        <div style={{ padding: 'var(--space-3)', borderTop: '1px solid var(--border-primary)', display: 'flex', flexDirection: 'column', gap: 'var(--space-1)' }}>
          <Row testId="total-profit" label={t('sales.profit')} value={`+${fixed2(p.totals.profit)}`} icon tone />
          <Row testId="total-subtotal" label={t('sales.subtotal')} value={fixed2(p.totals.subtotal)} />
          <Row testId="total-tax" label={`${t('sales.tax')} (${p.taxRate}%)`} value={fixed2(p.totals.tax)} />
          <hr style={{ border: 0, borderTop: '1px solid var(--border-primary)', margin: 'var(--space-1) 0' }} />
          <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
            <strong>{t('sales.total')}</strong>
            <span data-testid="total-total" dir="ltr" style={{ fontSize: 'var(--text-2xl)', fontWeight: 700, color: 'var(--accent-primary)', fontFamily: 'var(--font-en)' }}>
              {fixed2(p.totals.total)}
            </span>
          </div>
          <div style={{ display: 'flex', gap: 'var(--space-2)', marginTop: 'var(--space-2)' }}>
            <button type="button" data-testid="hold-cart" className="btn btn-secondary" style={{ flex: 1 }} onClick={p.onHold}>
              <Pause size={16} /> {t('sales.holdInvoice')}
            </button>
            <button type="button" data-testid="pay-button" className="btn btn-primary btn-lg checkout-btn" style={{ flex: 2 }} onClick={p.onPay}>
              <Banknote size={18} /> {`${t('sales.pay')} (F9)`}
            </button>
          </div>
        </div>
      )}
    </aside>
  );
}

/**
 * A line's quantity field. While the cashier types, the field shows what is typed ("0" on the
 * way to "0.5", or nothing while retyping) instead of the line's quantity; Enter or leaving the
 * field commits it and shows the quantity again.
 */
function QuantityField(props: { quantity: number; weighed: boolean; onChange: (text: string) => void; onCommit: (text: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  // A weighed quantity shows grams too (three decimals), as the line's detail does.
  const shown = props.weighed ? props.quantity.toFixed(3) : countText(props.quantity);
  const commit = () => {
    if (draft === null) return;
    props.onCommit(draft);
    setDraft(null);
  };
  return (
    <input
      data-testid="line-qty"
      type="number"
      dir="ltr"
      min={0}
      step={props.weighed ? 0.01 : 1}
      value={draft ?? shown}
      onChange={(e) => {
        setDraft(e.target.value);
        props.onChange(e.target.value);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
      }}
      onBlur={commit}
      // Wide enough for "0.750" beside the field's own arrows.
      style={{ width: 76, padding: '2px 4px', textAlign: 'center' }}
    />
  );
}

function Row(props: { testId: string; label: string; value: string; icon?: boolean; tone?: boolean }) {
  return (
    <div
      style={{
        display: 'flex',
        justifyContent: 'space-between',
        alignItems: 'center',
        ...(props.tone
          ? { background: 'var(--color-success-light)', color: 'var(--color-success)', padding: '2px var(--space-2)', borderRadius: 'var(--radius-md)' }
          : {}),
      }}
    >
      <span style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
        {props.icon && <Calculator size={14} />}
        {props.label}
      </span>
      <span data-testid={props.testId} dir="ltr" style={{ fontFamily: 'var(--font-en)' }}>
        {props.value}
      </span>
    </div>
  );
}
