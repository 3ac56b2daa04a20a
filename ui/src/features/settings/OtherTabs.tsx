// Tabs "Notifications", "Connections", "Storage", "About & updates" and "App icon".
import { useEffect, useRef, useState } from 'react';
import { Bell, Cloud, Download, FolderOpen, HardDrive, Info, Link, Monitor, Palette, PanelTop } from 'lucide-react';
import {
  deleteLocalModel, getCloseToTray, isRecording, listLocalModels, pickSaveFolder, setAppIcon, setCloseToTray,
} from '../../bridge/commands.gen';
import { onLlmComplete } from '../../bridge/events';
import { useHostEvent } from '../../bridge/use-host-event';
import { errorText } from '../../bridge/invoke';
import { fileTransfers } from '../../bridge/transfers';
import { formatDateTime } from '../../bridge/format';
import { services } from '../../bridge/config';
import { DEVICE_WORD, SECRET_STORE_WORD } from '../../bridge/platform';
import { host } from '../../host';
import { sessionState, watchSessionState } from '../account';
import { useWatched } from '../../components/use-watched';
import { LOCAL_MODELS } from '../../services/ai/models';
import {
  changeNotificationPrefs, followNotificationPrefs, loadNotificationPrefs, notificationPrefs, type NotificationPrefs,
} from '../../services/notification-prefs';
import { on } from '../../services/page-events';
import { KEYS, kv, settings } from '../../services/settings';
import { track } from '../../services/track';
import { recordUpdateCheck, updateErrorMessage, type UpdateOutcome } from '../../shell/updates';
import { AiReportCard } from './AiTab';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { formatBytes, plural } from './format';
import { Card, Check, ErrorLine, Note, Select, useSaved } from './pieces';
import { settingsSeams, type MsAccount } from '../../shell/settings-seams';

// --- notifications -------------------------------------------------------------------------

export const DETECTION_KINDS = [
  { id: 'Zoom', label: 'Zoom' }, { id: 'Microsoft Teams', label: 'Microsoft Teams' }, { id: 'Webex', label: 'Webex' },
  { id: 'Browser', label: 'Browser (Google Meet, etc.)' },
] as const;

export function NotificationsTab() {
  const saved = useSaved();
  const [p, setP] = useState<NotificationPrefs>(notificationPrefs());
  useEffect(() => {
    const off = followNotificationPrefs(setP);
    void loadNotificationPrefs().then(setP);
    return off;
  }, []);
  const change = (patch: Partial<NotificationPrefs>) => { changeNotificationPrefs(patch).then(saved, () => {}); };
  return (
    <Card icon={<Bell size={18} />} title="Notifications" description="Choose which desktop notifications Sonvel sends, and which activity appears in the notification bell.">
      <Check label="Notify me when a meeting is detected" checked={p.meetingDetection} onChange={(v) => change({ meetingDetection: v })}
        note="When a call starts and Sonvel isn't in front, you'll get a notification so you can capture it. Whether detection runs at all is set under Recording → “Detect Zoom / Meet / Teams calls”.">
        {p.meetingDetection && (
          <fieldset className="flex flex-col gap-1">
            <legend className="text-xs font-medium">Don't notify me for</legend>
            {DETECTION_KINDS.map((k) => (
              <label key={k.id} className="flex items-center gap-2">
                <input type="checkbox" checked={p.mutedDetectionKinds.includes(k.id)}
                  onChange={(e) => change({
                    mutedDetectionKinds: e.target.checked ? [...p.mutedDetectionKinds.filter((x) => x !== k.id), k.id] : p.mutedDetectionKinds.filter((x) => x !== k.id),
                  })} />
                {k.label}
              </label>
            ))}
          </fieldset>
        )}
      </Check>
      <Check label="Notify me when a downloaded model is ready" checked={p.modelReady} onChange={(v) => change({ modelReady: v })}
        note="A local AI model can take a while to download in the background — this tells you the moment it's ready to use." />
      <Check label="Show overdue tasks in the notification bell" checked={p.overdueTasks} onChange={(v) => change({ overdueTasks: v })}
        note="Overdue action items appear in the bell (and as its red badge). Turn off to hide them." />
      <Check label="Show team activity in the notification bell" checked={p.teamActivity} onChange={(v) => change({ teamActivity: v })}
        note="Shared-folder activity — task assignments, completions, new members — from your team." />
    </Card>
  );
}

// --- connections -----------------------------------------------------------------------------

