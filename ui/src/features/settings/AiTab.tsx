// Tab "AI models": own cloud key and where AI runs, local model downloads, the
// on-device model, the speed test, what runs after a recording, workspace context.
import { useEffect, useRef, useState } from 'react';
import { Bot, Cpu, Gauge, HardDrive, Sparkles, BookText, Flag, FolderTree } from 'lucide-react';
import {
  appleLlmStatus, deleteLocalLlm, getWorkspaceCard, localLlmStatus, modelDownloadStatus, setWorkspaceCard, startModelDownload,
  summarize, unloadLocalLlm,
} from '../../bridge/commands.gen';
import { onLlmComplete, onLlmProgress } from '../../bridge/events';
import { useHostEvent } from '../../bridge/use-host-event';
import { errorText } from '../../bridge/invoke';
import { buildOffers } from '../../bridge/config';
import { host } from '../../host';
import { CLOUD_MODELS, LOCAL_MODELS, localModelId, localModelSource, type LocalModel } from '../../services/ai/models';
import { defaultModel } from '../../services/ai/model-choice';
import { loadCloudKey, ownCloudKey, readCloudKey, saveCloudKey } from '../../services/ai/cloud-key';
import { generateStream } from '../../services/ai/generation';
import { route } from '../../services/ai/routing';
import { KEYS, kv, settings } from '../../services/settings';
import { formatDateTime } from '../../bridge/format';
import { SYSTEM_MODEL } from '../../bridge/platform';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { formatBytes, gigabytes, speedTime } from './format';
import { Card, Check, ErrorLine, Note, Select, useSaved } from './pieces';
import type { LibraryProps } from '../../shell/slots';
import { settingsSeams } from '../../shell/settings-seams';
import { measure, readStoredRun, SPEED_PROMPT, speedLanes, type SpeedRow } from './speed-test';

interface LocalStatus { file: string; present: boolean; size_bytes: number; loaded: boolean }
type Download = { state: 'downloading'; downloaded: number; total: number } | { state: 'done' } | { state: 'error'; error: string };

const cloudLabel = (id: string) => CLOUD_MODELS.find((m) => m.id === id)?.label ?? null;

export function AiTab({ signedIn, library }: { signedIn: boolean; library: LibraryProps }) {
  const [statuses, setStatuses] = useState<Record<string, LocalStatus>>({});
  const [apple, setApple] = useState<{ available: boolean; reason: string | null } | null>(null);
  const readStatuses = () => {
    localLlmStatus<unknown>({ files: LOCAL_MODELS.map((m) => m.file) }).then((list) => {
      const out: Record<string, LocalStatus> = {};
      for (const s of Array.isArray(list) ? list : []) {
        const x = s as Partial<LocalStatus>;
        if (typeof x.file === 'string') out[x.file] = { file: x.file, present: x.present === true, size_bytes: Number(x.size_bytes) || 0, loaded: x.loaded === true };
      }
      setStatuses(out);
    }, () => {});
  };
  useEffect(() => {
    readStatuses();
    if (!SYSTEM_MODEL) return;
    appleLlmStatus<unknown>().then((s) => {
      const o = (s ?? {}) as { available?: unknown; reason?: unknown };
      setApple({ available: o.available === true, reason: typeof o.reason === 'string' && o.reason ? o.reason : null });
    }, () => setApple(null));
  }, []);
  const present = LOCAL_MODELS.filter((m) => statuses[m.file]?.present);
  return (
    <>
      <KeyCard signedIn={signedIn} presentLocal={present} appleAvailable={apple?.available === true} />
      <LocalModelsCard statuses={statuses} reread={readStatuses} />
      {SYSTEM_MODEL && apple && (apple.available || apple.reason) && (
        <Card icon={<Cpu size={18} />} title="Apple Intelligence"
          description={apple.available ? 'On-device, private and free — Apple\'s built-in model runs summaries, chat and workflows entirely on this Mac. No API key, no quota, nothing leaves your device. Pick “Apple Intelligence (on-device)” in any model picker.' : apple.reason} />
      )}
      <SpeedTestCard presentLocal={present} appleAvailable={apple?.available === true} />
      <NewMeetingsCard presentLocal={present} />
      <AutoSortCard library={library} />
      <WorkspaceCard />
      <AiReportCard />
    </>
  );
}

