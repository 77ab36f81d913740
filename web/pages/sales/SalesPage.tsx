// The cashier screen: product search and grid on one side, the cart panel on the other, and the
// dialogs of payment, success, held carts, quick items and the manager's PIN.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getDb } from '../../core/data';
import { getStoreSettings } from '../../core/storeSettings';
import { shopCurrency } from '../../core/format';
import { useQuestion, type Question } from '../../core/QuestionDialog';
import { useToast } from '../../core/toast';
import { useSessionReducer, useSessionRef, useSessionState } from '../../core/sessionState';
import {
  cartReducer,
  cartSubtotal,
  cartTotals,
  baseQuantityInCart,
  changeDue,
  hasStockFor,
  isQuickItem,
  isWeighedUnit,
  lineFitsStock,
  makeQuickItem,
  readTypedNumber,
  round2,
  stepSize,
  type Cart,
  type CartProduct,
} from './cart';
import { NOT_FOUND_PREFIX, lookupBarcode } from './lookup';
import {
  addDetail,
  askedDetail,
  changedLineDetail,
  logStockOverride,
  overrideReason,
  overridesWithoutPin,
  stepDetail,
  type StockOverrideRequest,
} from './stockOverride';
import { checkCoupon, couponAmount as couponOff, couponLapse, type AppliedCoupon } from './coupons';
import { useTierPricing } from './pricing';
import { buildReceipt, commitSale, type PaymentMethod } from './sale';
import { holdToast, loadHeldCarts, makeHeldCart, RESTORED_TEXT, saveHeldCarts, type HeldCart } from './heldCarts';
import { playAddBeep, playRemoveBeep, playSaleChime } from './tones';
import { printReceipt } from './receipt';
import { CUSTOMER_OPTIONS, CUSTOMER_SUGGESTIONS_SQL, CartPanel, tierOf, type CustomerOption, type PriceTier } from './CartPanel';
import { PaymentDialog, SuccessDialog, canComplete } from './PaymentDialog';
import { HeldCartsDialog } from './HeldCartsDialog';
import { QuickItemDialog } from './QuickItemDialog';
import { ManagerPinDialog } from './ManagerPinDialog';
import { ProductSearch, type CategoryOption } from './ProductGrid';

export interface SalesPageProps {
  userRole?: string;
  userName?: string;
  userId?: number;
}

type DialogId = 'none' | 'payment' | 'success' | 'held' | 'quick';

/** The question of a weighed product added by hand: its weight, preset to 1; a positive number answers it. */
function weightQuestion(product: CartProduct): Question {
  return {
    testId: 'weight-dialog',
    title: product.name_ar,
    message: `أدخل الوزن/الكمية (${product.unit}):`,
    confirmLabel: 'إضافة',
    entry: { initial: '1', valid: (text) => (readTypedNumber(text) ?? 0) > 0, invalidText: 'أدخل رقماً أكبر من صفر' },
  };
}

export { stockBadge } from './ProductGrid';

