// The "Storage" tab: downloaded models, the tray, how folders list their
// meetings, and where recordings are saved.
import { useEffect, useState } from 'react';
import { Download, FolderOpen, HardDrive, PanelTop } from 'lucide-react';
import {
  deleteLocalModel, getCloseToTray, isRecording, listLocalModels, pickSaveFolder, setCloseToTray,
} from '../../bridge/commands.gen';
import { onLlmComplete } from '../../bridge/events';
import { useHostEvent } from '../../bridge/use-host-event';
import { errorText } from '../../bridge/invoke';
import { fileTransfers } from '../../bridge/transfers';
import { DEVICE_WORD } from '../../bridge/platform';
import { LOCAL_MODELS } from '../../services/ai/models';
import { settings } from '../../services/settings';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { formatBytes, plural } from './format';
import { Card, Check, ErrorLine, Note, useSaved } from './pieces';

interface LocalFile { file: string; path: string; size_bytes: number; kind: string; label: string; is_base_asr: boolean; in_use: boolean }

const KIND_BADGE: Record<string, string> = { llm: 'Local AI', asr: 'Transcription', diarization: 'Speakers' };
const DELETE_ERRORS: Record<string, string> = {
  recording_in_progress: 'Stop the current recording first — its transcription engine is using these models.',
  outside_model_dir: 'That file isn\'t in Sonvel\'s models folder, so nothing was deleted.',
  not_found: 'That model file is already gone — refreshing the list.',
};
const FALLBACK = 'Couldn\'t delete the model. Please try again.';

export function deleteErrorText(e: unknown): string {
  const o = (e && typeof e === 'object' ? e : {}) as { code?: unknown; message?: unknown };
  const message = typeof o.message === 'string' && o.message ? o.message : typeof e === 'string' && e ? e : '';
  if (typeof o.code === 'string' && DELETE_ERRORS[o.code]) return DELETE_ERRORS[o.code];
  return message || FALLBACK;
}

function ModelsCard() {
  const [list, setList] = useState<{ models: LocalFile[]; total_bytes: number; dir: string } | null>(null);
  const [recording, setRecording] = useState(false);
  const [deleting, setDeleting] = useState<LocalFile | null>(null);
  const [freed, setFreed] = useState<string | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const read = () => {
    setReadError(null);
    listLocalModels<unknown>().then((v) => {
      const o = (v ?? {}) as { models?: unknown; total_bytes?: unknown; dir?: unknown };
      setList({ models: Array.isArray(o.models) ? (o.models as LocalFile[]) : [], total_bytes: Number(o.total_bytes) || 0, dir: typeof o.dir === 'string' ? o.dir : '' });
    }, (e) => setReadError(errorText(e)));
  };
  useEffect(() => {
    read();
    const poll = () => { isRecording<unknown>().then((r) => setRecording(r === true), () => {}); };
    poll();
    const t = setInterval(poll, 4000);
    return () => clearInterval(t);
  }, []);
  useHostEvent(onLlmComplete, read);
  const nameOf = (m: LocalFile) => (m.kind === 'llm' ? LOCAL_MODELS.find((x) => x.file === m.file)?.label ?? m.label : m.label);
  const inUse = (m: LocalFile) => m.in_use || (recording && (m.kind === 'asr' || m.kind === 'diarization'));
  return (
    <Card icon={<Download size={18} />} title="Downloaded models"
      description={`On-device AI models live on this ${DEVICE_WORD} so Sonvel works offline and private. Remove any you're not using to reclaim disk space — Sonvel re-downloads a model automatically the next time it needs it, so nothing here is permanent.`}>
      {readError !== null ? <ErrorLine text={readError} onRetry={read} />
        : !list ? <Note>Checking downloaded models…</Note> : list.models.length === 0 ? <Note>No models downloaded yet. Sonvel downloads what it needs on first use.</Note> : (
        <>
          <p className="font-medium">{formatBytes(list.total_bytes)} on disk · {plural(list.models.length, 'model', 'models')}</p>
          <ul className="flex flex-col gap-2">
            {list.models.map((m) => (
              <li key={m.path} className="flex flex-wrap items-center gap-2">
                <span className="font-medium">{nameOf(m)}</span>
                <span className="rounded bg-muted px-1.5 text-xs">{KIND_BADGE[m.kind] ?? m.kind}</span>
                {m.is_base_asr && <span className="text-xs text-muted-foreground">needed for transcription</span>}
                <span className="text-xs">{formatBytes(m.size_bytes)}{inUse(m) ? (m.kind === 'llm' ? ' · in use (loaded)' : ' · in use (recording)') : ''}</span>
                <button type="button" className="btn ml-auto" disabled={inUse(m)}
                  title={inUse(m) ? (m.kind === 'llm' ? 'This model is loaded right now — it\'ll free up on its own, then you can delete it.' : 'Stop the current recording to delete this model.') : 'Delete this model to reclaim disk space'}
                  onClick={() => { setFreed(null); setDeleting(m); }}>Delete</button>
              </li>
            ))}
          </ul>
          <Note>Stored in {list.dir}</Note>
        </>
      )}
      {freed && <p role="status">{freed}</p>}
      {deleting && (
        <ConfirmDialog title={`Delete ${nameOf(deleting)}?`} confirmLabel="Delete model" onClose={() => setDeleting(null)}
          body={deleting.is_base_asr
            ? `This frees ${formatBytes(deleting.size_bytes)}. It's the transcription model — Sonvel re-downloads it automatically before your next recording, so you won't lose anything.`
            : `This frees ${formatBytes(deleting.size_bytes)}. ${deleting.kind === 'llm' ? 'Sonvel re-downloads this local AI model the next time you pick it — nothing is lost.' : 'Sonvel re-downloads it automatically the next time it\'s needed — nothing is lost.'}`}
          onConfirm={async () => {
            try {
              const r = await deleteLocalModel<{ freed_bytes?: unknown }>({ path: deleting.path });
              setFreed(`Freed ${formatBytes(Number(r?.freed_bytes) || 0)}.`);
            } catch (e) {
              throw deleteErrorText(e);
            } finally {
              read();
            }
          }} />
      )}
    </Card>
  );
}

