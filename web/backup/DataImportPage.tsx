// The import screen: products in bulk from a CSV or JSON file, with a preview before writing.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Download, FileJson, FileSpreadsheet, FileText, Upload } from 'lucide-react';
import { fixed2 } from '../core/format';
import { ImportFileRefused, downloadImportTemplate, importProducts, parseImportFile, refusalText, refusedRows, type ImportRow } from './importFile';

type Step = 'upload' | 'preview' | 'importing' | 'done';
type FileKind = 'csv' | 'json' | 'excel';

const PREVIEW_ROWS = 100;

const KINDS: readonly { id: FileKind; title: string; caption: string; icon: typeof FileText }[] = [
  { id: 'csv', title: 'CSV', caption: 'ملفات مفصولة بفاصلة', icon: FileText },
  { id: 'json', title: 'JSON', caption: 'بيانات JSON', icon: FileJson },
  { id: 'excel', title: 'Excel (CSV)', caption: 'تصدير من Excel', icon: FileSpreadsheet },
];

const SYSTEMS = ['Loyverse', 'Square', 'Vend', 'Lightspeed', 'Excel', 'Google Sheets', 'أي نظام POS (CSV/JSON)'];

function Counts({ ok, err, okSuffix }: { ok: number; err: number; okSuffix: string }) {
  return (
    <div data-testid="import-counts">
      <span style={{ color: 'var(--color-success)' }}>{`${ok} ${okSuffix}`}</span>
      {err > 0 && <span style={{ color: 'var(--color-danger)' }}>{` — ${err} خطأ`}</span>}
    </div>
  );
}

/** The rows that are not imported, each with its number and its reason. */
function Refusals({ rows }: { rows: readonly ImportRow[] }) {
  const refused = refusedRows(rows);
  if (refused.length === 0) return null;
  return (
    <div data-testid="import-refusals" style={{ padding: 'var(--space-3)', color: 'var(--color-danger)' }}>
      <strong>{`${refused.length} صف لن يُستورد:`}</strong>
      {refused.map((r) => (
        <div key={r.row} data-testid="import-refusal">
          {refusalText(r)}
        </div>
      ))}
    </div>
  );
}

