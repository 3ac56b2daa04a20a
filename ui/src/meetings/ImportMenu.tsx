// "Import" in the meetings list: choose a file or a folder, then the dialog
// that fits it. Failures before a dialog opens go to the list's error line.
import { useState } from 'react';
import { ChevronDown, FileUp, FolderUp, Upload } from 'lucide-react';
import { importPreview, pickImportFile, pickImportFolder, scanImportFolder } from '../bridge/commands.gen';
import { errorText } from '../bridge/invoke';
import type { FolderImportFile, ImportPreview } from '../bridge/records';
import { DropdownChoices, triggerTip, useDropdown } from './Dropdown';
import { ImportFolderDialog } from './ImportFolderDialog';
import { ImportPreviewDialog, type ImportTarget } from './ImportPreviewDialog';
import { ImportRecordingDialog } from './ImportRecordingDialog';
import { fileNameOf, isRecording } from './imports';

type Open =
  | { kind: 'document'; preview: ImportPreview; fileName: string }
  | { kind: 'recording'; path: string; fileName: string }
  | { kind: 'folder'; path: string; files: FolderImportFile[] };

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

  const importFile = async () => {
    onError(null);
    try {
      const path = await pickImportFile<string | null>();
      if (!path) return;
      const fileName = fileNameOf(path);
      if (isRecording(fileName)) { setOpen({ kind: 'recording', path, fileName }); return; }
      const preview = await importPreview<ImportPreview>({ path });
      setOpen({ kind: 'document', preview, fileName });
    } catch (e) {
      onError(errorText(e));
    }
  };
  const importFolder = async () => {
    onError(null);
    try {
      const path = await pickImportFolder<string | null>();
      if (!path) return;
      const files = await scanImportFolder<FolderImportFile[]>({ path });
      setOpen({ kind: 'folder', path, files: Array.isArray(files) ? files : [] });
    } catch (e) {
      onError(errorText(e));
    }
  };

  const close = () => setOpen(null);
  const opened = (fresh: boolean) => (id: string) => { setOpen(null); onOpenMeeting(id, fresh); };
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
      {open?.kind === 'folder' && (
        <ImportFolderDialog path={open.path} files={open.files} target={target} onFinished={onReload} onClose={close} />
      )}
    </div>
  );
}