/** The browser host has no folder dialog: the path is typed, and checked as a chosen one would be. */
function TypedSaveFolder({ saveFolder, onFolder }: { saveFolder: string; onFolder: (f: string) => void }) {
  const saved = useSaved();
  const [text, setText] = useState(saveFolder);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => { setText(saveFolder); }, [saveFolder]);
  const save = () => {
    const path = text.trim();
    setError(null);
    pickSaveFolder<unknown>({ path }).then(
      (f) => { if (typeof f === 'string') { onFolder(f); saved(); } },
      (e) => setError(errorText(e)));
  };
  return (
    <form className="flex flex-col gap-1" onSubmit={(e) => { e.preventDefault(); save(); }}>
      <label className="font-medium" htmlFor="save-folder">Save folder</label>
      <div className="flex gap-2">
        <input id="save-folder" className="field" value={text} aria-label="Save folder" spellCheck={false}
          placeholder="/home/you/Sonvel Meetings" onChange={(e) => setText(e.target.value)} />
        <button type="submit" className="btn" disabled={text.trim() === '' || text.trim() === saveFolder}>Use this folder</button>
      </div>
      <Note>The full path of a folder on the computer Sonvel runs on.</Note>
      <ErrorLine text={error} />
    </form>
  );
}

export function StorageTab({ saveFolder, onFolder }: { saveFolder: string; onFolder: (f: string) => void }) {
  const saved = useSaved();
  const [tray, setTray] = useState<boolean | null>(null);
  const [recursive, setRecursive] = useState(settings.folderRecursiveDefault());
  useEffect(() => { getCloseToTray<unknown>().then((v) => setTray(v !== false), () => {}); }, []);
  return (
    <>
      <Card icon={<PanelTop size={18} />} title="Tray"
        description="Sonvel can stay in the tray so it's always a click away — with your next meetings and a quick way to start recording.">
        <Check label="Keep Sonvel running in the tray when the window is closed" checked={tray ?? true} disabled={tray === null}
          onChange={(v) => { setTray(v); setCloseToTray({ enabled: v }).then(saved, () => {}); }}
          note="On by default. Closing the window hides it to the tray instead of quitting, so meeting auto-detect and recordings keep working. Use Quit in the tray icon (or Ctrl+Q) to exit completely." />
      </Card>
      <ModelsCard />
      <Card icon={<FolderOpen size={18} />} title="Folders" description="How the Meetings list behaves when you open a folder.">
        <Check label="When you open a folder, also show meetings from its subfolders" checked={recursive}
          onChange={(v) => { settings.setFolderRecursiveDefault(v); setRecursive(v); saved(); }}
          note="Off by default — a folder shows only its own meetings. You can still flip any one folder from its header (This folder / Include subfolders); that folder remembers your choice." />
      </Card>
      <Card icon={<HardDrive size={18} />} title="Storage"
        description="Every meeting is saved as clean Markdown (summary, transcript, notes) in this folder, organised by project and date. Export to DOCX from any meeting.">
        {fileTransfers() ? <TypedSaveFolder saveFolder={saveFolder} onFolder={onFolder} /> : (
          <label className="flex flex-col gap-1">
            <span className="font-medium">Save folder</span>
            <div className="flex gap-2">
              <input className="field" readOnly value={saveFolder} aria-label="Save folder" />
              <button type="button" className="btn" onClick={() => { pickSaveFolder<unknown>().then((f) => { if (typeof f === 'string' && f) { onFolder(f); saved(); } }, () => {}); }}>Choose…</button>
            </div>
          </label>
        )}
      </Card>
    </>
  );
}
