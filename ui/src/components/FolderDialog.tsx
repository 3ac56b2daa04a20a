// Create and rename dialogs of a folder: a blank name cannot be saved, and the
// backend's refusal shows under the field with the dialog left open.
import { useState } from 'react';
import { errorText } from '../bridge/invoke';
import { Dialog } from './Dialog';

export type FolderDialogState =
  | { kind: 'create'; parentId: string | null }
  | { kind: 'rename'; id: string; name: string };

export function FolderDialog({ dialog, onSave, onClose }: {
  dialog: FolderDialogState; onSave: (name: string) => Promise<void>; onClose: () => void;
}) {
  const [name, setName] = useState(dialog.kind === 'rename' ? dialog.name : '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const title = dialog.kind === 'rename' ? 'Rename project' : dialog.parentId ? 'New subfolder' : 'New project';
  const blank = name.trim() === '';
  const save = async () => {
    if (blank || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onSave(name.trim());
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Dialog title={title} onClose={onClose}>
      <form onSubmit={(e) => { e.preventDefault(); void save(); }}>
        <h2 className="mb-3 font-semibold">{title}</h2>
        <input className="field" placeholder="Project name" aria-label="Project name" value={name}
          aria-invalid={error ? true : undefined} aria-describedby={error ? 'folder-error' : undefined}
          onChange={(e) => setName(e.target.value)} />
        {error && <p id="folder-error" role="alert" className="mt-2 text-sm text-danger">{error}</p>}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="btn" onClick={onClose}>Cancel</button>
          <button type="submit" className="btn-primary" disabled={blank || busy}>{dialog.kind === 'rename' ? 'Rename' : 'Create'}</button>
        </div>
      </form>
    </Dialog>
  );
}
