// Confirmation of a destructive step: the action runs once, a failure shows
// its text and leaves the dialog open.
import { useState } from 'react';
import { AlertTriangle } from 'lucide-react';
import { errorText } from '../bridge/invoke';
import { Dialog } from './Dialog';

export function ConfirmDialog({ title, body, confirmLabel, onConfirm, onClose }: {
  title: string; body: string; confirmLabel: string; onConfirm: () => unknown | Promise<unknown>; onClose: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await onConfirm();
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Dialog title={title} onClose={onClose} role="alertdialog">
      <div className="flex gap-3">
        <AlertTriangle className="mt-0.5 shrink-0 text-danger" size={20} aria-hidden="true" />
        <div className="min-w-0">
          <h2 className="font-semibold">{title}</h2>
          <p className="mt-1 text-sm text-muted-foreground">{body}</p>
          {error && <p role="alert" className="mt-2 text-sm text-danger">{error}</p>}
        </div>
      </div>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="btn" onClick={onClose}>Cancel</button>
        <button type="button" className="btn-danger" disabled={busy} onClick={() => void confirm()}>{confirmLabel}</button>
      </div>
    </Dialog>
  );
}
