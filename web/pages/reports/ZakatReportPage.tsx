// The zakat calculator: stock at cost, cash sales and customers' debts against the year's
// payments and expenses, a nisab of 85 g of gold at the current price, and 2.5 %.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Calculator, FileText, RefreshCw, Settings } from 'lucide-react';
import { getApiUrl, getConfigSync, setConfig } from '../../core/config';
import { printReport } from '../../core/export';
import { shopCurrency } from '../../core/format';
import { formatFullDate, formatHijriDate, getHijriYear } from '../../core/hijri';
import { NISAB_GRAMS, ZAKAT_RATE, calculateZakat, fetchGoldPrice, formatZakatMoney, type ZakatFigures } from './reportData';
import { FigureCard, Placeholder, cardGrid } from './ReportParts';
import { AR_LOCALE, platformNumber } from '../../core/format';
import { Ltr } from '../../core/Ltr';

const arNumber = (v: number) => v.toLocaleString(AR_LOCALE);

const DEFAULT_GOLD_PRICE = 4000;
export const GOLD_PRICE_REFUSED = 'سعر جرام الذهب يجب أن يكون رقماً أكبر من صفر';

/** A gold price as typed: a number above 0, else null. */
export function typedGoldPrice(text: string): number | null {
  const n = text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** The stored price; one that is not above 0 (left by an earlier version) gives the default. */
function storedPrice(): number {
  return typedGoldPrice(getConfigSync('gold_price_per_gram', String(DEFAULT_GOLD_PRICE))) ?? DEFAULT_GOLD_PRICE;
}

/** The twelve printed lines of the summary and its total. */
export function zakatPrintRows(f: ZakatFigures): Record<string, string>[] {
  const m = (v: number) => formatZakatMoney(v, f.currency);
  return [
    { item: 'قيمة المخزون (تكلفة)', amount: m(f.inventoryCost) },
    { item: 'النقدية (مبيعات كاش)', amount: m(f.cashInHand) },
    { item: 'الديون المستحقة لك', amount: m(f.receivables) },
    { item: 'إجمالي الأصول', amount: m(f.totalAssets) },
    { item: '—', amount: '—' },
    { item: 'مدفوعات (موردين)', amount: m(f.payables) },
    { item: 'مصروفات السنة', amount: m(f.expenses) },
    { item: 'إجمالي الالتزامات', amount: m(f.totalLiabilities) },
    { item: '—', amount: '—' },
    { item: 'وعاء الزكاة', amount: m(f.zakatBase) },
    { item: `النصاب (${NISAB_GRAMS}g ذهب)`, amount: m(f.nisabValue) },
    { item: 'الزكاة المستحقة (2.5%)', amount: m(f.zakatAmount) },
  ];
}

export function ZakatReportPage() {
  const [figures, setFigures] = useState<ZakatFigures | null>(null);
  const [loading, setLoading] = useState(true);
  const [price, setPrice] = useState(storedPrice);
  const [priceText, setPriceText] = useState(() => String(storedPrice()));
  const [panelOpen, setPanelOpen] = useState(false);
  const [source, setSource] = useState<string | null>(null);
  const [fetching, setFetching] = useState(false);
  const [live, setLive] = useState(false);
  const [updatedAt, setUpdatedAt] = useState(() => getConfigSync('gold_price_updated_at', ''));
  const [priceError, setPriceError] = useState(false);
  const lastRun = useRef(0);
  // Counts the owner's edits of the price: a fetch answered after an edit is dropped.
  const edits = useRef(0);

  // Only the newest computation is shown: one that finishes after a later one started is dropped.
  const compute = useCallback(async (goldPrice: number) => {
    const run = ++lastRun.current;
    setLoading(true);
    try {
      const f = await calculateZakat(goldPrice, shopCurrency());
      if (run === lastRun.current) setFigures(f);
    } catch {
      /* the previous figures stay */
    } finally {
      if (run === lastRun.current) setLoading(false);
    }
  }, []);

  const fetchPrice = useCallback(async () => {
    setFetching(true);
    const editsAtStart = edits.current;
    const result = await fetchGoldPrice(getApiUrl());
    if (editsAtStart !== edits.current) {
      // The owner typed a price while this fetch was under way: theirs stands.
    } else if (result) {
      const now = new Date().toISOString();
      setPrice(result.price);
      setPriceText(String(result.price));
      setSource(result.source);
      setLive(true);
      setPriceError(false);
      setUpdatedAt(now);
      await setConfig('gold_price_per_gram', String(result.price));
      await setConfig('gold_price_updated_at', now);
      void compute(result.price);
    } else {
      setLive(false);
    }
    setFetching(false);
  }, [compute]);

  useEffect(() => {
    void compute(storedPrice());
    void fetchPrice();
  }, [compute, fetchPrice]);

  // A typed price above 0 becomes the price; anything else is shown as refused and changes nothing.
  const typePrice = (text: string) => {
    edits.current++;
    setPriceText(text);
    const value = typedGoldPrice(text);
    setPriceError(value === null);
    if (value === null) return;
    setPrice(value);
    setSource('يدوي');
    setLive(false);
    void setConfig('gold_price_per_gram', String(value));
    void compute(value);
  };

  const currency = figures?.currency ?? shopCurrency();
  const amount = (v: number) => `${arNumber(v)} ${currency}`;

  const print = () => {
    if (!figures) return;
    printReport({
      title: 'تقرير الزكاة السنوي',
      subtitle: `${formatHijriDate()} — السنة الهجرية ${getHijriYear()}`,
      businessName: getConfigSync('store_name', 'POS'),
      columns: [
        { key: 'item', label: 'البند' },
        { key: 'amount', label: 'المبلغ', align: 'center' },
      ],
      data: zakatPrintRows(figures),
      totals: { item: 'الزكاة الواجبة', amount: formatZakatMoney(figures.zakatAmount, figures.currency) },
    });
  };

  return (
    <div data-testid="zakat-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div className="card" role="note" style={{ padding: 'var(--space-4)', borderColor: 'var(--color-warning)', background: 'rgba(245,158,11,.08)' }}>
        <strong>تنبيه مهم — إبراء للذمة</strong>
        <p style={{ margin: 'var(--space-2) 0 0' }}>
          هذه <strong>أداة مساعدة تقديرية فقط</strong> ولا يجب الاعتماد عليها بشكل كلّي. الحساب يعتمد على بيانات النظام المسجّلة وقد لا يشمل جميع الأصول والالتزامات.
          <strong> يُرجى الرجوع إلى أهل العلم والاختصاص</strong> للتأكد من صحة الحساب. لا يتحمل النظام أي مسؤولية عن نتائج هذا الحساب.
        </p>
      </div>

      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', flexWrap: 'wrap', gap: 'var(--space-2)' }}>
        <div>
          <h2 style={{ display: 'flex', gap: 'var(--space-2)', alignItems: 'center' }}>
            <Calculator size={22} /> حاسبة الزكاة
          </h2>
          <div style={{ color: 'var(--text-muted)' }}>{`🕌 ${formatFullDate()}`}</div>
        </div>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <button type="button" className="btn btn-ghost" data-testid="zakat-nisab-toggle" onClick={() => setPanelOpen((o) => !o)}>
            <Settings size={16} /> إعدادات النصاب
          </button>
          <button type="button" className="btn btn-secondary" data-testid="report-print" disabled={!figures} onClick={print}>
            <FileText size={16} /> PDF
          </button>
          <button type="button" className="btn btn-primary" data-testid="zakat-recompute" onClick={() => void compute(price)}>
            <RefreshCw size={16} /> إعادة الحساب
          </button>
        </div>
      </div>

      {panelOpen && (
        <div className="card" data-testid="zakat-nisab-panel" style={{ padding: 'var(--space-4)', display: 'flex', flexDirection: 'column', gap: 'var(--space-2)' }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', flexWrap: 'wrap' }}>
            <label htmlFor="gold-price">سعر جرام الذهب (عيار 24):</label>
            <input
              id="gold-price"
              data-testid="gold-price"
              type="number"
              min={0}
              className="input"
              value={priceText}
              aria-invalid={priceError}
              onChange={(e) => typePrice(e.target.value)}
              style={{ width: 140 }}
            />
            <button type="button" className="btn btn-secondary" data-testid="gold-fetch" disabled={fetching} onClick={() => void fetchPrice()}>
              {fetching ? 'جاري الجلب...' : 'جلب السعر الحالي'}
            </button>
          </div>
          {priceError ? (
            <div data-testid="gold-price-error" role="alert" style={{ color: 'var(--color-danger)' }}>
              {GOLD_PRICE_REFUSED}
            </div>
          ) : null}
          <div data-testid="nisab-line">{`النصاب = ${NISAB_GRAMS} جرام × ${price} = ${platformNumber(price * NISAB_GRAMS)} ${currency}`}</div>
          <div data-testid="gold-status">
            {live
              ? `✅ سعر ذهب مباشر من ${source ?? 'API'} — آخر تحديث: ${updatedAt ? new Date(updatedAt).toLocaleString(AR_LOCALE) : '—'}`
              : '⚠️ يتطلب اتصال بالإنترنت لجلب سعر الذهب الحقيقي — السعر الحالي مدخل يدوياً وقد لا يكون دقيقاً'}
          </div>
        </div>
      )}

      {loading && !figures ? (
        <div style={cardGrid(4)}>
          {Array.from({ length: 4 }, (_, i) => (
            <div key={i} className="stat-card">
              <Placeholder />
            </div>
          ))}
        </div>
      ) : figures ? (
        <>
          <div style={cardGrid(4)}>
            <FigureCard testId="zakat-stock" label="قيمة المخزون" value={amount(figures.inventoryCost)} />
            <FigureCard testId="zakat-cash" label="النقدية" value={amount(figures.cashInHand)} />
            <FigureCard testId="zakat-receivables" label="مديونيات العملاء" value={amount(figures.receivables)} />
            <FigureCard
              testId="zakat-due"
              label="الزكاة المستحقة"
              value={amount(figures.zakatAmount)}
              tone={figures.isAboveNisab ? 'success' : 'muted'}
              highlight={figures.isAboveNisab}
            />
          </div>

          <div className="card" data-testid="nisab-banner" style={{ padding: 'var(--space-4)' }}>
            <strong>{figures.isAboveNisab ? '✅ بلغ النصاب' : '⚠️ لم يبلغ النصاب'}</strong>
            <div style={{ color: 'var(--text-muted)' }}>
              {`وعاء الزكاة: ${arNumber(figures.zakatBase)} ${currency} | النصاب: ${arNumber(figures.nisabValue)} ${currency} (${NISAB_GRAMS}g ذهب)`}
              {live ? ' سعر مباشر' : ''}
            </div>
          </div>

          <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-4)' }}>
            <div className="card">
              <div className="card-header">
                <h3> الأصول</h3>
              </div>
              <table className="data-table" data-testid="zakat-assets">
                <tbody>
                  <tr>
                    <td>المخزون (بسعر البيع)</td>
                    <td>{amount(figures.inventoryValue)}</td>
                  </tr>
                  <tr style={{ fontWeight: 700 }}>
                    <td>المخزون (بسعر التكلفة)</td>
                    <td>{amount(figures.inventoryCost)}</td>
                  </tr>
                  <tr>
                    <td>النقدية (مبيعات كاش)</td>
                    <td>{amount(figures.cashInHand)}</td>
                  </tr>
                  <tr>
                    <td>ديون العملاء المستحقة</td>
                    <td>{amount(figures.receivables)}</td>
                  </tr>
                  <tr style={{ fontWeight: 700, borderTop: '2px solid var(--border-primary)' }}>
                    <td>إجمالي الأصول</td>
                    <td>{amount(figures.totalAssets)}</td>
                  </tr>
                </tbody>
              </table>
            </div>
            <div className="card">
              <div className="card-header">
                <h3> الالتزامات والزكاة</h3>
              </div>
              <table className="data-table" data-testid="zakat-liabilities">
                <tbody>
                  <tr>
                    <td>مدفوعات موردين</td>
                    <td>{amount(figures.payables)}</td>
                  </tr>
                  <tr>
                    <td>مصروفات السنة</td>
                    <td>{amount(figures.expenses)}</td>
                  </tr>
                  <tr style={{ fontWeight: 700 }}>
                    <td>إجمالي الالتزامات</td>
                    <td>{amount(figures.totalLiabilities)}</td>
                  </tr>
                  <tr>
                    <td>وعاء الزكاة (أصول - التزامات)</td>
                    <td>{amount(figures.zakatBase)}</td>
                  </tr>
                  <tr>
                    <td>
                      {'النصاب ('}
                      <Ltr>{`${NISAB_GRAMS}g × ${figures.goldPricePerGram}`}</Ltr>
                      {`)${live ? ' مباشر' : ''}`}
                    </td>
                    <td>{amount(figures.nisabValue)}</td>
                  </tr>
                  <tr style={{ fontWeight: 700, color: 'var(--color-success)' }}>
                    <td>{`الزكاة المستحقة (${(ZAKAT_RATE * 100).toFixed(1)}%)`}</td>
                    <td data-testid="zakat-amount">{`${figures.zakatAmount.toLocaleString(AR_LOCALE, { minimumFractionDigits: 2 })} ${currency}`}</td>
                  </tr>
                </tbody>
              </table>
            </div>
          </div>

          <div className="card" style={{ padding: 'var(--space-4)' }}>
            <strong>ملاحظات:</strong>
            <ul>
              <li>
                هذا الحساب <strong>تقديري فقط</strong> ويعتمد على البيانات المسجلة في النظام.
              </li>
              <li>
                يُرجى <strong>الرجوع إلى أهل العلم والاختصاص</strong> للتأكد من شمول جميع الأصول والحسابات.
              </li>
              <li>{`سعر الذهب ${live ? 'مجلوب تلقائياً من الإنترنت' : 'مُدخل يدوياً'} — تأكد من دقته قبل الاعتماد على النتيجة.`}</li>
              <li>لا يتحمل النظام أو مطوّره أي مسؤولية عن نتائج هذا الحساب.</li>
            </ul>
          </div>
        </>
      ) : null}
    </div>
  );
}