function pickerModels(presentLocal: readonly LocalModel[], apple: boolean) {
  return [
    ...presentLocal.map((m) => ({ value: localModelId(m), label: `Local: ${m.label} — Free, on-device — no API key` })),
    ...(SYSTEM_MODEL && apple ? [{ value: 'apple:foundation', label: 'Apple Intelligence (on-device) — Free, on-device — no API key' }] : []),
    ...CLOUD_MODELS.map((m) => ({ value: m.id, label: `${m.label} — ${m.note}` })),
  ];
}

/** Said, as a notice and not as a failure, when there is no Secret Service to keep the key in. */
export const NO_KEYRING_TEXT =
  'No system keyring is running. Install and start a Secret Service (for example gnome-keyring) to keep keys on this computer.';
const isNoKeyring = (error: string) => error.includes('no Secret Service is running');

function KeyCard({ signedIn, presentLocal, appleAvailable }: { signedIn: boolean; presentLocal: LocalModel[]; appleAvailable: boolean }) {
  const saved = useSaved();
  const [key, setKey] = useState(ownCloudKey());
  const [source, setSource] = useState(settings.aiSource());
  const [model, setModel] = useState(defaultModel());
  const [error, setError] = useState<string | null>(null);
  const [keySaved, setKeySaved] = useState(false);
  // Asked once as the tab opens, so a missing keyring is said before a key is typed.
  useEffect(() => { readCloudKey().then(setKey, (e) => { if (isNoKeyring(errorText(e))) setError(errorText(e)); }); }, []);
  const models = pickerModels(presentLocal, appleAvailable);
  const noKeyring = error !== null && isNoKeyring(error);
  if (!models.some((m) => m.value === model)) models.push({ value: model, label: model });
  return (
    <Card icon={<Bot size={18} />} title="AI model (bring your own key)"
      description="Optional. Without a key, signed-in users run on the free allowance above; with your own OpenRouter key (stays on this device) usage is unlimited and billed to you.">
      <label className="flex flex-col gap-1">
        <span className="font-medium">OpenRouter API key</span>
        <input type="password" className="field" placeholder="sk-or-v1-…" value={key} autoComplete="off"
          onChange={(e) => { setKey(e.target.value); setKeySaved(false); }}
          onBlur={() => {
            if (key.trim() === ownCloudKey()) return;
            saveCloudKey(key).then(
              () => { setError(null); setKeySaved(true); saved(); },
              // The field shows what is kept: a key that could not be stored is not left as dots.
              (e) => { setKeySaved(false); setKey(ownCloudKey()); setError(errorText(e)); });
          }} />
        <Note>Get a key at openrouter.ai under Keys. It is kept in {'the system keyring'} on this computer.</Note>
        {keySaved && <p role="status" className="text-xs font-medium text-success">Saved</p>}
        {noKeyring
          ? <p role="status" className="rounded-[var(--radius)] border border-border bg-surface p-2 text-sm">{NO_KEYRING_TEXT}</p>
          : <ErrorLine text={error} />}
      </label>
      {signedIn && key.trim() !== '' && (
        <fieldset className="flex flex-col gap-1">
          <legend className="font-medium">You have both a key and a free allowance — use</legend>
          {([['auto', 'Automatic', 'your key when set (today\'s behavior)'], ['byok', 'My own key', 'always bill my provider account'],
            ['free', 'Free allowance', 'use my Sonvel plan; key stays as backup']] as const).map(([v, l, n]) => (
            <label key={v} className="flex items-center gap-2">
              <input type="radio" name="ai-source" checked={source === v} onChange={() => { settings.setAiSource(v); setSource(v); saved(); }} />
              <span>{l}</span> <span className="text-xs text-muted-foreground">({n})</span>
            </label>
          ))}
        </fieldset>
      )}
      <Select label="Default model" value={model} options={models} onChange={(v) => { settings.setModel(v); setModel(v); saved(); }} />
    </Card>
  );
}

