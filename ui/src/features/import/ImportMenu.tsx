// "Import" in the meetings list: choose a file or a folder, then the dialog
// that fits it. Failures before a dialog opens go to the list's error line.
// In the browser host the browser's own chooser picks, and the chosen files
// are sent to the host (progress in the dialog) before the same commands
// read them; they are removed again when the dialog closes.
import { useEffect, useRef, useState } from 'react';
import { ChevronDown, FileUp, FolderUp, Upload } from 'lucide-react';
import { importPreview, pickImportFile, pickImportFolder, scanImportFolder } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import { fileTransfers, type FileTransfers } from '../../bridge/transfers';
import type { FolderImportFile, ImportPreview } from '../../bridge/records';
import { DropdownChoices, triggerTip, useDropdown } from '../../components/Dropdown';
import { ImportFolderDialog } from './ImportFolderDialog';
import { ImportPreviewDialog, type ImportTarget } from './ImportPreviewDialog';
import { ImportRecordingDialog, ProgressBar } from './ImportRecordingDialog';
import { Dialog } from '../../components/Dialog';
import { IMPORT_EXTENSIONS, fileNameOf, folderUploadPlan, isRecording, sizeText } from './imports';

type Open =
  | { kind: 'document'; preview: ImportPreview; fileName: string }
  | { kind: 'recording'; path: string; fileName: string }
  | { kind: 'folder'; path: string; files: FolderImportFile[] }
  | { kind: 'uploading'; heading: string; sent: number; total: number; error: string | null };

/** The dialog while chosen files travel to the host: the same heading as the dialog that follows. */
function UploadDialog({ open, onCancel }: { open: Extract<Open, { kind: 'uploading' }>; onCancel: () => void }) {
  const percent = open.total > 0 ? Math.min(100, Math.round((open.sent / open.total) * 100)) : null;
  return (
    <Dialog title={open.heading} onClose={() => { if (open.error) onCancel(); }} width={560}>
      <h2 className="mb-2 break-words font-semibold">{open.heading}</h2>
      {open.error
        ? <p role="alert" className="text-sm text-danger">{open.error}</p>
        : (
          <>
            <p className="mb-2 text-sm text-muted-foreground" role="status">
              {`Sending to Sonvel… ${sizeText(open.sent)} of ${sizeText(open.total)}`}
            </p>
            <ProgressBar percent={percent} />
          </>
        )}
      <div className="mt-4 flex justify-end">
        <button type="button" className="btn" onClick={onCancel}>{open.error ? 'Close' : 'Cancel'}</button>
      </div>
    </Dialog>
  );
}

const CHOICES = [
  { label: 'Import file…', hint: 'Transcript, notes or a recording (DOCX, PDF, TXT, MD, VTT, audio/video)', icon: FileUp, run: 'file' },
  { label: 'Import folder…', hint: 'Bulk-import a whole folder in one pass', icon: FolderUp, run: 'folder' },
] as const;

