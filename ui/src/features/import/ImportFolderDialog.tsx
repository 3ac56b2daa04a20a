// A whole folder imported in one pass: the files found, which of them to
// import, and each file's outcome as the run goes through them in order.
import { useRef, useState } from 'react';
import { Check, FileAudio, FileText, Loader2, X } from 'lucide-react';
import { cancelAudioImport, importAudioFile, importPreview, saveImportedMeeting } from '../../bridge/commands.gen';
import type { FolderImportFile, ImportPreview } from '../../bridge/records';
import { countBucket } from '../analytics';
import { Dialog } from '../../components/Dialog';
import { settings } from '../../services/settings';
import { track, trackOnce } from '../../services/track';
import { ImportNotice, type ImportTarget } from './ImportPreviewDialog';
import {
  type FileState, FolderImportRun, type FolderOutcome, type ImportProgress, type ImportStatus, fileNameOf,
  importFilesLabel, importPercent, initiallyTicked, outcomeText, selectionText, sizeText, statusText,
} from './imports';
import { useImportEvents } from './use-import-events';

function StateMark({ s, detail }: { s: FileState | undefined; detail: string }) {
  switch (s?.state) {
    case 'running': return <span className="flex items-center gap-1 text-xs"><Loader2 size={14} className="animate-spin" aria-label="Importing" />{detail}</span>;
    case 'done': return <Check size={14} className="text-primary" aria-label="Imported" />;
    case 'failed': return <X size={14} className="text-danger" aria-label="Failed" />;
    case 'skipped': return <span className="text-xs text-muted-foreground">skipped</span>;
    default: return null;
  }
}

export function ImportFolderDialog({ path, files, target, onFinished, onClose }: {
  path: string; files: FolderImportFile[]; target: ImportTarget;
  /** After a run that imported at least one file: the list reads again. */
  onFinished: () => void; onClose: () => void;
}) {
  const [ticked, setTicked] = useState(() => initiallyTicked(files));
  const [states, setStates] = useState<Map<string, FileState>>(new Map());
  const [phase, setPhase] = useState<'choosing' | 'running' | 'finished'>('choosing');
  const [outcome, setOutcome] = useState<FolderOutcome | null>(null);
  const [status, setStatus] = useState<ImportStatus | null>(null);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const events = useImportEvents({ status: setStatus, progress: setProgress });
  const run = useRef<FolderImportRun | null>(null);

  const toggle = (p: string, on: boolean) => setTicked((t) => {
    const next = new Set(t);
    if (on) next.add(p); else next.delete(p);
    return next;
  });
  const setState = (p: string, s: FileState) => {
    if (s.state === 'running') { setStatus(null); setProgress(null); }
    setStates((m) => new Map(m).set(p, s));
  };

  const start = async () => {
    setPhase('running');
    const steps = {
      importRecording: (f: FolderImportFile) => importAudioFile({
        path: f.path, title: null, projectId: target.folderId, engine: settings.asrEngine(), voiceprints: settings.voiceprints(),
      }),
      importDocument: async (f: FolderImportFile) => {
        const preview = await importPreview<ImportPreview>({ path: f.path });
        return saveImportedMeeting({
          title: preview.title, projectId: target.folderId, preview: preview as unknown as Record<string, unknown>, originalFilename: f.filename,
        });
      },
      cancelRecording: () => cancelAudioImport(),
    };
    run.current = new FolderImportRun(steps, setState);
    await events.attach();
    const done = await run.current.run(files, ticked);
    events.detach();
    setOutcome(done);
    setPhase('finished');
    track('meeting_imported', { connector: 'bulk_folder', count: countBucket(done.imported) });
    if (done.imported > 0) {
      trackOnce('first_meeting_captured', { source: 'import' });
      onFinished();
    }
  };

  const close = () => {
    if (phase === 'running') run.current?.stop();
    else onClose();
  };
  // Escape and a click beside the dialog close it only when nothing runs.
  const dismiss = () => { if (phase !== 'running') onClose(); };

  const selected = files.filter((f) => ticked.has(f.path)).length;
  const heading = `Import folder “${fileNameOf(path.replace(/[/\\]+$/, ''))}”`;
  const runningDetail = () => {
    const pct = importPercent(progress);
    return pct !== null ? `${pct}%` : statusText(status);
  };
  return (
    <Dialog title={heading} onClose={dismiss} width={640}>
      <h2 className="mb-2 break-words font-semibold">{heading}</h2>
      <p className="text-sm text-muted-foreground">
        {files.length === 0
          ? 'No importable files found — supported: audio/video recordings, DOCX, PDF, TXT, MD, VTT.'
          : `Recordings are transcribed on-device one at a time; documents are parsed and saved. Everything lands in ${target.folderName}.`}
      </p>
      {files.length > 0 && (
        <ul aria-label="Files" className="mt-3 max-h-72 overflow-auto rounded-[var(--radius)] border border-border">
          {files.map((f) => {
            const s = states.get(f.path);
            const Icon = f.kind === 'audio' ? FileAudio : FileText;
            return (
              <li key={f.path} className="flex items-center gap-2 border-b border-border px-2 py-1.5 last:border-b-0" data-file={f.filename}>
                <input type="checkbox" aria-label={f.filename} checked={ticked.has(f.path)} disabled={phase !== 'choosing'}
                  onChange={(e) => toggle(f.path, e.target.checked)} />
                <Icon size={15} className="shrink-0 text-muted-foreground" aria-label={f.kind === 'audio' ? 'Recording' : 'Document'} />
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm">{f.filename}</span>
                  <span className="block text-xs text-muted-foreground">
                    {sizeText(f.size_bytes)}{f.already_imported ? ' · imported before' : ''}{s?.state === 'failed' ? ` · ${s.error}` : ''}
                  </span>
                </span>
                <StateMark s={s} detail={s?.state === 'running' ? runningDetail() : ''} />
              </li>
            );
          })}
        </ul>
      )}
      <ImportNotice text="Imported content is marked as externally sourced. Make sure you have the right to keep these conversations — their participants may not know they were recorded." />
      <div className="mt-4 flex items-center gap-2">
        <span className="flex-1 text-sm" role="status">
          {phase === 'finished' && outcome ? outcomeText(outcome) : selectionText(selected, files.length)}
        </span>
        <button type="button" className="btn" onClick={close}>
          {phase === 'running' ? 'Stop after current file' : phase === 'finished' ? 'Close' : 'Cancel'}
        </button>
        {phase !== 'finished' && (
          <button type="button" className="btn-primary" disabled={phase === 'running' || selected === 0} onClick={() => void start()}>
            {phase === 'running' ? 'Importing…' : importFilesLabel(selected)}
          </button>
        )}
      </div>
    </Dialog>
  );
}
