// Users screen: every user as a card, with adding, editing (name, PIN, role) and deleting.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Pencil, Plus, Save, Shield, ShieldCheck, Trash2, User, Users, X } from 'lucide-react';
import { getDb } from '../core/db';
import { getConfigSync } from '../core/config';
import { useToast } from '../core/toast';
import { hashPin, pinDigitsOnly, PIN_LENGTH } from './pin';
import { deleteUserRow, otherActiveUserWithPin, PIN_TAKEN_TEXT, updateUserRow } from './userPins';

interface UserRow {
  id: number;
  name: string;
  pin: string;
  role: string;
  is_active: number;
  created_at?: string;
}

interface UserForm {
  name: string;
  /** Digits typed in this opening of the form; never the stored value. */
  pin: string;
  role: string;
  is_active: number;
  editingId: number | null;
  /** The stored PIN of the edited user, kept out of the field and written back while the field is untouched. */
  storedPin: string;
  pinUntouched: boolean;
}

const NEW_USER: UserForm = { name: '', pin: '', role: 'cashier', is_active: 1, editingId: null, storedPin: '', pinUntouched: false };

const SAVE_FAILED_TEXT = 'خطأ في حفظ المستخدم';
/** Long enough to read: the owner has to act on it at every other till. */
const ADMIN_PIN_NOTE_DURATION = 10_000;
const DELETE_FAILED_TEXT = 'خطأ في حذف المستخدم';

function roleLook(role: string): { label: string; icon: ReactNode } {
  switch (role) {
    case 'admin':
      return { label: 'مدير النظام', icon: <ShieldCheck size={14} color="var(--color-warning)" /> };
    case 'manager':
      return { label: 'مدير', icon: <ShieldCheck size={14} color="var(--accent-primary)" /> };
    case 'cashier':
      return { label: 'كاشير', icon: <Shield size={14} color="var(--color-info)" /> };
    default:
      return { label: role, icon: null };
  }
}

/** The form may be saved: a name and either 4 typed digits or an untouched, non-empty stored PIN. */
function pinReady(form: UserForm): boolean {
  if (form.editingId !== null && form.pinUntouched) return form.storedPin !== '';
  return form.pin.length === PIN_LENGTH;
}

