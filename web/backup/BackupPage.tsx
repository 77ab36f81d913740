// The backup screen: a JSON file of every table saved where the user chooses, its restore, and,
// with an account key, encrypted copies on the cloud service.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { CloudUpload, Download, HardDrive, Loader2, Lock, RotateCcw, ShieldAlert, ShieldCheck, Trash2, Upload } from 'lucide-react';
import { DialogActions, DialogCard, Overlay } from '../core/Overlay';
import { useQuestion, type Question } from '../core/QuestionDialog';
import { useToast } from '../core/toast';
import { getConfigSync } from '../core/config';
import { chooseBackupFile, exportBackupFile, formatFileSize, restoreBackupFile, restoreBackupPath, runExclusive } from './backupFile';
import {
  deleteCloudBackup,
  listCloudBackups,
  restoreCloudBackup,
  uploadCloudBackup,
  type CloudBackupEntry,
  type CloudBackupQuota,
} from './cloudBackup';
import { AR_LOCALE } from '../core/format';

const TIPS = [
  'خذ نسخة احتياطية يومياً قبل نهاية العمل',
  'الملف بصيغة JSON ويمكن فتحه بأي محرر نصوص',
  'النسخة تشمل: المنتجات، الفواتير، العملاء، المصروفات، وكل البيانات',
  'استعادة النسخة ستستبدل كل البيانات الحالية — احتفظ بنسخة قبل الاستعادة',
  'النسخ السحابية مشفّرة بـ AES-256-GCM — لا يمكن قراءتها بدون رمز PIN',
];

const MIN_PIN = 4;
const MAX_PIN = 8;

const arDateTime = (iso: string) => {
  const d = new Date(iso.includes('T') || iso.endsWith('Z') ? iso : iso.replace(' ', 'T') + 'Z');
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString(AR_LOCALE);
};

