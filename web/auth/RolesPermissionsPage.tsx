// Roles screen: switch each of the 34 permissions on or off per role, reset to the defaults, save the whole map.
import { useEffect, useState, type ReactNode } from 'react';
import { Check, RotateCcw, Save, Shield, ShieldAlert, ShieldCheck, X } from 'lucide-react';
import { useToast } from '../core/toast';
import {
  copyDefaultRolePermissions,
  defaultRolePermissions,
  loadRolePermissions,
  permissionPages,
  saveRolePermissions,
  type PermissionSection,
  type Role,
  type RolePermissions,
} from './permissions';

interface RoleCard {
  role: Role;
  label: string;
  icon: ReactNode;
  colour: string;
  description: string;
}

const ROLE_CARDS: RoleCard[] = [
  { role: 'cashier', label: 'كاشير', icon: <Shield size={22} />, colour: 'var(--color-info)', description: 'موظف نقطة البيع — صلاحيات محدودة' },
  { role: 'manager', label: 'مدير', icon: <ShieldCheck size={22} />, colour: 'var(--accent-primary)', description: 'مدير الفرع — إدارة يومية' },
  { role: 'admin', label: 'مدير النظام', icon: <ShieldAlert size={22} />, colour: 'var(--color-warning)', description: 'صلاحيات كاملة — تحكم بكل شيء' },
];

const SECTIONS: { id: PermissionSection; label: string }[] = [
  { id: 'main', label: 'الأساسية' },
  { id: 'manage', label: 'الإدارة' },
  { id: 'system', label: 'النظام' },
];

/** Entries the administrator role must keep, so nobody can lock themselves out of this screen and the settings. */
const ADMIN_LOCKED = new Set(['roles', 'settings']);

function isLocked(role: Role, id: string): boolean {
  return role === 'admin' && ADMIN_LOCKED.has(id);
}

function cloneMap(map: RolePermissions): RolePermissions {
  return { cashier: { ...map.cashier }, manager: { ...map.manager }, admin: { ...map.admin } };
}

