// The save button under each tab's fields; every one of them is disabled while a save runs.
import { Save } from 'lucide-react';

interface SaveButtonProps {
  text: string;
  saving: boolean;
  onSave: () => void;
  testId?: string;
}

export function SaveButton({ text, saving, onSave, testId }: SaveButtonProps) {
  return (
    <button
      type="button"
      className="btn btn-primary"
      style={{ marginTop: 'var(--space-4)' }}
      disabled={saving}
      onClick={onSave}
      data-testid={testId}
    >
      <Save size={16} />
      {text}
    </button>
  );
}