/** "نسخة 5‏/3‏/2025 09:04:07": the default label of a copy, in local time. */
function defaultLabel(now = new Date()): string {
  const date = now.toLocaleDateString(AR_LOCALE);
  const time = now.toLocaleTimeString(AR_LOCALE, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  return `نسخة ${date} ${time}`;
}

const quotaFigure = (v: number | undefined) => (v ? String(v) : '?');

function Spinner() {
  return <Loader2 size={16} className="spin" aria-hidden="true" />;
}

function ActionCard(props: { testId: string; icon: ReactNode; title: string; caption: string; busy: boolean; busyText: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="card"
      data-testid={props.testId}
      aria-busy={props.busy}
      onClick={() => {
        if (!props.busy) props.onClick();
      }}
      style={{ padding: 'var(--space-5)', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 'var(--space-2)', cursor: 'pointer', textAlign: 'center' }}
    >
      {props.busy ? <Spinner /> : props.icon}
      <strong>{props.busy ? props.busyText : props.title}</strong>
      <span style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>{props.caption}</span>
    </button>
  );
}

/** Asks for the PIN of a copy in a masked field; resolves with it, or null when cancelled. */
function PinPrompt(props: { onDone: (pin: string | null) => void }) {
  const [pin, setPin] = useState('');
  return (
    <Overlay testId="restore-pin-dialog" width={380} onOutside={() => props.onDone(null)}>
      <form
        className="card-body"
        onSubmit={(e) => {
          e.preventDefault();
          props.onDone(pin || null);
        }}
      >
        <label className="form-label" htmlFor="restore-pin">
          أدخل رمز PIN الذي استخدمته عند إنشاء النسخة:
        </label>
        <input id="restore-pin" className="input" type="password" autoFocus value={pin} onChange={(e) => setPin(e.target.value)} />
        <div style={{ display: 'flex', gap: 'var(--space-2)', justifyContent: 'flex-end', marginTop: 'var(--space-3)' }}>
          <button type="button" className="btn btn-ghost" onClick={() => props.onDone(null)}>
            إلغاء
          </button>
          <button type="submit" className="btn btn-primary" data-testid="restore-pin-ok">
            استعادة
          </button>
        </div>
      </form>
    </Overlay>
  );
}

/** The question before a restore replaces the data, asked in the program's own dialog. */
function restoreQuestion(message: string): Question {
  return { testId: 'restore-confirm', title: 'استعادة نسخة احتياطية', message, confirmLabel: 'استعادة', tone: 'danger' };
}

export function BackupPage() {
  const { addToast } = useToast();
  const [lastBackup, setLastBackup] = useState(() => getConfigSync('last_backup', ''));
  const [exporting, setExporting] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [progress, setProgress] = useState('');
  const [restoreProgress, setRestoreProgress] = useState('');
  const fileInput = useRef<HTMLInputElement>(null);
  const hasKey = getConfigSync('license_key', '') !== '';

  const [entries, setEntries] = useState<CloudBackupEntry[]>([]);
  const [quota, setQuota] = useState<CloudBackupQuota | null>(null);
  const [listing, setListing] = useState(false);
  const [uploadOpen, setUploadOpen] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [label, setLabel] = useState('');
  const [pin, setPin] = useState('');
  const [restoringId, setRestoringId] = useState<string | number | null>(null);
  const [pinPrompt, setPinPrompt] = useState<((pin: string | null) => void) | null>(null);
  const [ask, question] = useQuestion();

  const reloadList = useCallback(async () => {
    setListing(true);
    const list = await listCloudBackups();
    setEntries(list.backups);
    setQuota(list.quota);
    setListing(false);
  }, []);

  useEffect(() => {
    if (hasKey) void reloadList();
  }, [reloadList, hasKey]);

  const doExport = async () => {
    setExporting(true);
    try {
      const info = await runExclusive(() => exportBackupFile((done, total) => setProgress(`${done}/${total}`)));
      if (info) {
        setLastBackup(info.date);
        addToast('success', `تم إنشاء نسخة احتياطية (${info.size})`);
      }
    } catch (e) {
      console.error('Backup export error:', e);
      addToast('error', 'فشل إنشاء النسخة الاحتياطية');
    } finally {
      setExporting(false);
      setProgress('');
    }
  };

  /** Restores the file chosen in the host's open dialog (the window), or given by the page's file chooser. */
  const doRestore = async (file: File | string) => {
    if ((await ask(restoreQuestion('⚠️ سيتم استبدال جميع البيانات الحالية بالبيانات من النسخة الاحتياطية. هل أنت متأكد؟'))) === null) return;
    setRestoring(true);
    const onProgress = (fraction: number) => setRestoreProgress(`${Math.floor(fraction * 100)}%`);
    try {
      const r = await runExclusive(() => (typeof file === 'string' ? restoreBackupPath(file, onProgress) : restoreBackupFile(file, onProgress)));
      addToast('success', `تم استعادة ${r.recordsRestored} سجل من ${r.tablesRestored} جدول`);
    } catch (e) {
      console.error('Backup restore error:', e);
      addToast('error', 'فشل استعادة النسخة الاحتياطية — تأكد من صحة الملف');
    } finally {
      setRestoring(false);
      setRestoreProgress('');
    }
  };

  // The window asks in its own open dialog, so the host reads the file where it is; without one
  // (a browser), the page's file chooser gives the file, which is sent to the host.
  const pickRestoreFile = async () => {
    let path: string | null;
    try {
      path = await chooseBackupFile();
    } catch {
      fileInput.current?.click();
      return;
    }
    if (path) void doRestore(path);
  };

  const doUpload = async () => {
    if (uploading) return;
    if (pin.length < MIN_PIN) {
      addToast('error', 'أدخل رمز PIN (4 أرقام على الأقل) لتشفير النسخة');
      return;
    }
    setUploading(true);
    try {
      const result = await runExclusive(() => uploadCloudBackup(pin, label.trim() || defaultLabel()));
      if (result.success) {
        addToast('success', '☁️ تم رفع النسخة الاحتياطية للسحابة بنجاح');
        setUploadOpen(false);
        setPin('');
        setLabel('');
        void reloadList();
      } else {
        addToast('error', result.error || 'فشل رفع النسخة للسحابة');
      }
    } finally {
      setUploading(false);
    }
  };

  const askPin = () => new Promise<string | null>((resolve) => setPinPrompt(() => resolve));

  const doRestoreCloud = async (entry: CloudBackupEntry) => {
    const entryPin = await askPin();
    setPinPrompt(null);
    if (!entryPin) return;
    if ((await ask(restoreQuestion('⚠️ سيتم استبدال جميع البيانات الحالية. هل أنت متأكد؟'))) === null) return;
    setRestoringId(entry.id);
    try {
      const result = await runExclusive(() => restoreCloudBackup(entry.id, entryPin));
      if (result.success) addToast('success', `تم استعادة ${result.recordsRestored ?? 0} سجل من السحابة`);
      else addToast('error', result.error || 'فشل الاستعادة — تأكد من رمز PIN');
    } finally {
      setRestoringId(null);
    }
  };

  const doDelete = async (entry: CloudBackupEntry) => {
    if (!window.confirm('هل تريد حذف هذه النسخة الاحتياطية؟ لا يمكن التراجع.')) return;
    if (await deleteCloudBackup(entry.id)) {
      addToast('success', 'تم حذف النسخة');
      void reloadList();
    } else {
      addToast('error', 'فشل حذف النسخة');
    }
  };

  return (
    <div data-testid="backup-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <h2>النسخ الاحتياطي</h2>

      <div className="card" data-testid="backup-status" style={{ padding: 'var(--space-4)', display: 'flex', gap: 'var(--space-3)', alignItems: 'center' }}>
        {lastBackup ? <ShieldCheck size={28} color="var(--color-success)" /> : <ShieldAlert size={28} color="var(--color-warning)" />}
        <div>
          <h3>{lastBackup ? 'النظام محمي' : 'لم يتم أخذ نسخة احتياطية'}</h3>
          <div style={{ color: 'var(--text-muted)' }}>
            {lastBackup ? `آخر نسخة: ${arDateTime(lastBackup)}` : 'يُنصح بأخذ نسخة احتياطية يومياً لحماية بياناتك'}
          </div>
        </div>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: `repeat(${hasKey ? 3 : 2}, 1fr)`, gap: 'var(--space-4)' }}>
        <ActionCard
          testId="backup-export"
          icon={<Download size={28} />}
          title="تصدير نسخة احتياطية"
          caption={exporting && progress ? `${progress}` : 'تحميل كل البيانات كملف JSON'}
          busy={exporting}
          busyText="جاري التصدير..."
          onClick={() => void doExport()}
        />
        <ActionCard
          testId="backup-restore"
          icon={<Upload size={28} />}
          title="استعادة من نسخة"
          caption={restoring && restoreProgress ? restoreProgress : 'استعادة بيانات من ملف JSON'}
          busy={restoring}
          busyText="جاري الاستعادة..."
          onClick={() => void pickRestoreFile()}
        />
        {hasKey && (
          <ActionCard
            testId="backup-cloud-upload"
            icon={<CloudUpload size={28} />}
            title="رفع للسحابة"
            caption="نسخة مشفّرة في الخادم"
            busy={uploading}
            busyText="جاري الرفع..."
            onClick={() => setUploadOpen(true)}
          />
        )}
      </div>
      <input
        ref={fileInput}
        type="file"
        accept=".json"
        data-testid="backup-file-input"
        style={{ display: 'none' }}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) void doRestore(file);
        }}
      />

      {hasKey && (
        <div className="card" data-testid="cloud-list">
          <div className="card-header">
            <h3>النسخ الاحتياطي السحابي</h3>
            {quota && (
              <span data-testid="cloud-quota" style={{ color: 'var(--text-muted)' }}>
                {`${quota.used}/${quota.max} نسخة • حد ${quotaFigure(quota.maxSizeMB)} MB • احتفاظ ${quotaFigure(quota.retentionDays)} يوم`}
              </span>
            )}
          </div>
          <div className="card-body">
            {listing ? (
              <div>
                <Spinner /> جاري التحميل...
              </div>
            ) : entries.length === 0 ? (
              <div style={{ textAlign: 'center', color: 'var(--text-muted)' }}>
                <div>لا توجد نسخ سحابية بعد</div>
                <div>اضغط "رفع للسحابة" لإنشاء أول نسخة مشفّرة</div>
              </div>
            ) : (
              entries.map((entry) => (
                <div
                  key={String(entry.id)}
                  data-testid="cloud-entry"
                  style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', padding: 'var(--space-2) 0', borderBottom: '1px solid var(--border-primary)' }}
                >
                  <div>
                    <div style={{ fontWeight: 600 }}>{entry.label || 'نسخة احتياطية'}</div>
                    <div style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>
                      {[
                        arDateTime(entry.created_at),
                        formatFileSize(Number(entry.file_size) || 0),
                        ...(entry.records_count === undefined || entry.records_count === null ? [] : [`${entry.records_count} سجل`]),
                      ].join(' • ')}
                      {' • '}
                      <Lock size={12} /> مشفّرة
                    </div>
                  </div>
                  <div style={{ display: 'flex', gap: 'var(--space-1)' }}>
                    <button
                      type="button"
                      className="btn btn-ghost btn-icon"
                      title="استعادة"
                      data-testid="cloud-restore"
                      disabled={restoringId !== null && restoringId === entry.id}
                      onClick={() => void doRestoreCloud(entry)}
                    >
                      {restoringId === entry.id ? <Spinner /> : <RotateCcw size={16} />}
                    </button>
                    <button type="button" className="btn btn-ghost btn-icon" title="حذف" data-testid="cloud-delete" onClick={() => void doDelete(entry)}>
                      <Trash2 size={16} />
                    </button>
                  </div>
                </div>
              ))
            )}
          </div>
        </div>
      )}

      <div className="card" style={{ padding: 'var(--space-4)' }}>
        <h3>
          <HardDrive size={16} /> نصائح
        </h3>
        <ul data-testid="backup-tips">
          {TIPS.map((tip) => (
            <li key={tip}>{tip}</li>
          ))}
        </ul>
      </div>

      {uploadOpen && (
        <DialogCard testId="cloud-upload-dialog" width={420} title="رفع نسخة احتياطية للسحابة" onClose={() => setUploadOpen(false)} stacked>
          <div style={{ color: 'var(--text-muted)' }}>النسخة ستُشفّر بـ AES-256-GCM قبل الرفع</div>
          <div className="form-group">
            <label className="form-label" htmlFor="cloud-label">
              تسمية النسخة (اختياري)
            </label>
            <input id="cloud-label" className="input" placeholder="مثال: قبل التحديث" value={label} onChange={(e) => setLabel(e.target.value)} />
          </div>
          <div className="form-group">
            <label className="form-label" htmlFor="cloud-pin">
              رمز PIN للتشفير *
            </label>
            <input
              id="cloud-pin"
              className="input"
              type="password"
              autoFocus
              maxLength={MAX_PIN}
              placeholder="أدخل رمز PIN (4 أرقام على الأقل)"
              value={pin}
              onChange={(e) => setPin(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void doUpload();
              }}
            />
            <div className="form-hint">⚠️ احفظ هذا الرمز — بدونه لا يمكن استعادة النسخة</div>
          </div>
          <DialogActions
            onCancel={() => setUploadOpen(false)}
            cancelText="إلغاء"
            confirm={{
              testId: 'cloud-upload-submit',
              disabled: uploading || pin.length < MIN_PIN,
              onClick: () => void doUpload(),
              label: uploading ? (
                <>
                  <Spinner /> جاري الرفع...
                </>
              ) : (
                'رفع مشفّر'
              ),
            }}
          />
        </DialogCard>
      )}

      {pinPrompt && <PinPrompt onDone={pinPrompt} />}
      {question}
    </div>
  );
}