export function ImportMenu({ target, onError, onOpenMeeting, onReload }: {
  target: ImportTarget;
  /** The list's error line: a text, or null to clear it. */
  onError: (text: string | null) => void;
  onOpenMeeting: (id: string, fresh: boolean) => void;
  onReload: () => void;
}) {
  const { open: menu, setOpen: setMenu, box } = useDropdown();
  const [open, setOpen] = useState<Open | null>(null);

  // The upload batch of the open dialog, removed when it closes.
  const batch = useRef<string | null>(null);
  const cancelled = useRef(false);
  const discard = () => {
    const b = batch.current;
    batch.current = null;
    if (b) void fileTransfers()?.discard(b);
  };
  useEffect(() => () => discard(), []);
  const uploading = (heading: string, total: number) => setOpen({ kind: 'uploading', heading, sent: 0, total, error: null });
  const progress = (sent: number, total: number) =>
    setOpen((o) => (o?.kind === 'uploading' ? { ...o, sent, total } : o));
  const failed = (e: unknown) => setOpen((o) => (o?.kind === 'uploading' ? { ...o, error: errorText(e) } : o));

  const openFile = async (path: string) => {
    const fileName = fileNameOf(path);
    if (isRecording(fileName)) { setOpen({ kind: 'recording', path, fileName }); return; }
    const preview = await importPreview<ImportPreview>({ path });
    setOpen({ kind: 'document', preview, fileName });
  };

  const uploadFile = async (t: FileTransfers) => {
    const file = await t.chooseFile(IMPORT_EXTENSIONS);
    if (!file) return;
    cancelled.current = false;
    uploading(isRecording(file.name) ? `Import recording “${file.name}”` : `Import “${file.name}”`, file.size);
    try {
      const sent = await t.upload(file, file.name, null, progress);
      batch.current = sent.batch;
      if (cancelled.current) { discard(); return; }
      await openFile(sent.path);
    } catch (e) {
      failed(e);
    }
  };
  const uploadFolder = async (t: FileTransfers) => {
    const chosen = await t.chooseFolder();
    if (!chosen) return;
    const plan = folderUploadPlan(chosen);
    const total = plan.take.reduce((n, f) => n + f.file.size, 0);
    cancelled.current = false;
    uploading(`Import folder “${plan.root || 'folder'}”`, total);
    try {
      let done = 0;
      let folder: string | null = null;
      for (const { file, name } of plan.take) {
        if (cancelled.current) break;
        const sent = await t.upload(file, name, batch.current, (n) => progress(done + n, total));
        batch.current = sent.batch;
        folder = sent.path.slice(0, sent.path.length - name.length) + plan.root;
        done += file.size;
      }
      if (cancelled.current) { discard(); return; }
      const files = folder ? await scanImportFolder<FolderImportFile[]>({ path: folder }) : [];
      setOpen({ kind: 'folder', path: folder ?? plan.root, files: Array.isArray(files) ? files : [] });
    } catch (e) {
      failed(e);
    }
  };

  const importFile = async () => {
    onError(null);
    const t = fileTransfers();
    if (t) { await uploadFile(t); return; }
    try {
      const path = await pickImportFile<string | null>();
      if (!path) return;
      await openFile(path);
    } catch (e) {
      onError(errorText(e));
    }
  };
  const importFolder = async () => {
    onError(null);
    const t = fileTransfers();
    if (t) { await uploadFolder(t); return; }
    try {
      const path = await pickImportFolder<string | null>();
      if (!path) return;
      const files = await scanImportFolder<FolderImportFile[]>({ path });
      setOpen({ kind: 'folder', path, files: Array.isArray(files) ? files : [] });
    } catch (e) {
      onError(errorText(e));
    }
  };

  const close = () => { discard(); setOpen(null); };
  const opened = (fresh: boolean) => (id: string) => { discard(); setOpen(null); onOpenMeeting(id, fresh); };
  return (
    <div ref={box} className="relative">
      <button type="button" className="btn" data-tour-id="import-meeting" title={triggerTip(menu, 'Import an external transcript, notes or recording')}
        aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
        <Upload size={15} aria-hidden="true" /> Import <ChevronDown size={14} aria-hidden="true" />
      </button>
      {menu && (
        <DropdownChoices label="Import" width="w-80"
          choices={CHOICES.map((c) => ({ ...c, onClick: () => { setMenu(false); void (c.run === 'file' ? importFile() : importFolder()); } }))} />
      )}
      {open?.kind === 'document' && (
        <ImportPreviewDialog preview={open.preview} fileName={open.fileName} target={target} onImported={opened(false)} onClose={close} />
      )}
      {open?.kind === 'recording' && (
        <ImportRecordingDialog path={open.path} fileName={open.fileName} target={target} onImported={opened(true)} onClose={close} />
      )}
      {open?.kind === 'uploading' && (
        <UploadDialog open={open} onCancel={() => { cancelled.current = true; close(); }} />
      )}
      {open?.kind === 'folder' && (
        <ImportFolderDialog path={open.path} files={open.files} target={target} onFinished={onReload} onClose={close} />
      )}
    </div>
  );
}