export function UsersPage() {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const [users, setUsers] = useState<UserRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState<UserForm>(NEW_USER);
  const [saving, setSaving] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);

  const loadUsers = useCallback(async () => {
    setLoading(true);
    try {
      const db = await getDb();
      setUsers(await db.select<UserRow>('SELECT * FROM users ORDER BY id'));
    } catch (e) {
      console.error('[Users] reading users failed', e);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadUsers();
  }, [loadUsers]);

  useEffect(() => {
    if (formOpen) nameRef.current?.focus();
  }, [formOpen]);

  const openNew = () => {
    setForm(NEW_USER);
    setFormOpen(true);
  };

  const openEdit = (u: UserRow) => {
    setForm({
      name: u.name,
      pin: '',
      role: u.role,
      is_active: u.is_active,
      editingId: u.id,
      storedPin: u.pin ?? '',
      pinUntouched: true,
    });
    setFormOpen(true);
  };

  const closeForm = () => {
    setFormOpen(false);
    setForm(NEW_USER);
  };

  const save = async () => {
    if (saving || !form.name.trim() || !pinReady(form)) return;
    setSaving(true);
    try {
      const keepStored = form.editingId !== null && form.pinUntouched;
      if (!keepStored) {
        const taken = await otherActiveUserWithPin(form.pin, form.editingId);
        if (taken) {
          addToast('error', PIN_TAKEN_TEXT);
          return;
        }
      }
      const pin = keepStored ? form.storedPin : await hashPin(form.pin);
      const db = await getDb();
      if (form.editingId !== null) {
        const saved = await updateUserRow(form.editingId, { name: form.name, pin, role: form.role, is_active: form.is_active });
        if (!saved.ok) {
          addToast('error', saved.error);
          return;
        }
      } else {
        await db.execute('INSERT INTO users (name, pin, role, is_active) VALUES ($1, $2, $3, $4)', [
          form.name,
          pin,
          form.role,
          form.is_active,
        ]);
      }
      // A till that syncs keeps its administrators to itself (a received PIN change cannot prove
      // its sender knew the old one), so the owner is told to change it on each till.
      const wasAdmin = users.some((u) => u.id === form.editingId && u.role === 'admin');
      if (form.editingId !== null && !keepStored && (wasAdmin || form.role === 'admin') && getConfigSync('sync_mode', 'standalone') !== 'standalone')
        addToast('warning', t('users.adminPinThisTill', { name: form.name }), ADMIN_PIN_NOTE_DURATION);
      closeForm();
      await loadUsers();
    } catch (e) {
      console.error('[Users] saving failed', e);
      addToast('error', SAVE_FAILED_TEXT);
    } finally {
      setSaving(false);
    }
  };

  const remove = async (u: UserRow) => {
    if (!window.confirm(`${t('common.confirm')}?`)) return;
    try {
      const removed = await deleteUserRow(u.id);
      if (!removed.ok) addToast('error', removed.error);
      await loadUsers();
    } catch (e) {
      console.error('[Users] deleting failed', e);
      addToast('error', DELETE_FAILED_TEXT);
    }
  };

  const canSave = form.name !== '' && pinReady(form) && !saving;

  return (
    <div className="users-page">
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 'var(--space-4)' }}>
        <h1 style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', fontSize: 'var(--text-xl)', fontWeight: 700 }}>
          <Users size={24} />
          {t('nav.users')}
        </h1>
        <button type="button" className="btn btn-primary" onClick={openNew}>
          <Plus size={16} /> إضافة مستخدم
        </button>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(240px, 300px))', gap: 'var(--space-4)' }}>
        {/* Placeholders only before the first read: a reload keeps the cards shown. */}
        {loading && users.length === 0
          ? Array.from({ length: 3 }, (_, i) => (
              <div key={i} className="card" style={{ padding: 'var(--space-5)', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 'var(--space-3)' }}>
                <div className="skeleton" style={{ width: 64, height: 64, borderRadius: '50%' }} />
                <div className="skeleton" style={{ width: '60%', height: 16 }} />
                <div className="skeleton" style={{ width: '40%', height: 14 }} />
              </div>
            ))
          : users.map((u) => {
              const look = roleLook(u.role);
              const admin = u.role === 'admin';
              return (
                <div
                  key={u.id}
                  className="card user-card"
                  data-user-id={u.id}
                  style={{ padding: 'var(--space-5)', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 'var(--space-2)', textAlign: 'center' }}
                >
                  <div
                    style={{
                      width: 64,
                      height: 64,
                      borderRadius: '50%',
                      display: 'flex',
                      alignItems: 'center',
                      justifyContent: 'center',
                      color: admin ? 'var(--color-warning)' : 'var(--accent-primary)',
                      background: admin ? 'var(--color-warning-light)' : 'var(--accent-primary-light)',
                    }}
                  >
                    <User size={30} />
                  </div>
                  <div className="user-name" style={{ fontWeight: 700, fontSize: 'var(--text-md)' }}>{u.name}</div>
                  <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-1)', color: 'var(--text-secondary)', fontSize: 'var(--text-sm)' }}>
                    {look.icon}
                    <span className="user-role">{look.label}</span>
                  </div>
                  <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
                    <span className={`badge ${u.is_active ? 'badge-success' : 'badge-danger'}`}>
                      {u.is_active ? t('common.active') : t('common.inactive')}
                    </span>
                    <span style={{ fontFamily: 'monospace', color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>PIN: ****</span>
                  </div>
                  <div style={{ display: 'flex', gap: 'var(--space-2)', marginTop: 'var(--space-2)' }}>
                    <button type="button" className="btn btn-secondary btn-sm" onClick={() => openEdit(u)}>
                      <Pencil size={14} /> تعديل
                    </button>
                    {u.id !== 1 && (
                      <button type="button" className="btn btn-ghost btn-sm user-delete" aria-label={t('common.delete')} onClick={() => void remove(u)}>
                        <Trash2 size={14} color="var(--color-danger)" />
                      </button>
                    )}
                  </div>
                </div>
              );
            })}
      </div>

      {formOpen && (
        <div
          onClick={(e) => {
            if (e.target === e.currentTarget) closeForm();
          }}
          style={{ position: 'fixed', inset: 0, background: 'var(--bg-overlay)', display: 'flex', alignItems: 'center', justifyContent: 'center', zIndex: 'var(--z-modal, 1000)' }}
        >
          <div className="card user-form" style={{ width: 400, maxWidth: '95vw', padding: 'var(--space-6)' }}>
            <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 'var(--space-4)' }}>
              <h2 style={{ fontSize: 'var(--text-lg)', fontWeight: 700 }}>{form.editingId !== null ? 'تعديل مستخدم' : 'إضافة مستخدم'}</h2>
              <button type="button" className="btn btn-ghost btn-icon" aria-label={t('common.close')} onClick={closeForm}>
                <X size={18} />
              </button>
            </div>
            <div className="form-group">
              <label className="form-label" htmlFor="user-name">{`${t('common.name')} *`}</label>
              <input
                id="user-name"
                ref={nameRef}
                value={form.name}
                onChange={(e) => setForm({ ...form, name: e.target.value })}
              />
            </div>
            <div className="form-group">
              <label className="form-label" htmlFor="user-pin">PIN (4 أرقام) *</label>
              <input
                id="user-pin"
                type="password"
                inputMode="numeric"
                autoComplete="new-password"
                dir="ltr"
                value={form.pin}
                placeholder={form.pinUntouched && form.storedPin !== '' ? '••••' : ''}
                onChange={(e) => setForm({ ...form, pin: pinDigitsOnly(e.target.value), pinUntouched: false })}
                style={{ textAlign: 'center', letterSpacing: '0.5em', fontSize: 'var(--text-xl)' }}
              />
            </div>
            <div className="form-group">
              <label className="form-label" htmlFor="user-role">الصلاحية</label>
              <select id="user-role" value={form.role} onChange={(e) => setForm({ ...form, role: e.target.value })}>
                <option value="cashier">كاشير</option>
                <option value="manager">مدير</option>
                <option value="admin">مدير النظام</option>
              </select>
            </div>
            <div style={{ display: 'flex', gap: 'var(--space-3)', marginTop: 'var(--space-4)' }}>
              <button type="button" className="btn btn-secondary" style={{ flex: 1 }} onClick={closeForm}>
                {t('common.cancel')}
              </button>
              <button type="button" className="btn btn-primary user-save" style={{ flex: 1 }} disabled={!canSave} onClick={() => void save()}>
                <Save size={16} /> {t('common.save')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
