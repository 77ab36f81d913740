// Cash shifts: open with the opening cash, close with the counted cash, and the last 20 shifts
// with their expected cash and difference.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useBusy } from '../../core/actions';
import { Field } from '../../core/Field';
import { ListTable } from '../../core/ListTable';
import { Ltr } from '../../core/Ltr';
import { DialogActions, DialogCard } from '../../core/Overlay';
import { useToast } from '../../core/toast';
import { fixed2, formatStoredDateTime } from '../../core/format';
import { openShift } from '../../core/shifts';
import { closeShift, countedAmount, loadShifts, openingAmount, shiftDifference, type ShiftRow } from './shifts';

export interface ShiftsPageProps {
  /** The signed-in user, recorded as the shift's opener; the built-in administrator when absent. */
  userId?: number;
}

const money = (v: number | null | undefined) => (v === null || v === undefined ? '-' : fixed2(v));

export function ShiftsPage({ userId }: ShiftsPageProps) {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const [history, setHistory] = useState<ShiftRow[]>([]);
  const [open, setOpen] = useState<ShiftRow | null>(null);
  const [loading, setLoading] = useState(true);
  const [dialog, setDialog] = useState<'none' | 'open' | 'close'>('none');
  const [openingText, setOpeningText] = useState('0');
  const [countedText, setCountedText] = useState('0');
  const [busy, run] = useBusy();

  const reload = useCallback(async () => {
    try {
      const r = await loadShifts();
      setHistory(r.history);
      setOpen(r.open);
    } catch {
      /* the lists stay as they were */
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const failed = (e: unknown) => addToast('error', String(e));

  const doOpen = () =>
    run(
      async () => {
        const r = await openShift(openingAmount(openingText), userId ?? 1);
        if (!r.ok) {
          addToast('warning', r.message);
          setDialog('none');
        } else {
          setDialog('none');
          setOpeningText('0');
        }
        await reload();
      },
      'openShift',
      failed,
    );

  const doClose = async () => {
    if (!open) return;
    await run(
      async () => {
        const r = await closeShift(open.id, countedAmount(countedText));
        if (!r.ok) addToast('warning', r.message);
        setDialog('none');
        setCountedText('0');
        await reload();
      },
      'closeShift',
      failed,
    );
  };

  return (
    <div data-testid="shifts-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <h2>{t('shifts.title')}</h2>
        {open ? (
          <button
            type="button"
            data-testid="close-shift"
            className="btn btn-danger"
            onClick={() => {
              setCountedText('0');
              setDialog('close');
            }}
          >
            {t('shifts.closeShift')}
          </button>
        ) : (
          <button type="button" data-testid="open-shift" className="btn btn-primary" onClick={() => setDialog('open')}>
            {t('shifts.openShift')}
          </button>
        )}
      </div>

      {open && (
        <div className="card" data-testid="open-banner" style={{ padding: 'var(--space-4)', display: 'flex', justifyContent: 'space-between' }}>
          <div>
            <h3>{`${t('shifts.currentShift')} ● مفتوحة`}</h3>
            <div style={{ color: 'var(--text-muted)' }}>
              {`${open.user_name ?? ''} — `}
              <Ltr>{formatStoredDateTime(open.opened_at)}</Ltr>
            </div>
          </div>
          <div style={{ textAlign: 'end' }}>
            <div style={{ color: 'var(--text-muted)' }}>{t('shifts.openingCash')}</div>
            <div data-testid="banner-opening" dir="ltr" style={{ fontWeight: 700, fontSize: 'var(--text-xl)' }}>
              {fixed2(open.opening_cash)}
            </div>
          </div>
        </div>
      )}

      <div className="card">
        <div className="card-header">
          <h3>سجل الورديات</h3>
        </div>
        <ListTable
          testId="shift-history"
        tableClass="data-table"
          boxClass="card-body"
          full
          headers={[
            'المستخدم',
            t('shifts.openingCash'),
            t('shifts.closingCash'),
            t('shifts.expectedCash'),
            t('shifts.difference'),
            'المبيعات',
            t('common.status'),
            t('common.date'),
          ]}
          loading={loading}
          empty={history.length === 0}
          placeholders={3}
          emptyText={t('common.noData')}
        >
          {history.map((s) => {
            const diff = shiftDifference(s);
            return (
              <tr key={s.id} data-testid="shift-row" data-shift-id={s.id}>
                <td>{s.user_name ?? ''}</td>
                <td dir="ltr">{fixed2(s.opening_cash)}</td>
                <td dir="ltr" data-testid="cell-closing">{money(s.closing_cash)}</td>
                <td dir="ltr" data-testid="cell-expected">{money(s.expected_cash)}</td>
                <td
                  dir="ltr"
                  data-testid="cell-difference"
                  style={{ color: diff ? (diff.positive ? 'var(--color-success)' : 'var(--color-danger)') : undefined }}
                >
                  {diff ? diff.text : '-'}
                </td>
                <td dir="ltr">{fixed2(s.total_sales)}</td>
                <td>
                  <span className={`badge ${s.status === 'open' ? 'badge-success' : 'badge-info'}`}>
                    {s.status === 'open' ? 'مفتوحة' : 'مغلقة'}
                  </span>
                </td>
                <td>
                  <Ltr>{formatStoredDateTime(s.opened_at)}</Ltr>
                </td>
              </tr>
            );
          })}
        </ListTable>
      </div>

      {dialog === 'open' && (
        <DialogCard testId="open-dialog" width={380} title={t('shifts.openShift')} onClose={() => setDialog('none')}>
          <Field label={t('shifts.openingCash')} htmlFor="opening-cash">
            <input
              id="opening-cash"
              data-testid="opening-cash"
              type="number"
              dir="ltr"
              autoFocus
              value={openingText}
              onChange={(e) => setOpeningText(e.target.value)}
            />
          </Field>
          <DialogActions
            onCancel={() => setDialog('none')}
            cancelText={t('common.cancel')}
            confirm={{ testId: 'confirm-open', label: 'فتح', disabled: busy, onClick: () => void doOpen() }}
            style={{ marginTop: 'var(--space-3)' }}
          />
        </DialogCard>
      )}
      {dialog === 'close' && (
        <DialogCard testId="close-dialog" width={380} title={t('shifts.closeShift')} onClose={() => setDialog('none')}>
          <Field label={`${t('shifts.closingCash')} (الفعلي)`} htmlFor="counted-cash">
            <input
              id="counted-cash"
              data-testid="counted-cash"
              type="number"
              dir="ltr"
              autoFocus
              value={countedText}
              onChange={(e) => setCountedText(e.target.value)}
            />
          </Field>
          <DialogActions
            onCancel={() => setDialog('none')}
            cancelText={t('common.cancel')}
            confirm={{ testId: 'confirm-close', label: 'إغلاق', tone: 'danger', disabled: busy, onClick: () => void doClose() }}
            style={{ marginTop: 'var(--space-3)' }}
          />
        </DialogCard>
      )}
    </div>
  );
}
