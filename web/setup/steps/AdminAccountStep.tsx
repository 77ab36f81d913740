// Step 5: the administrator's name and PIN. The fields belong to the step: they start again
// as "Admin" and empty whenever it opens, so the PIN is always entered anew.
import { useState } from 'react';
import { Lock } from 'lucide-react';
import { useSetupStore } from '../useSetupStore';
import { StepActions } from './StepActions';
import { isPinDigits } from '../../auth';
import { PinInput } from '../PinInput';

export const PIN_MISMATCH_TEXT = 'رمز PIN غير متطابق';

export function AdminAccountStep() {
  const setAdminName = useSetupStore((s) => s.setAdminName);
  const setAdminPin = useSetupStore((s) => s.setAdminPin);
  const prevStep = useSetupStore((s) => s.prevStep);
  const nextStep = useSetupStore((s) => s.nextStep);
  const [name, setName] = useState('Admin');
  const [pin, setPin] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState('');

  const canGoOn = name.trim() !== '' && isPinDigits(pin) && isPinDigits(confirm);

  const goOn = () => {
    if (!canGoOn) return;
    if (pin !== confirm) {
      setError(PIN_MISMATCH_TEXT);
      return;
    }
    setAdminName(name);
    setAdminPin(pin);
    nextStep();
  };

  return (
    <div data-step="admin">
      <h1 className="setup-title">إعداد حساب المسؤول</h1>
      <p className="setup-subtitle">أنشئ حساب المسؤول الرئيسي لإدارة النظام</p>
      <div className="form-group">
        <label className="form-label" htmlFor="setup-admin-name">
          اسم المسؤول *
        </label>
        <input
          id="setup-admin-name"
          autoFocus
          value={name}
          placeholder="مثال: أحمد"
          onChange={(e) => setName(e.target.value)}
        />
      </div>
      <div className="form-group">
        <label className="form-label" htmlFor="setup-admin-pin" style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-1)' }}>
          <Lock size={14} aria-hidden />
          رمز الدخول PIN (4 أرقام) *
        </label>
        <PinInput
          id="setup-admin-pin"
          value={pin}
          onChange={(digits) => {
            setPin(digits);
            setError('');
          }}
        />
      </div>
      <div className="form-group">
        <label className="form-label" htmlFor="setup-admin-pin-confirm">
          تأكيد رمز PIN *
        </label>
        <PinInput
          id="setup-admin-pin-confirm"
          value={confirm}
          onChange={(digits) => {
            setConfirm(digits);
            setError('');
          }}
        />
        {error && (
          <span role="alert" data-testid="pin-error" style={{ color: 'var(--color-danger)', fontSize: 'var(--text-sm)' }}>
            {error}
          </span>
        )}
      </div>
      <div
        className="form-hint"
        style={{
          background: 'var(--accent-primary-light)',
          borderRadius: 'var(--radius-md)',
          padding: 'var(--space-3)',
          lineHeight: 1.7,
        }}
      >
        💡 رمز PIN هو كلمة السر المكونة من 4 أرقام لتسجيل الدخول السريع عند فتح النظام. يمكنك لاحقاً إضافة مستخدمين آخرين (كاشير / مدير) من صفحة المستخدمين.
      </div>
      <StepActions onBack={prevStep} onNext={goOn} nextDisabled={!canGoOn} />
    </div>
  );
}