const SYNC_CLASS_TEXT: Record<string, string> = {
  auth: 'You\'re signed out of Sonvel cloud — sign in again to resume syncing.',
  offline: 'Sonvel cloud unreachable — check your internet connection.',
  denied: `Sonvel cloud refused some meetings (no permission to write them) — they're safe on this ${DEVICE_WORD}.`,
};

function SyncCard() {
  const { session } = useWatched(sessionState, watchSessionState);
  const [outcome, setOutcome] = useState(() => settingsSeams().syncOutcome());
  const [syncing, setSyncing] = useState(false);
  useEffect(() => {
    return on('sonvel:sync-outcome-changed', () => setOutcome(settingsSeams().syncOutcome()));
  }, []);
  const date = (ms: number | undefined) => (typeof ms === 'number' ? formatDateTime(ms) : '');
  return (
    <Card icon={<Cloud size={18} />} title="Sonvel cloud"
      description={`Meetings you record are stored on this ${DEVICE_WORD} first, then pushed to your Sonvel account so they are backed up and shareable. If that push ever stops working, it shows here.`}>
      {!session ? <p>Not signed in — nothing is syncing. Meetings stay on this {DEVICE_WORD} only.</p>
        : !outcome ? <p>No sync has run yet in this session.</p>
          : outcome.ok ? (
            <>
              <p>Last sync {date(outcome.at)} — everything on this {DEVICE_WORD} is in your Sonvel account.</p>
              {(outcome.skipped ?? 0) > 0 && <Note>{outcome.skipped === 1 ? '1 meeting or folder belongs to another Sonvel account and wasn\'t uploaded.'
                : `${outcome.skipped} meetings or folders belong to other Sonvel accounts and weren't uploaded.`}</Note>}
            </>
          ) : (
            <>
              <p className="font-medium">Sync failing since {date(outcome.since ?? outcome.at)}</p>
              <p>{SYNC_CLASS_TEXT[outcome.errorClass ?? ''] ?? `Sonvel cloud isn't responding — your meetings are safe on this ${DEVICE_WORD} and will sync once it's back.`}</p>
              <Note>{[outcome.errorClass, outcome.code, outcome.error].filter(Boolean).join(' · ')} · last tried {date(outcome.at)}</Note>
            </>
          )}
      {session && (
        <button type="button" className="btn self-start" disabled={syncing}
          onClick={() => { setSyncing(true); settingsSeams().syncNow(session.user.id).catch(() => {}).finally(() => { setSyncing(false); setOutcome(settingsSeams().syncOutcome()); }); }}>
          {syncing ? 'Syncing…' : 'Sync now'}
        </button>
      )}
    </Card>
  );
}

const MS_FEATURES = [
  'Auto-titles native recordings from the matching calendar event', 'Attaches calendar attendees to each recorded meeting',
  'One-click speaker naming from the attendee list', 'Transcribes attendee names more accurately', 'Imports your Teams meeting transcripts',
];