export function SalesPage({ userRole, userName, userId }: SalesPageProps) {
  const { i18n } = useTranslation();
  const { addToast } = useToast();

  // The sale being built (lines, customer, tier, coupon and the granted overrides) stays while the
  // cashier visits other screens, until the sale is finished or the cashier signs out.
  const [cart, dispatch] = useSessionReducer('sales.cart', cartReducer, [] as Cart);
  // The stock check reads the cart as it was last shown.
  const cartRef = useRef<Cart>(cart);
  cartRef.current = cart;
  const overridden = useSessionRef('sales.overrides', () => new Set<number>());

  const [categories, setCategories] = useState<CategoryOption[]>([]);
  // The product side's reload, for a finished sale.
  const reloadProducts = useRef<() => void>(() => undefined);
  const [taxRate, setTaxRate] = useState(0);
  const [currency, setCurrency] = useState(shopCurrency);
  // The suggestions for the customer field's text.
  const [customers, setCustomers] = useState<CustomerOption[]>([]);
  const [customer, setCustomer] = useSessionState('sales.customer', '');
  // The customer picked from the suggestions (the name alone may be shared); typing drops the pick.
  const [picked, setPicked] = useSessionState<CustomerOption | null>('sales.customerPicked', null);
  const customerId = picked?.id ?? null;
  const [tier, setTier] = useSessionState<PriceTier>('sales.tier', 'retail');
  const [couponField, setCouponField] = useSessionState('sales.couponField', '');
  const [coupon, setCoupon] = useSessionState<AppliedCoupon | null>('sales.coupon', null);
  const appliedCoupon = coupon?.code ?? null;
  /** What the applied coupon takes off a cart: a percentage follows the cart's lines, a fixed sum stays. */
  const couponFor = useCallback((lines: Cart) => (coupon ? couponOff(coupon, cartSubtotal(lines)) : 0), [coupon]);
  const [held, setHeld] = useState<HeldCart[]>([]);
  const [paid, setPaid] = useState('');
  const [method, setMethod] = useState<PaymentMethod>('cash');
  const [lastInvoice, setLastInvoice] = useState('');
  const [dialog, setDialog] = useState<DialogId>('none');
  const [pin, setPin] = useState<{ request: StockOverrideRequest; reason: string } | null>(null);
  const [ask, question] = useQuestion();
  const [committing, setCommitting] = useState(false);
  const committingRef = useRef(false);
  const [quickName, setQuickName] = useState('');
  const [quickPrice, setQuickPrice] = useState('');
  const searchRef = useRef<HTMLInputElement>(null);

  // Lines as charged at the selected tier; the stock checks keep reading the cart itself.
  const pricing = useTierPricing(cart, tier);
  const pricedRef = useRef<Cart>(pricing.priced);
  pricedRef.current = pricing.priced;
  const totals = useMemo(() => cartTotals(pricing.priced, couponFor(pricing.priced), taxRate), [pricing.priced, couponFor, taxRate]);

  // Opening: settings, categories, customers and held carts. The shift is not read here: a sale
  // goes into the shift open when it is written (commitSale).
  useEffect(() => {
    let live = true;
    void (async () => {
      const store = await getStoreSettings();
      if (!live) return;
      setTaxRate(store.tax_enabled ? store.tax_rate : 0);
      setCurrency(store.currency || shopCurrency());
      try {
        const db = await getDb();
        const cats = await db.select<CategoryOption>('SELECT id, name_ar FROM categories WHERE is_active = 1 ORDER BY sort_order');
        if (!live) return;
        setCategories(cats);
      } catch {
        /* the screen works with what was loaded */
      }
    })();
    setHeld(loadHeldCarts());
    return () => {
      live = false;
    };
  }, []);

  // ------------------------------------------------------------ cart operations

  const runGranted = useCallback((request: StockOverrideRequest) => {
    if (request.type === 'add') {
      dispatch({ type: 'add', product: request.product, quantity: request.weight ?? 1 });
      playAddBeep();
    } else if (request.type === 'addUnit') {
      dispatch({ type: 'addUnit', product: request.product, unit: request.unit });
      playAddBeep();
    } else if (request.type === 'addWeighed') {
      dispatch({ type: 'addWeighed', product: request.product, weight: request.weight });
      playAddBeep();
    } else if (request.type === 'update') {
      dispatch({ type: 'step', index: request.lineIndex, delta: request.delta });
    } else {
      dispatch({ type: 'set', index: request.lineIndex, quantity: request.newQty });
    }
  }, []);

  const requestOverride = useCallback(
    (product: CartProduct, detail: string, request: StockOverrideRequest) => {
      if (overridesWithoutPin(userRole)) {
        overridden.current.add(product.id);
        runGranted(request);
        return;
      }
      setPin({ request, reason: overrideReason(product, detail) });
    },
    [userRole, runGranted],
  );

  const addProduct = useCallback(
    async (product: CartProduct) => {
      let qty = 1;
      const weighed = isWeighedUnit(product.unit);
      if (weighed) {
        const answer = await ask(weightQuestion(product));
        const n = readTypedNumber(answer);
        if (n === null || n <= 0) return;
        qty = n;
      }
      // Read after the question: the cart may have changed while it was open.
      const current = cartRef.current;
      if (!hasStockFor(current, product, qty, overridden.current)) {
        requestOverride(product, weighed ? askedDetail(qty) : addDetail(baseQuantityInCart(current, product.id)), {
          type: 'add',
          product,
          ...(weighed ? { weight: qty } : {}),
        });
        return;
      }
      dispatch({ type: 'add', product, quantity: qty });
      playAddBeep();
    },
    [requestOverride, ask],
  );

  /**
   * Adds a scanned line that counts `baseQty` base units (a selling unit, a scale label) when the
   * product's stock holds it with its other lines, else asks for the override.
   */
  const addScanned = useCallback(
    (product: CartProduct, baseQty: number, request: StockOverrideRequest) => {
      const current = cartRef.current;
      if (!hasStockFor(current, product, baseQty, overridden.current)) {
        requestOverride(product, addDetail(baseQuantityInCart(current, product.id), baseQty), request);
        return;
      }
      runGranted(request);
    },
    [requestOverride, runGranted],
  );

  // A selling unit passes the same check as the product, in base units.
  const addUnit = useCallback(
    (product: CartProduct, unit: Extract<StockOverrideRequest, { type: 'addUnit' }>['unit']) => {
      const factor = Number(unit.conversion_factor) > 0 ? Number(unit.conversion_factor) : 1;
      addScanned(product, factor, { type: 'addUnit', product, unit });
    },
    [addScanned],
  );

  // A scale label passes the same check, with the weight of the product's other lines.
  const addWeighed = useCallback(
    (product: CartProduct, weight: number) => addScanned(product, weight, { type: 'addWeighed', product, weight }),
    [addScanned],
  );

  const stepQuantity = useCallback(
    (index: number, delta: number) => {
      const current = cartRef.current;
      const line = current[index];
      if (!line) return;
      const next = round2(line.quantity + delta * stepSize(line.product));
      if (delta > 0 && !lineFitsStock(current, index, next, overridden.current)) {
        requestOverride(line.product, changedLineDetail(current, index, next, stepDetail), {
          type: 'update',
          product: line.product,
          productId: line.product.id,
          delta,
          lineIndex: index,
        });
        return;
      }
      dispatch({ type: 'step', index, delta });
    },
    [requestOverride],
  );

  const setQuantity = useCallback(
    (index: number, text: string) => {
      const current = cartRef.current;
      const line = current[index];
      if (!line) return;
      const value = readTypedNumber(text);
      // "0" may be the start of "0.5" and an empty field a number being retyped: the line stays.
      // Only a committed 0 removes it (commitQuantity).
      if (value === null || value <= 0) return;
      if (!lineFitsStock(current, index, value, overridden.current)) {
        requestOverride(line.product, changedLineDetail(current, index, value, askedDetail), {
          type: 'set',
          product: line.product,
          productId: line.product.id,
          newQty: value,
          lineIndex: index,
        });
        return;
      }
      dispatch({ type: 'set', index, quantity: value });
    },
    [requestOverride],
  );

  /** Enter in the quantity field or leaving it: a committed 0 (or less) removes the line. */
  const commitQuantity = useCallback((index: number, text: string) => {
    const value = readTypedNumber(text);
    if (value !== null && value <= 0 && cartRef.current[index]) dispatch({ type: 'remove', index });
  }, []);

  const removeLine = useCallback((index: number) => {
    dispatch({ type: 'remove', index });
    playRemoveBeep();
  }, []);

  const onAuthorized = useCallback(
    (id: number, name: string) => {
      const waiting = pin?.request;
      setPin(null);
      if (!waiting) return;
      overridden.current.add(waiting.product.id);
      if ('productId' in waiting) overridden.current.add(waiting.productId);
      void logStockOverride(waiting, id, name);
      runGranted(waiting);
    },
    [pin, runGranted],
  );

  const addQuickItem = useCallback(() => {
    const price = readTypedNumber(quickPrice);
    if (!quickName.trim() || price === null || price <= 0) return;
    dispatch({ type: 'addQuick', product: makeQuickItem(quickName, price) });
    playAddBeep();
    setDialog('none');
    setQuickName('');
    setQuickPrice('');
  }, [quickName, quickPrice]);

  // ------------------------------------------------------------ lookup

  const onCode = useCallback(async (code: string, shownSearch: string) => {
    const found = await lookupBarcode(code, shownSearch);
    switch (found.kind) {
      case 'weighed':
        addWeighed(found.product, found.weight);
        break;
      case 'unit':
        addUnit(found.product, found.unit);
        break;
      case 'product':
        void addProduct(found.product);
        break;
      default:
        addToast('warning', NOT_FOUND_PREFIX + code);
    }
  }, [addProduct, addUnit, addWeighed, addToast]);
  const openQuick = useCallback(() => setDialog('quick'), []);

  // ------------------------------------------------------------ coupon

  const applyCoupon = useCallback(async () => {
    if (!couponField.trim()) return;
    const result = await checkCoupon(couponField, totals.subtotal, currency);
    if (!result.ok) {
      addToast(result.level, result.message);
      return;
    }
    setCoupon({ code: result.code, type: result.type, value: result.value, minPurchase: result.minPurchase });
    addToast('success', result.message);
  }, [couponField, totals.subtotal, currency, addToast]);

  const removeCoupon = useCallback(() => {
    setCoupon(null);
    setCouponField('');
  }, []);

  // A coupon whose minimum purchase the cart no longer reaches comes off, with a warning.
  useEffect(() => {
    const lapse = couponLapse(coupon, totals.subtotal, currency);
    if (!lapse) return;
    removeCoupon();
    addToast('warning', lapse);
  }, [coupon, totals.subtotal, currency, removeCoupon, addToast]);

  // ------------------------------------------------------------ customer

  // The suggestions are read from all customers as the name is typed (a big shop has thousands, and
  // a name several of them carry needs a pick): those whose name holds the text, best buyers first.
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const db = await getDb();
        const list = await db.select<CustomerOption>(CUSTOMER_SUGGESTIONS_SQL, [customer]);
        if (live) setCustomers(list);
      } catch {
        /* the suggestions stay as they were */
      }
    })();
    return () => {
      live = false;
    };
  }, [customer]);

  const typeCustomer = useCallback((name: string) => {
    setCustomer(name);
    setPicked(null);
  }, []);

  const pickCustomer = useCallback((c: CustomerOption) => {
    setCustomer(c.name);
    setPicked(c);
    setTier(tierOf(c.customer_type));
  }, []);

  // ------------------------------------------------------------ held carts

  const holdCart = useCallback(() => {
    if (cartRef.current.length === 0) return;
    const list = [...held, makeHeldCart(cartRef.current, customer, Date.now(), customerId)];
    setHeld(list);
    void saveHeldCarts(list);
    dispatch({ type: 'clear' });
    setCustomer('');
    setPicked(null);
    removeCoupon();
    addToast('info', holdToast(list.length));
  }, [held, customer, customerId, removeCoupon, addToast]);

  const restoreHeld = useCallback(
    (h: HeldCart) => {
      dispatch({ type: 'replace', cart: h.cart });
      setCustomer(h.customerName ?? '');
      const id = typeof h.customerId === 'number' ? h.customerId : null;
      setPicked(id === null ? null : { id, name: h.customerName ?? '', customer_type: null });
      // The picked customer as it is now (its phone beside the name); one deleted meanwhile stays
      // picked, and the sale then says it is gone.
      if (id !== null)
        void getDb()
          .then((db) => db.select<CustomerOption>(`${CUSTOMER_OPTIONS} WHERE id = $1`, [id]))
          .then(([row]) => {
            if (row) setPicked((now) => (now?.id === id ? row : now));
          })
          .catch(() => undefined);
      removeCoupon();
      const list = held.filter((x) => x.id !== h.id);
      setHeld(list);
      void saveHeldCarts(list);
      setDialog('none');
      addToast('success', RESTORED_TEXT);
    },
    [held, removeCoupon, addToast],
  );

  // ------------------------------------------------------------ sale

  const completeSale = useCallback(async () => {
    // One press, one sale.
    if (committingRef.current) return;
    if (!canComplete(method, paid, totals.total, false)) return;
    committingRef.current = true;
    setCommitting(true);
    try {
      const lines = await pricing.settled();
      const outcome = await commitSale({
        cart: lines,
        couponAmount: couponFor(lines),
        couponCode: appliedCoupon,
        taxRate,
        method,
        customerName: customer,
        customerId,
        userId: userId ?? null,
      });
      if (!outcome.ok) {
        addToast(outcome.level, outcome.message);
        return;
      }
      setLastInvoice(outcome.invoiceNumber);
      setDialog('success');
      playSaleChime();
    } finally {
      committingRef.current = false;
      setCommitting(false);
    }
  }, [method, paid, totals.total, pricing, couponFor, appliedCoupon, taxRate, customer, customerId, userId, addToast]);

  const finishSale = useCallback(
    async (print: boolean) => {
      if (print) {
        try {
          const store = await getStoreSettings();
          const paidValue = readTypedNumber(paid) ?? 0;
          printReceipt(
            buildReceipt({
              invoiceNumber: lastInvoice,
              cart: pricedRef.current,
              totals,
              method,
              paid: paidValue,
              change: changeDue(paidValue, totals.total),
              cashier: userName,
              store,
              currency,
            }),
          );
        } catch {
          /* the sale is done either way */
        }
      }
      setDialog('none');
      dispatch({ type: 'clear' });
      setPaid('');
      removeCoupon();
      setCustomer('');
      setPicked(null);
      // The next customer starts at the retail price; choosing a customer sets their tier again.
      setTier('retail');
      overridden.current.clear();
      pricing.forget();
      reloadProducts.current();
    },
    [paid, lastInvoice, totals, method, userName, currency, removeCoupon, pricing],
  );

  const openPayment = useCallback(async () => {
    // Preset with the total as charged once every line's tier price is known.
    const settled = await pricing.settled();
    const charged = cartTotals(settled, couponFor(settled), taxRate);
    setPaid(charged.total.toFixed(2));
    setDialog('payment');
  }, [pricing, couponFor, taxRate]);

  // ------------------------------------------------------------ keys

  const keyState = useRef({ dialog, pin, cartLength: cart.length, finishSale });
  keyState.current = { dialog, pin, cartLength: cart.length, finishSale };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyState.current;
      if (e.key === 'F2') {
        e.preventDefault();
        searchRef.current?.focus();
      } else if (e.key === 'F9') {
        e.preventDefault();
        // Not while a sale is written or any dialog is open.
        if (s.cartLength > 0 && s.dialog === 'none' && !s.pin && !committingRef.current) setDialog('payment');
      } else if (e.key === 'Escape') {
        if (s.dialog === 'payment') setDialog('none');
        else if (s.dialog === 'success') void s.finishSale(false);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // ------------------------------------------------------------ view

  // A card shows the quantity of its product's first line.
  const cartQuantities = useMemo(() => {
    const map = new Map<number, number>();
    for (const line of cart) if (!map.has(line.product.id)) map.set(line.product.id, line.quantity);
    return map;
  }, [cart]);

  return (
    <div
      data-testid="sales-page"
      style={{
        display: 'flex',
        height: 'calc(100% + var(--space-4))',
        // Reaches the content area's edges, except the top strip the shell keeps for its tools row.
        margin: '0 calc(-1 * var(--space-4)) calc(-1 * var(--space-4))',
        minHeight: 0,
      }}
    >
      <ProductSearch
        categories={categories}
        language={i18n.language}
        cartQuantities={cartQuantities}
        onPick={addProduct}
        onCode={onCode}
        onQuickItem={openQuick}
        searchRef={searchRef}
        reloadRef={reloadProducts}
      />

      <CartPanel
        cart={pricing.priced}
        totals={totals}
        taxRate={taxRate}
        currency={currency}
        heldCount={held.length}
        tier={tier}
        onTier={setTier}
        customer={customer}
        picked={picked}
        onCustomer={typeCustomer}
        onPickCustomer={pickCustomer}
        customers={customers}
        couponField={couponField}
        onCouponField={setCouponField}
        appliedCoupon={appliedCoupon}
        onApplyCoupon={() => void applyCoupon()}
        onRemoveCoupon={removeCoupon}
        onOpenHeld={() => setDialog('held')}
        onClear={() => dispatch({ type: 'clear' })}
        onStep={stepQuantity}
        onSet={setQuantity}
        onCommitQuantity={commitQuantity}
        onRemove={removeLine}
        onHold={holdCart}
        onPay={() => void openPayment()}
      />

      {dialog === 'payment' && (
        <PaymentDialog
          total={totals.total}
          method={method}
          onMethod={setMethod}
          paid={paid}
          onPaid={setPaid}
          committing={committing}
          onComplete={() => void completeSale()}
          onClose={() => setDialog('none')}
        />
      )}
      {dialog === 'success' && (
        <SuccessDialog total={totals.total} currency={currency} invoiceNumber={lastInvoice} onFinish={(p) => void finishSale(p)} />
      )}
      {dialog === 'held' && <HeldCartsDialog held={held} onRestore={restoreHeld} onClose={() => setDialog('none')} />}
      {dialog === 'quick' && (
        <QuickItemDialog
          name={quickName}
          price={quickPrice}
          onName={setQuickName}
          onPrice={setQuickPrice}
          onAdd={addQuickItem}
          onClose={() => setDialog('none')}
        />
      )}
      {pin && <ManagerPinDialog reason={pin.reason} onAuthorized={onAuthorized} onCancel={() => setPin(null)} />}
      {question}
    </div>
  );
}