export function DataImportPage() {
  const { t } = useTranslation();
  const [step, setStep] = useState<Step>('upload');
  const [kind, setKind] = useState<FileKind>('csv');
  const [rows, setRows] = useState<ImportRow[]>([]);
  const [progress, setProgress] = useState(0);
  const [imported, setImported] = useState(0);
  const [failed, setFailed] = useState(0);
  // Why the last file chosen was refused whole; nothing of it was read.
  const [fileRefusal, setFileRefusal] = useState('');
  const fileInput = useRef<HTMLInputElement>(null);
  const ready = rows.filter((r) => !r.refusal).length;

  const readFile = async (file: File) => {
    setFileRefusal('');
    try {
      const read = await parseImportFile(file);
      if (read === null) return;
      setRows(read);
      setStep('preview');
    } catch (e) {
      if (e instanceof ImportFileRefused) setFileRefusal(t(e.problem === 'encoding' ? 'import.refused.encoding' : 'import.refused.noKnownColumn'));
      console.error('Parse error:', e);
    }
  };

  const start = async () => {
    setStep('importing');
    setProgress(0);
    setImported(0);
    setFailed(0);
    try {
      const counts = await importProducts(rows, setProgress);
      setImported(counts.imported);
      setFailed(counts.failed);
    } catch (e) {
      // Nothing was written: the whole import is one write.
      console.error('Import error:', e);
      setFailed(rows.length);
    }
    setProgress(100);
    setStep('done');
  };

  const reset = () => {
    setRows([]);
    setProgress(0);
    setImported(0);
    setFailed(0);
    setFileRefusal('');
    setStep('upload');
  };

  return (
    <div data-testid="import-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <h2>{t('import.title')}</h2>

      {step === 'upload' && (
        <>
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 'var(--space-3)' }}>
            {KINDS.map(({ id, title, caption, icon: Icon }) => (
              <button
                key={id}
                type="button"
                className="card"
                aria-pressed={kind === id}
                onClick={() => setKind(id)}
                style={{
                  padding: 'var(--space-4)',
                  display: 'flex',
                  flexDirection: 'column',
                  alignItems: 'center',
                  gap: 'var(--space-1)',
                  cursor: 'pointer',
                  outline: kind === id ? '2px solid var(--accent-primary)' : undefined,
                }}
              >
                <Icon size={24} />
                <strong>{title}</strong>
                <span style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>{caption}</span>
              </button>
            ))}
          </div>
          <button
            type="button"
            className="card"
            data-testid="import-drop-zone"
            onClick={() => fileInput.current?.click()}
            style={{ padding: 'var(--space-8)', border: '2px dashed var(--border-primary)', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 'var(--space-2)', cursor: 'pointer' }}
          >
            <Upload size={36} />
            <strong>{t('import.dropFile')}</strong>
            <span style={{ color: 'var(--text-muted)' }}>CSV, JSON — يدعم بيانات POS من أي نظام</span>
          </button>
          {fileRefusal && (
            <div role="alert" data-testid="import-file-refused" className="card" style={{ padding: 'var(--space-3)', color: 'var(--color-danger)' }}>
              {fileRefusal}
            </div>
          )}
          <input
            ref={fileInput}
            type="file"
            accept=".csv,.json,.txt"
            data-testid="import-file-input"
            style={{ display: 'none' }}
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = '';
              if (file) void readFile(file);
            }}
          />
          <div>
            <button type="button" className="btn btn-secondary" data-testid="import-template" onClick={downloadImportTemplate}>
              <Download size={16} /> {t('import.downloadTemplate')}
            </button>
          </div>
          <div className="card" style={{ padding: 'var(--space-4)' }}>
            <h3>الأنظمة المدعومة</h3>
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 'var(--space-2)', marginTop: 'var(--space-2)' }}>
              {SYSTEMS.map((s) => (
                <span key={s} className="badge badge-info">
                  {s}
                </span>
              ))}
            </div>
          </div>
        </>
      )}

      {step === 'preview' && (
        <div className="card" data-testid="import-preview">
          <div className="card-header">
            <div>
              <h3>معاينة البيانات</h3>
              <div style={{ color: 'var(--text-muted)' }}>{`${ready} منتج جاهز للاستيراد`}</div>
            </div>
            <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
              <button type="button" className="btn btn-ghost" onClick={() => setStep('upload')}>
                رجوع
              </button>
              <button type="button" className="btn btn-primary" data-testid="import-start" disabled={ready === 0} onClick={() => void start()}>
                {`بدء الاستيراد (${ready})`}
              </button>
            </div>
          </div>
          <Refusals rows={rows} />
          <div style={{ maxHeight: 400, overflow: 'auto' }}>
            <table className="data-table">
              <thead style={{ position: 'sticky', top: 0 }}>
                <tr>
                  <th>#</th>
                  <th>الاسم</th>
                  <th>الباركود</th>
                  <th>سعر الشراء</th>
                  <th>سعر البيع</th>
                  <th>الكمية</th>
                  <th>التصنيف</th>
                </tr>
              </thead>
              <tbody>
                {rows.slice(0, PREVIEW_ROWS).map((r, i) => (
                  <tr
                    key={i}
                    data-testid="import-preview-row"
                    data-refused={r.refusal ? '1' : undefined}
                    title={r.refusal}
                    style={r.refusal ? { color: 'var(--color-danger)', textDecoration: 'line-through' } : undefined}
                  >
                    <td>{i + 1}</td>
                    <td>{r.name_ar}</td>
                    <td>{r.barcode || '-'}</td>
                    <td>{fixed2(r.cost_price)}</td>
                    <td>{fixed2(r.sell_price)}</td>
                    <td>{r.stock_qty}</td>
                    <td>{r.category ? <span className="badge badge-info">{r.category}</span> : '-'}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {rows.length > PREVIEW_ROWS && (
            <div style={{ padding: 'var(--space-2)', color: 'var(--text-muted)' }}>{`عرض أول 100 صف من ${rows.length}`}</div>
          )}
        </div>
      )}

      {step === 'importing' && (
        <div className="card" data-testid="import-progress" style={{ padding: 'var(--space-5)', display: 'flex', flexDirection: 'column', gap: 'var(--space-2)' }}>
          <h3>جاري الاستيراد...</h3>
          <div style={{ height: 10, background: 'var(--bg-secondary)', borderRadius: 5 }}>
            <div style={{ width: `${progress}%`, height: '100%', background: 'var(--accent-primary)', borderRadius: 5, transition: 'width .2s' }} />
          </div>
          <div>{`${Math.round(progress)}%`}</div>
          <Counts ok={imported} err={failed} okSuffix="تم ✓" />
        </div>
      )}

      {step === 'done' && (
        <div className="card" data-testid="import-done" style={{ padding: 'var(--space-5)', display: 'flex', flexDirection: 'column', gap: 'var(--space-3)', alignItems: 'center' }}>
          <h3>تم الاستيراد بنجاح!</h3>
          <Counts ok={imported} err={failed} okSuffix="منتج تم استيراده" />
          <Refusals rows={rows} />
          <button type="button" className="btn btn-primary" onClick={reset}>
            استيراد آخر
          </button>
        </div>
      )}
    </div>
  );
}