function LocalModelsCard({ statuses, reread }: { statuses: Record<string, LocalStatus>; reread: () => void }) {
  const [downloads, setDownloads] = useState<Record<string, Download>>({});
  const [tests, setTests] = useState<Record<string, { running: boolean; text?: string; ok?: boolean }>>({});
  const [deleting, setDeleting] = useState<LocalModel | null>(null);
  useEffect(() => {
    modelDownloadStatus<unknown>().then((list) => {
      const next: Record<string, Download> = {};
      for (const d of Array.isArray(list) ? list : []) {
        const x = d as { file?: unknown; downloaded?: unknown; total?: unknown };
        if (typeof x.file === 'string') next[x.file] = { state: 'downloading', downloaded: Number(x.downloaded) || 0, total: Number(x.total) || 0 };
      }
      setDownloads((d) => ({ ...next, ...d }));
    }, () => {});
    host().notificationPermission().then((p) => { if (p !== 'granted') void host().requestNotificationPermission().catch(() => {}); }, () => {});
  }, []);
  useHostEvent(onLlmProgress, (p) => {
    const file = p?.file;
    if (typeof file !== 'string') return;
    setDownloads((d) => ({ ...d, [file]: { state: 'downloading', downloaded: Number(p.downloaded) || 0, total: Number(p.total) || 0 } }));
  });
  useHostEvent(onLlmComplete, (p) => {
    if (!p || typeof p.file !== 'string') return;
    setDownloads((d) => ({ ...d, [p.file]: p.ok ? { state: 'done' } : { state: 'error', error: p.error || 'download failed' } }));
    reread();
  });
  const download = (m: LocalModel) => {
    const source = localModelSource(m);
    if (!source) return;
    setDownloads((d) => ({ ...d, [m.file]: { state: 'downloading', downloaded: 0, total: 0 } }));
    startModelDownload({ url: source.url, file: m.file, sha256: source.sha256, label: m.label }).catch((e) =>
      setDownloads((d) => ({ ...d, [m.file]: { state: 'error', error: errorText(e) } })));
  };
  const test = (m: LocalModel) => {
    setTests((t) => ({ ...t, [m.file]: { running: true } }));
    summarize<{ content?: unknown }>({
      transcript: 'Reply with exactly: Local model OK', prompt: 'You are a test assistant. Follow the instruction precisely.',
      model: localModelId(m), apiKey: '',
    }).then(
      (a) => setTests((t) => ({ ...t, [m.file]: { running: false, ok: true, text: `✓ Working — replied: “${String(a?.content ?? '').trim().slice(0, 200)}”` } })),
      (e) => setTests((t) => ({ ...t, [m.file]: { running: false, ok: false, text: errorText(e) } })),
    ).finally(reread);
  };
  const total = LOCAL_MODELS.reduce((n, m) => n + (statuses[m.file]?.present ? statuses[m.file].size_bytes : 0), 0);
  return (
    <Card icon={<HardDrive size={18} />} title="Local AI models"
      description="Optional: run summaries, chat and workflows entirely on this device — free, no API key, nothing leaves your machine. Downloads continue in the background and you'll get a notification when a model is ready.">
      <ul className="flex flex-col gap-3">
        {LOCAL_MODELS.map((m) => {
          const s = statuses[m.file];
          const d = downloads[m.file];
          const t = tests[m.file];
          const offered = localModelSource(m) !== null;
          const pct = d?.state === 'downloading' ? (d.total > 0 ? Math.min(100, Math.round((d.downloaded / d.total) * 100)) : 0) : 0;
          return (
            <li key={m.file} aria-label={m.label} className="flex flex-col gap-1 rounded border border-border p-3">
              <div className="flex flex-wrap items-center gap-2">
                <span className="font-medium">{m.label}</span>
                <span className="rounded bg-muted px-1.5 text-xs">{m.licence}</span>
                <span className="text-xs text-muted-foreground">{m.strengths}</span>
              </div>
              <p className="text-xs text-muted-foreground">
                {s?.present ? `downloaded · ${gigabytes(s.size_bytes)} on disk${s.loaded ? ' · loaded in memory' : ''}`
                  : offered ? `${m.size} download · needs ~${m.memory} RAM` : 'Not available in this build'}
              </p>
              <div className="flex flex-wrap gap-2">
                {!s?.present && offered && (
                  <button type="button" className="btn" disabled={d?.state === 'downloading'} onClick={() => download(m)}>
                    {d?.state === 'downloading' ? `Downloading… ${pct}%` : d?.state === 'error' ? 'Retry' : 'Download'}
                  </button>
                )}
                {s?.present && (
                  <button type="button" className="btn" disabled={t?.running} title="Run a quick on-device generation to confirm everything works" onClick={() => test(m)}>
                    {t?.running ? 'Testing… (first run ~1 min)' : 'Test'}
                  </button>
                )}
                {s?.loaded && (
                  <button type="button" className="btn" title="Free the ~4 GB of memory the loaded model uses"
                    onClick={() => { unloadLocalLlm().catch(() => {}).finally(reread); }}>Unload</button>
                )}
                {s?.present && <button type="button" className="btn" onClick={() => setDeleting(m)}>Delete</button>}
              </div>
              {d?.state === 'downloading' && <progress className="w-full" max={100} value={pct} aria-label={`${m.label} download`} />}
              {d?.state === 'error' && <ErrorLine text={d.error} />}
              {t?.text && (t.ok ? <p className="text-xs text-success">{t.text}</p> : <ErrorLine text={t.text} />)}
            </li>
          );
        })}
      </ul>
      {buildOffers().localModels && <Note>Once downloaded, pick a “Local” model in any picker. First use loads the model (~10–20 s).</Note>}
      {total > 0 && <Note>{formatBytes(total)} used by local models</Note>}
      {deleting && (
        <ConfirmDialog title={`Delete ${deleting.label}?`} confirmLabel="Delete model"
          body="The model file is removed from disk and the Local option disappears from model pickers. You can download it again any time."
          onClose={() => setDeleting(null)}
          onConfirm={async () => { await deleteLocalLlm({ file: deleting.file }); reread(); }} />
      )}
    </Card>
  );
}