export function RolesPermissionsPage() {
  const { addToast } = useToast();
  const [permissions, setPermissions] = useState<RolePermissions>(() => cloneMap(defaultRolePermissions));
  const [role, setRole] = useState<Role>('cashier');
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let alive = true;
    void loadRolePermissions().then((loaded) => {
      if (alive) setPermissions(loaded);
    });
    return () => {
      alive = false;
    };
  }, []);

  const toggle = (id: string) => {
    if (isLocked(role, id)) return;
    setPermissions((p) => ({ ...p, [role]: { ...p[role], [id]: !p[role][id] } }));
    setDirty(true);
  };

  const setSection = (section: PermissionSection, on: boolean) => {
    setPermissions((p) => {
      const map = { ...p[role] };
      for (const entry of permissionPages) {
        if (entry.section === section && !isLocked(role, entry.id)) map[entry.id] = on;
      }
      return { ...p, [role]: map };
    });
    setDirty(true);
  };

  const reset = () => {
    setPermissions(copyDefaultRolePermissions());
    setDirty(true);
    addToast('info', 'تم إعادة الصلاحيات الافتراضية — اضغط حفظ للتأكيد');
  };

  const save = async () => {
    setSaving(true);
    try {
      await saveRolePermissions(permissions);
      setDirty(false);
      addToast('success', 'تم حفظ الصلاحيات بنجاح');
    } catch (e) {
      console.error('[Roles] saving failed', e);
      addToast('error', 'خطأ في حفظ الصلاحيات');
    } finally {
      setSaving(false);
    }
  };

  const current = ROLE_CARDS.find((c) => c.role === role)!;
  const roleMap = permissions[role];
  const enabledCount = Object.values(roleMap).filter(Boolean).length;

  return (
    <div className="roles-page">
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 'var(--space-4)', gap: 'var(--space-3)', flexWrap: 'wrap' }}>
        <div>
          <h1 style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', fontSize: 'var(--text-xl)', fontWeight: 700 }}>
            <ShieldCheck size={24} /> إدارة الصلاحيات
          </h1>
          <p style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>تحكم في الصفحات المتاحة لكل رتبة</p>
        </div>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <button type="button" className="btn btn-secondary roles-reset" onClick={reset}>
            <RotateCcw size={16} /> استعادة الافتراضي
          </button>
          <button type="button" className="btn btn-primary roles-save" disabled={!dirty || saving} onClick={() => void save()}>
            <Save size={16} /> حفظ التغييرات
          </button>
        </div>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 'var(--space-3)', marginBottom: 'var(--space-4)' }}>
        {ROLE_CARDS.map((c) => {
          const selected = c.role === role;
          return (
            <button
              key={c.role}
              type="button"
              className="role-card"
              data-role={c.role}
              aria-pressed={selected}
              onClick={() => setRole(c.role)}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 'var(--space-3)',
                padding: 'var(--space-4)',
                borderRadius: 'var(--radius-lg)',
                border: selected ? `2px solid ${c.colour}` : '2px solid var(--border-secondary)',
                background: selected ? `color-mix(in srgb, ${c.colour} 8%, transparent)` : 'var(--bg-card)',
                textAlign: 'start',
              }}
            >
              <span
                style={{
                  width: 44,
                  height: 44,
                  flexShrink: 0,
                  borderRadius: 'var(--radius-md)',
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  color: c.colour,
                  background: `color-mix(in srgb, ${c.colour} 15%, transparent)`,
                }}
              >
                {c.icon}
              </span>
              <span style={{ display: 'flex', flexDirection: 'column' }}>
                <span style={{ fontWeight: 700, color: 'var(--text-primary)' }}>{c.label}</span>
                <span style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>{c.description}</span>
              </span>
            </button>
          );
        })}
      </div>

      <div className="card roles-summary" style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', padding: 'var(--space-3) var(--space-4)', marginBottom: 'var(--space-4)', flexWrap: 'wrap' }}>
        <span>{`صلاحيات ${current.label}:`}</span>
        <span className="badge badge-success roles-count">{`${enabledCount}/34 صفحة مفعّلة`}</span>
        {dirty && (
          <span className="badge badge-warning" style={{ animation: 'pulse 1.5s infinite' }}>
            تغييرات غير محفوظة
          </span>
        )}
      </div>

      {SECTIONS.map((section) => {
        const entries = permissionPages.filter((p) => p.section === section.id);
        const onInSection = entries.filter((p) => Boolean(roleMap[p.id])).length;
        return (
          <div key={section.id} className="card roles-section" data-section={section.id} style={{ marginBottom: 'var(--space-4)', overflow: 'hidden' }}>
            <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', padding: 'var(--space-3) var(--space-4)', background: 'var(--bg-elevated)' }}>
              <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
                <span style={{ fontWeight: 700 }}>{section.label}</span>
                <span className="badge badge-info section-count">{`${onInSection}/${entries.length}`}</span>
              </div>
              <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
                <button type="button" className="btn btn-ghost btn-sm section-all-on" onClick={() => setSection(section.id, true)}>
                  تفعيل الكل
                </button>
                <button type="button" className="btn btn-ghost btn-sm section-all-off" style={{ color: 'var(--color-danger)' }} onClick={() => setSection(section.id, false)}>
                  تعطيل الكل
                </button>
              </div>
            </div>
            <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))', gap: 'var(--space-2)', padding: 'var(--space-3)' }}>
              {entries.map((entry) => (
                <PermissionSwitch
                  key={entry.id}
                  id={entry.id}
                  label={entry.label}
                  on={Boolean(roleMap[entry.id])}
                  locked={isLocked(role, entry.id)}
                  onToggle={() => toggle(entry.id)}
                />
              ))}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function PermissionSwitch(props: { id: string; label: string; on: boolean; locked: boolean; onToggle: () => void }) {
  const { id, label, on, locked, onToggle } = props;
  const [hover, setHover] = useState(false);
  return (
    <div
      className="permission-entry"
      data-permission={id}
      data-on={on ? '1' : '0'}
      role="switch"
      aria-checked={on}
      aria-disabled={locked}
      onClick={locked ? undefined : onToggle}
      onMouseEnter={() => !locked && setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 'var(--space-2)',
        padding: 'var(--space-2) var(--space-3)',
        borderRadius: 'var(--radius-md)',
        cursor: locked ? 'not-allowed' : 'pointer',
        opacity: locked ? 0.5 : 1,
        background: hover ? 'var(--bg-hover)' : on ? 'color-mix(in srgb, var(--color-success) 5%, transparent)' : 'transparent',
      }}
    >
      <span
        style={{
          position: 'relative',
          width: 36,
          height: 20,
          flexShrink: 0,
          borderRadius: 10,
          background: on ? 'var(--color-success)' : 'var(--bg-elevated)',
          transition: 'background var(--transition-fast)',
        }}
      >
        <span
          style={{
            position: 'absolute',
            top: 2,
            ...(on ? { right: 2 } : { left: 2 }),
            width: 16,
            height: 16,
            borderRadius: '50%',
            background: '#fff',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            color: on ? 'var(--color-success)' : 'var(--text-muted)',
          }}
        >
          {on ? <Check size={10} /> : <X size={10} />}
        </span>
      </span>
      <span style={{ color: on ? 'var(--text-primary)' : 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>{label}</span>
      {locked && <span style={{ color: 'var(--color-warning)' }}>🔒</span>}
    </div>
  );
}