function MicrosoftCard() {
  const saved = useSaved();
  const [account, setAccount] = useState<MsAccount | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [importOn, setImportOn] = useState(settings.msImportEnabled());
  const [days, setDays] = useState(settings.msImportDays());
  const [importing, setImporting] = useState(false);
  const [horizon, setHorizon] = useState(settings.comingUpDays());
  const read = () => { settingsSeams().msAccount().then(setAccount, () => setAccount(null)); };
  useEffect(read, []);
  const last = settingsSeams().msLastImport();
  return (
    <Card icon={<Monitor size={18} />} title="Microsoft account"
      description="Optional. One sign-in connects your Outlook calendar and Teams transcripts. Sonvel works identically without it — nothing runs until you connect.">
      <ul>{MS_FEATURES.map((f) => <li key={f}>· {f}</li>)}</ul>
      {!account ? (
        <>
          <button type="button" className="btn self-start" disabled={waiting}
            onClick={() => { setWaiting(true); setError(null); settingsSeams().msConnect().then(read, (e) => setError(errorText(e))).finally(() => setWaiting(false)); }}>
            {waiting ? 'Waiting for browser sign-in…' : 'Connect Microsoft account'}
          </button>
          <ErrorLine text={error} />
          <Note>Signs in through your browser. Sonvel only ever reads your calendar and Teams transcripts; the sign-in token stays in {SECRET_STORE_WORD} on this device.</Note>
        </>
      ) : (
        <>
          <div className="flex items-center gap-2">
            <span className="font-medium">{account.displayName}</span>
            <span className="text-muted-foreground">{account.mail ?? 'Connected'}</span>
            <span className="rounded bg-muted px-1.5 text-xs">Connected</span>
            <button type="button" className="btn" onClick={() => { settingsSeams().msDisconnect().finally(read); }}>Disconnect</button>
          </div>
          <Check label="Import Teams transcripts automatically" checked={importOn}
            onChange={(v) => { settings.setMsImportEnabled(v); setImportOn(v); saved(); }}
            note="Checks for new transcripts when Sonvel regains focus (at most every 30 minutes) and files them under “Imported from Microsoft Teams”." />
          <Select label="Backfill window" value={days}
            options={([7, 14, 30, 90] as const).map((n) => ({ value: n, label: `Last ${n} days` }))}
            onChange={(v) => { settings.setMsImportDays(v); setDays(v); saved(); }} />
          <button type="button" className="btn self-start" disabled={importing}
            onClick={() => { setImporting(true); settingsSeams().msImport(days).catch(() => {}).finally(() => setImporting(false)); }}>
            {importing ? 'Importing…' : 'Import now'}
          </button>
          {last && <Note>{last.ok
            ? (last.imported === 0 ? `Up to date — no new transcripts in ${plural(last.meetings, 'meeting', 'meetings')} checked (${formatDateTime(last.at)}).`
              : `Last imported ${plural(last.imported, 'transcript', 'transcripts')} at ${formatDateTime(last.at)}.`)
            : `Teams transcript import failed — ${formatDateTime(last.at)}${last.explanation ? `. ${last.explanation}` : ''}`}</Note>}
        </>
      )}
      <Select label="“Coming up” horizon" value={horizon}
        options={[{ value: 1, label: 'The next day' }, { value: 3, label: 'The next 3 days' }, { value: 7, label: 'The next 7 days' }, { value: 14, label: 'The next 14 days' }] as const}
        onChange={(v) => { settings.setComingUpDays(v); setHorizon(v); saved(); }} />
      <Note>How far ahead the upcoming-meetings rail above your Meetings list looks.</Note>
    </Card>
  );
}

function NotetakersCard() {
  const { session } = useWatched(sessionState, watchSessionState);
  const web = services().webAppUrl;
  return (
    <Card icon={<Link size={18} />} title="Other notetakers"
      description="Bring the meetings you already have in Otter, Fathom, Read AI, Granola or Fireflies. These connect in the Sonvel web app; new transcripts land in an “Imported from …” folder and appear here automatically.">
      {web && <button type="button" className="btn self-start" onClick={() => { void host().openUrl(`${web.replace(/\/$/, '')}/settings`).catch(() => {}); }}>Open web app connections</button>}
      <p>· Sign in to the web app with this same account, then connect a notetaker under Settings → Connections.</p>
      <p>{session ? '· Imported meetings sync into this app when it regains focus.' : '· Then sign in on this device (Settings → Account) — imported meetings sync in when the app regains focus.'}</p>
      {settingsSeams().msAvailable() && <p>· Microsoft Teams doesn’t need this: the Microsoft connection above imports Teams transcripts directly.</p>}
    </Card>
  );
}

export function ConnectionsTab() {
  return <><SyncCard />{settingsSeams().msAvailable() && <MicrosoftCard />}<NotetakersCard /></>;
}

// --- storage -----------------------------------------------------------------------------------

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

// --- about ----------------------------------------------------------------------------------------

type UpdateCheck = { kind: 'idle' } | { kind: 'checking' } | { kind: 'current' } | { kind: 'available'; version: string; notes: string }
  | { kind: 'downloading'; pct: number | null } | { kind: 'error'; message: string };

function lastFailure(): { at: number; error: string } | null {
  try {
    const v = JSON.parse(kv().getItem(KEYS.updateLastCheck) ?? 'null') as { status?: unknown; checkedAt?: unknown; error?: unknown } | null;
    if (v?.status === 'error' && typeof v.checkedAt === 'number') return { at: v.checkedAt, error: typeof v.error === 'string' ? v.error : '' };
  } catch { /* unreadable: nothing to say */ }
  return null;
}

const recordCheck = (status: UpdateOutcome, error: string | null) => recordUpdateCheck({ store: kv(), now: Date.now, track }, status, error);