function SpeedTestCard({ presentLocal, appleAvailable }: { presentLocal: LocalModel[]; appleAvailable: boolean }) {
  const [stored, setStored] = useState(() => readStoredRun(kv().getItem(KEYS.speedTest)));
  const [rows, setRows] = useState<SpeedRow[]>(stored?.rows ?? []);
  const [running, setRunning] = useState(false);
  const [notes, setNotes] = useState<string[]>([]);
  const live = useRef(true);
  useEffect(() => () => { live.current = false; }, []);
  const run = async () => {
    await loadCloudKey().catch(() => '');
    const { lanes, notes: n } = speedLanes({
      defaultModel: defaultModel(), cloudLabel, route: (m) => route(m), appleAvailable,
      presentLocal: presentLocal.map((m) => ({ label: m.label, model: localModelId(m) })),
    });
    setNotes(n);
    setRunning(true);
    const done: SpeedRow[] = [];
    setRows(lanes.map((l) => ({ lane: l.label, state: 'measuring' })));
    for (const lane of lanes) {
      const start = performance.now();
      let first: number | null = null;
      let row: SpeedRow;
      try {
        const h = generateStream(SPEED_PROMPT.user, SPEED_PROMPT.system, () => { first ??= performance.now(); },
          { model: lane.model, maxTokens: SPEED_PROMPT.maxTokens, rawSystem: true, interactive: true });
        const answer = await h.result;
        row = measure(lane.label, start, first, performance.now(), answer);
      } catch (e) {
        row = { lane: lane.label, state: 'failed', error: errorText(e) || 'failed', rating: '—' };
      }
      done.push(row);
      if (live.current) setRows([...done, ...lanes.slice(done.length).map((l) => ({ lane: l.label, state: 'measuring' as const }))]);
    }
    const at = new Date().toISOString();
    kv().setItem(KEYS.speedTest, JSON.stringify({ at, rows: done }));
    if (live.current) { setStored({ at, rows: done }); setRunning(false); }
  };
  return (
    <Card icon={<Gauge size={18} />} title="AI speed test"
      description="Measure how fast each available AI lane responds on this device — first-token latency, tokens/sec and total time — so you know which is quick enough for live use. One short prompt per lane; results stay on this device.">
      {notes.length > 0 && <Note>{notes.join(' ')}</Note>}
      {rows.length > 0 && (
        <table className="w-full text-left text-xs">
          <thead><tr><th>Lane</th><th>First token</th><th>Tokens/sec</th><th>Total</th><th>For live use</th></tr></thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i}>
                <td>{r.lane}</td>
                {r.state === 'measuring' && <td colSpan={4}>measuring…</td>}
                {r.state === 'failed' && <td colSpan={4} className="text-danger">{r.error || 'failed'}</td>}
                {r.state === 'done' && (
                  <>
                    <td>{speedTime(r.firstTokenMs ?? 0)}</td><td>{(r.tokensPerSec ?? 0).toFixed(1)}</td>
                    <td>{speedTime(r.totalMs ?? 0)}</td><td>{r.rating}</td>
                  </>
                )}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {stored && !running && <Note>Last run {formatDateTime(Date.parse(stored.at))}</Note>}
      <button type="button" className="btn self-start" disabled={running} onClick={() => void run()}>{running ? 'Testing…' : 'Run speed test'}</button>
      <Note>Under 1.5 s to first token is great for a live copilot; under 3 s is usable; slower lanes are best kept for summaries. Local models include a one-time load on a cold start — run twice for a warm number. Nothing is sent anywhere: results are measured and stored only on this device.</Note>
    </Card>
  );
}

function NewMeetingsCard({ presentLocal }: { presentLocal: LocalModel[] }) {
  const saved = useSaved();
  const [auto, setAuto] = useState(settings.autogenEnabled());
  const [autoModel, setAutoModel] = useState(settings.autogenModel());
  const [actionsModel, setActionsModel] = useState(settings.actionsModel());
  const [length, setLength] = useState(settings.responseLength());
  const models = [{ value: '', label: 'Use my current model' }, ...pickerModels(presentLocal, false)];
  return (
    <Card icon={<Sparkles size={18} />} title="New meetings" description="What happens automatically right after a recording is saved.">
      <Check label="Auto-generate the summary for each new meeting" checked={auto}
        onChange={(v) => { settings.setAutogenEnabled(v); setAuto(v); saved(); }}
        note="A descriptive title is always suggested automatically when a model is usable; turning this on also runs your selected summary prompt right after saving." />
      <Select label="Model for auto-generation" value={autoModel} options={models} onChange={(v) => { settings.setAutogenModel(v); setAutoModel(v); saved(); }} />
      <Select label="Model for action-item extraction" value={actionsModel} options={models} onChange={(v) => { settings.setActionsModel(v); setActionsModel(v); saved(); }} />
      <Select label="Response length" value={length}
        options={[{ value: 'standard', label: 'Standard (default)' }, { value: 'detailed', label: 'Detailed — thorough, longer' }] as const}
        onChange={(v) => { settings.setResponseLength(v); setLength(v); saved(); }} />
      <Note>Applies to summaries and chat. Standard lets the model judge the length; Detailed asks it to go deeper and write more. You can also switch it per summary or chat from the picker beside the model.</Note>
    </Card>
  );
}

function AutoSortCard({ library }: { library: LibraryProps }) {
  const saved = useSaved();
  const Setup = settingsSeams().AutoSortSetup;
  return (
    <Card icon={<FolderTree size={18} />} title="Auto-sort into folders" description="Set up folders and review uncertain meetings in Meetings → To sort.">
      {Setup && <Setup {...library} onSaved={saved} />}
    </Card>
  );
}

export const WORKSPACE_TEMPLATE = [
  '# Workspace', '', 'One line about your company and what it does.', '', '## Key people', '- Name — role', '', '## Clients',
  '- Client name', '', '## Glossary', '- Term — what it means', '',
].join('\n');

function WorkspaceCard() {
  const saved = useSaved();
  const [text, setText] = useState<string | null>(null);
  const [edited, setEdited] = useState(false);
  useEffect(() => {
    getWorkspaceCard<unknown>().then((v) => {
      const c = typeof v === 'string' ? v : typeof (v as { content?: unknown })?.content === 'string' ? (v as { content: string }).content : '';
      setText(c);
    }, () => setText(''));
  }, []);
  return (
    <Card icon={<BookText size={18} />} title="Workspace context"
      description="Who you are: company one-liner, key people, clients, glossary. Sonvel adds this to every summary and chat, and uses the names to transcribe them correctly. Stored as workspace.md in your save folder.">
      <textarea className="field font-mono" rows={10} aria-label="Workspace context" placeholder={text === null ? 'Loading…' : WORKSPACE_TEMPLATE}
        value={text ?? ''} disabled={text === null} onChange={(e) => { setText(e.target.value); setEdited(true); }} />
      <div className="flex gap-2">
        {text === '' && !edited && <button type="button" className="btn" onClick={() => { setText(WORKSPACE_TEMPLATE); setEdited(true); }}>Insert template</button>}
        <button type="button" className="btn-primary" disabled={!edited}
          onClick={() => { setWorkspaceCard({ content: text ?? '' }).then(() => { setEdited(false); saved(); }, () => {}); }}>Save</button>
      </div>
      <Note>Names under People / Clients / Glossary headings also improve transcription accuracy.</Note>
    </Card>
  );
}

export function AiReportCard() {
  const Button = settingsSeams().AiReportButton;
  if (!Button || !settingsSeams().reportingOn()) return null;
  return (
    <Card icon={<Flag size={18} />} title="Report a problem with AI content"
      description="Saw an AI summary, answer or note that was harmful, offensive or wrong? Tell us — every AI result in Sonvel also has its own Report button.">
      <Button surface="general" label="Report a problem with AI content" />
    </Card>
  );
}