export function AboutTab({ version }: { version: string }) {
  const [check, setCheck] = useState<UpdateCheck>({ kind: 'idle' });
  const failed = useRef(lastFailure());
  const run = async () => {
    setCheck({ kind: 'checking' });
    try {
      const info = await host().checkUpdate();
      recordCheck(info ? 'available' : 'current', null);
      setCheck(info ? { kind: 'available', version: info.version, notes: info.body ?? '' } : { kind: 'current' });
    } catch (e) {
      const message = updateErrorMessage(errorText(e));
      recordCheck('error', message);
      setCheck({ kind: 'error', message });
    }
  };
  const install = async () => {
    setCheck({ kind: 'downloading', pct: null });
    try {
      await host().downloadAndInstallUpdate();
      track('update_installed');
      await host().relaunch();
    } catch (e) {
      setCheck({ kind: 'error', message: updateErrorMessage(errorText(e)) });
    }
  };
  return (
    <>
      <Card icon={<Info size={18} />} title="About Sonvel"
        description="Your private, on-device meeting notetaker. Recording and transcription stay on this device; AI runs on-device, with your own key, or on the free cloud allowance you opt into.">
        <p>Version v{version || '…'}</p>
      </Card>
      <Card icon={<Download size={18} />} title="Software update"
        description="Sonvel checks for updates on its own and installs them the next time you open it. You can also check right now — no need to quit and reopen. Every update is signed and verified before it installs.">
        <div className="flex items-center gap-3">
          <span>Current version v{version || '…'}</span>
          {check.kind !== 'available' && check.kind !== 'downloading' && (
            <button type="button" className="btn" disabled={check.kind === 'checking'} onClick={() => void run()}>
              {check.kind === 'checking' ? 'Checking…' : 'Check for updates'}
            </button>
          )}
        </div>
        {check.kind === 'idle' && failed.current && <Note>Last automatic check failed ({formatDateTime(failed.current.at)}) — {failed.current.error}</Note>}
        {check.kind === 'current' && <p>You're on the latest version (v{version}).</p>}
        {check.kind === 'available' && (
          <>
            <p className="font-medium">Version {check.version} available</p>
            <p>{check.notes || 'Download the new version now — Sonvel will restart to finish updating.'}</p>
            <button type="button" className="btn-primary self-start" onClick={() => void install()}>Update and restart</button>
          </>
        )}
        {check.kind === 'downloading' && (
          <>
            <p>{check.pct === null ? 'Downloading…' : `Downloading ${check.pct}% — Sonvel will restart automatically.`}</p>
            <progress className="w-full" max={100} value={check.pct ?? undefined} />
          </>
        )}
        {check.kind === 'error' && <ErrorLine text={check.message} />}
      </Card>
      <AiReportCard />
    </>
  );
}

// --- app icon ---------------------------------------------------------------------------------------

export interface IconStatus { supported: boolean; active: string }

export const APP_ICONS = [
  { id: 'default', label: 'Classic', description: 'The signature Sonvel mark — gold waves on ink.', background: '#0d0d0d', bars: '#efd465' },
  { id: 'aqua', label: 'Ocean', description: 'The same mark, re-tuned to a cool teal.', background: '#0d0d0d', bars: '#65ddef' },
  { id: 'coral', label: 'Coral', description: 'Warm coral waves for a friendlier look.', background: '#0d0d0d', bars: '#ef7f65' },
  { id: 'violet', label: 'Violet', description: 'A bold violet take on the waveform.', background: '#0d0d0d', bars: '#ba65ef' },
] as const;

export function AppIconTab({ status, onChange }: { status: IconStatus; onChange: (s: IconStatus) => void }) {
  const saved = useSaved();
  const [error, setError] = useState<string | null>(null);
  return (
    <Card icon={<Palette size={18} />} title="App icon" description="Give the taskbar a fresh coat. Applies to Sonvel's icon while it's running.">
      <ul className="grid grid-cols-2 gap-3">
        {APP_ICONS.map((i) => (
          <li key={i.id} className="flex flex-col gap-2 rounded border border-border p-3">
            <div className="flex h-16 w-16 items-end justify-center gap-[3px] rounded-xl pb-4" style={{ background: i.background }} aria-hidden="true">
              {[14, 22, 30, 20, 11].map((h, n) => <span key={n} style={{ width: 3.5, height: h, borderRadius: 2, background: i.bars }} />)}
            </div>
            <span className="font-medium">{i.label}</span>
            <Note>{i.description}</Note>
            {status.active === i.id ? <span className="text-xs font-medium text-success"> Applied</span> : (
              <button type="button" className="btn self-start"
                onClick={() => { setAppIcon({ id: i.id }).then(() => { onChange({ ...status, active: i.id }); setError(null); saved(); }, (e) => setError(errorText(e))); }}>Apply</button>
            )}
          </li>
        ))}
      </ul>
      <ErrorLine text={error} />
      <Note>This changes the icon in your taskbar and window switcher while Sonvel is open. The icon in your application menu stays the classic mark.</Note>
    </Card>
  );
}

