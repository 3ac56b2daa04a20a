// The "To sort" page: the backlog run with its estimate and undo, the review
// queue driven by keys, recent automatic filings, and the folder setup and
// settings shared with the settings card.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import {
  autosortRecent, autosortReviewQueue, autosortSkip, autosortStats, createProject, getMeeting, moveMeetingToProject,
} from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import { SYSTEM_MODEL } from '../../bridge/platform';
import { offeredText } from '../../bridge/build-words';
import type { FullMeeting, Project } from '../../bridge/records';
import { route } from '../../services/ai/routing';
import { kv } from '../../services/settings';
import { AiReport } from '../../shell/AiReport';
import { ErrorLine } from '../../components/ErrorLine';
import type { LibraryProps } from '../../shell/slots';
import { track } from '../../services/track';
import { autoSort } from './auto-sort';
import { autogenModel } from '../../services/ai/model-choice';
import { type RunState, duration, estimate, folderPath, readConfig, writeConfig } from './sort';
import { FolderSetup, SortSettings, approvedFolders } from './setup';

interface SortRecord {
  meeting_id: string; title: string; created_at: number; project_id: string | null; status: string; folder_id: string | null;
  suggested_new_folder: string | null; confidence: number | null; title_mismatch: boolean; reason: string; summary_head: string;
}
interface Stats { unsorted: number; review: number; auto: number; manual: number; last_run_id: string | null; last_run_count: number }

const pct = (c: number | null | undefined) => (typeof c === 'number' ? `${Math.round(c * 100)}%` : '—');
const ROUTE_LABEL: Record<string, string> = {
  local: 'your on-device model (free)',
  apple: SYSTEM_MODEL ? 'Apple Intelligence (free, on-device)' : 'your on-device model (free)',
  byok: 'your own key', free: "Sonvel's free allowance", none: 'no model',
};

export function ToSortPage(props: LibraryProps) {
  const { projects, actions } = props;
  const store = kv();
  const sort = autoSort();
  const [cfg, setCfg] = useState(() => readConfig(store));
  const [editing, setEditing] = useState(false);
  const [stats, setStats] = useState<Stats | null>(null);
  const [queue, setQueue] = useState<SortRecord[]>([]);
  const [queueError, setQueueError] = useState<string | null>(null);
  const [run, setRun] = useState<RunState>(() => sort.runState());
  const [message, setMessage] = useState<string | null>(null);
  const [version, setVersion] = useState(0);

  useEffect(() => { track('feature_used', { feature: 'auto_sort', action: 'opened' }); }, []);
  const reload = useCallback(() => setVersion((v) => v + 1), []);
  useEffect(() => {
    autosortStats<Stats>().then(setStats, () => {});
    setQueueError(null);
    autosortReviewQueue<SortRecord[]>().then((q) => setQueue(q ?? []), (e) => setQueueError(errorText(e)));
  }, [version, props.state.refresh]);
  useEffect(() => sort.onChange(() => { reload(); actions.changed(); }), [sort, reload, actions]);
  useEffect(() => sort.onState((s) => { setRun(s); if (s.processed % 5 === 0) reload(); }), [sort, reload]);

  const approved = approvedFolders(cfg, projects);
  if (!cfg || approved.length === 0 || editing) {
    return (
      <div className="flex h-full flex-col gap-3 overflow-auto p-4 text-sm">
        <h1 className="text-xl font-bold">To sort</h1>
        <FolderSetup projects={projects} onDone={(c) => { setCfg(c); setEditing(false); actions.changed(); }} onCancel={cfg ? () => setEditing(false) : null} />
      </div>
    );
  }
  const model = autogenModel();
  const r = route(model);
  const est = estimate(stats?.unsorted ?? 0, approved.length, r, model, run.msPerItem);
  const runningish = run.status === 'running' || run.status === 'cancelling';
  const left = Math.max(0, run.total - run.processed);

  return (
    <div className="flex h-full flex-col gap-3 overflow-auto p-4 text-sm">
      <header>
        <h1 className="text-xl font-bold">To sort</h1>
        <p className="text-muted-foreground">Sonvel files meetings into your folders by what was discussed. Anything it isn't sure about waits here for you.</p>
      </header>
      <section className="rounded border border-border p-3">
        <div className="mb-2 flex items-center gap-2">
          <h2 className="mr-auto font-semibold">Sort my meetings</h2>
          <button type="button" className="btn" onClick={() => setEditing(true)}>Edit folders</button>
          {stats?.last_run_id && stats.last_run_count > 0 && (
            <button type="button" className="btn" title="Move every meeting the last run filed back to Unfiled" onClick={async () => {
              const n = await sort.undoLast().catch((e) => { setMessage(errorText(e)); return null; });
              if (n !== null) setMessage(`${n} meeting${n === 1 ? '' : 's'} moved back to Unfiled.`);
            }}>Undo last auto-sort ({stats.last_run_count})</button>
          )}
        </div>
        {stats && <p>{stats.unsorted} unsorted · {stats.review} to review · {stats.auto} auto-sorted · {stats.manual} sorted by you</p>}
        {(runningish || run.status === 'paused') && (
          <div className="my-2">
            <progress className="w-full" max={run.total || 1} value={run.processed} />
            <p>{run.processed} / {run.total} · {run.filed} filed · {run.queued} to review{run.failed > 0 ? ` · ${run.failed} failed` : ''}
              {run.status === 'running' && run.msPerItem > 0 ? ` · about ${duration((left * run.msPerItem) / 1000)} left` : ''}</p>
          </div>
        )}
        {run.status === 'paused' && (
          <div className="flex items-center gap-2">
            <p role="alert" className="flex-1 text-destructive">{run.error === 'no-ai' ? 'No AI model is available — check Settings → AI.' : run.error}</p>
            <button type="button" className="btn btn-primary" onClick={() => void sort.start()}>Resume</button>
            <button type="button" className="btn" onClick={() => sort.cancel()}>Stop</button>
          </div>
        )}
        {run.status === 'running' && <button type="button" className="btn" onClick={() => sort.cancel()}>Cancel</button>}
        {run.status === 'cancelling' && <p>Stopping after this meeting…</p>}
        {!runningish && run.status !== 'paused' && (
          <div className="mt-2 flex flex-col gap-1">
            {r === 'none' ? <p>{SYSTEM_MODEL
              ? 'Set up a model first (Settings → AI): a free local model, Apple Intelligence, your own key, or sign in.'
              : offeredText('toSortNoModel')}</p> : (
              <p>{stats?.unsorted ?? 0} meetings · about {duration(est.seconds)} on {ROUTE_LABEL[r]}
                {r === 'byok' && est.dollars !== null ? ` · roughly $${est.dollars.toFixed(2)}` : ''}
                {r === 'byok' || r === 'free' ? ` · ~${Math.round(est.inputTokens / 1000)}k tokens` : ''}</p>
            )}
            {run.status === 'error' && run.error && <p role="alert" className="text-destructive">{run.error === 'no-ai' ? 'No AI model is available — check Settings → AI.' : run.error}</p>}
            {run.status === 'done' && (
              <p>Last run: {run.filed} filed, {run.queued} sent to review{run.failed > 0 ? `, ${run.failed} failed (they stay unsorted)` : ''}.</p>
            )}
            <button type="button" className="btn btn-primary self-start" disabled={!stats?.unsorted || r === 'none' || approved.length === 0}
              onClick={() => void sort.start()}>Sort {stats?.unsorted ?? 0} unsorted meeting{stats?.unsorted === 1 ? '' : 's'}</button>
          </div>
        )}
        {message && <p role="status" className="mt-1">{message}</p>}
      </section>
      {queueError !== null ? <ErrorLine message={queueError} onRetry={reload} /> : <ReviewQueue queue={queue} projects={projects} approvedIds={approved.map((f) => f.id)} onOpen={(id) => actions.openMeeting(id)}
        onDone={(id) => { setQueue((q) => q.filter((x) => x.meeting_id !== id)); sort.changed(); }}
        onConfig={(c) => setCfg(c)} />}
      <Recent projects={projects} />
      <details className="rounded border border-border p-3">
        <summary className="cursor-pointer font-semibold">Settings</summary>
        <SortSettings />
      </details>
    </div>
  );
}

function ReviewQueue({ queue, projects, approvedIds, onOpen, onDone, onConfig }: {
  queue: SortRecord[]; projects: Project[]; approvedIds: string[]; onOpen: (id: string) => void; onDone: (id: string) => void;
  onConfig: (c: ReturnType<typeof readConfig>) => void;
}) {
  const [index, setIndex] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sample, setSample] = useState<string | null>(null);
  const picker = useRef<HTMLSelectElement>(null);
  const item = queue[Math.min(index, queue.length - 1)];
  const name = (id: string | null) => (id ? folderPath(projects, id) || id : '');
  const others = useMemo(() => projects.filter((p) => !approvedIds.includes(p.id)).sort((a, b) => a.name.localeCompare(b.name)), [projects, approvedIds]);

  useCancellableJob(({ guard }) => {
    if (!item) return;
    setSample(null);
    getMeeting<FullMeeting>({ id: item.meeting_id }).then(guard((m) => {
      setSample((m.segments ?? []).map((s) => `${s.speaker}: ${s.text}`).join('\n').slice(0, 900));
    }), guard(() => setSample('')));
  }, [item?.meeting_id]);

  const act = async (fn: () => Promise<unknown>) => {
    if (busy || !item) return;
    setBusy(true);
    setError(null);
    try { await fn(); onDone(item.meeting_id); } catch (e) { setError(errorText(e)); } finally { setBusy(false); }
  };
  const file = (folderId: string) => act(() => moveMeetingToProject({ meetingId: item.meeting_id, projectId: folderId }));
  const accept = () => {
    if (!item) return;
    if (item.folder_id) return file(item.folder_id);
    if (item.suggested_new_folder) {
      return act(async () => {
        const p = await createProject<Project>({ name: item.suggested_new_folder!, parentId: null });
        const store = kv();
        const cfg = readConfig(store) ?? { folders: [], approvedAt: Date.now() };
        const next = { ...cfg, folders: [...cfg.folders, { id: p.id, hint: '' }] };
        writeConfig(store, next);
        onConfig(next);
        await moveMeetingToProject({ meetingId: item.meeting_id, projectId: p.id });
      });
    }
  };
  const skip = () => act(() => autosortSkip({ meetingId: item.meeting_id }));

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (!item || e.ctrlKey || e.metaKey || e.altKey) return;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
      // Keys typed in a dialog (the AI-content report) are the dialog's.
      if (t?.closest?.('[role="dialog"], [role="alertdialog"]')) return;
      const k = e.key;
      if (k === 'Enter' || k === 'a' || k === 'A') { e.preventDefault(); void accept(); }
      else if (k === 's' || k === 'S') { e.preventDefault(); void skip(); }
      else if (k === 'j' || k === 'J' || k === 'ArrowDown') { e.preventDefault(); setIndex((i) => Math.min(queue.length - 1, i + 1)); }
      else if (k === 'k' || k === 'K' || k === 'ArrowUp') { e.preventDefault(); setIndex((i) => Math.max(0, i - 1)); }
      else if (k === 'o' || k === 'O') { e.preventDefault(); onOpen(item.meeting_id); }
      else if (k === 'p' || k === 'P') { e.preventDefault(); picker.current?.focus(); }
      else if (/^[1-9]$/.test(k)) { const f = approvedIds[Number(k) - 1]; if (f) { e.preventDefault(); void file(f); } }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  });

  return (
    <section className="rounded border border-border p-3">
      <h2 className="mb-2 font-semibold">Waiting for you ({queue.length})</h2>
      {queue.length === 0 ? <p className="text-muted-foreground">Nothing to sort by hand right now.</p> : (
        <div className="flex gap-3">
          <ul className="w-64 shrink-0" role="listbox" aria-label="To sort">
            {queue.map((q, i) => (
              <li key={q.meeting_id} role="option" aria-selected={q === item} className={`cursor-pointer rounded px-2 py-1 ${q === item ? 'bg-primary/10' : ''}`}
                onClick={() => setIndex(i)}>
                {q.title_mismatch && <span title="Title mismatch">⚠ </span>}{q.title}
                <span className="block text-xs text-muted-foreground">
                  {q.folder_id ? name(q.folder_id) : q.suggested_new_folder ? `New: ${q.suggested_new_folder}` : 'No match'} · {pct(q.confidence)}
                </span>
              </li>
            ))}
          </ul>
          {item && (
            <div className="flex-1" data-review={item.meeting_id}>
              <button type="button" className="text-lg font-semibold underline" onClick={() => onOpen(item.meeting_id)}>{item.title}</button>
              <p className="text-xs text-muted-foreground">{new Date(item.created_at).toLocaleDateString()}</p>
              {item.title_mismatch && <p className="text-amber-700">The title doesn't seem to match what was discussed — the suggestion follows the content.</p>}
              <p>{item.folder_id ? `Suggested: ${name(item.folder_id)}` : item.suggested_new_folder ? `New folder “${item.suggested_new_folder}”` : 'No matching folder'} · {pct(item.confidence)} sure</p>
              {item.reason && (
                <p className="flex items-center gap-2 italic">“{item.reason}”
                  <AiReport surface="auto_sort" output={`Suggested: ${item.folder_id ? name(item.folder_id) : item.suggested_new_folder ?? 'No match'}\nReason: ${item.reason}`} />
                </p>
              )}
              {item.summary_head && <p className="mt-1">{item.summary_head}</p>}
              <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap text-xs">{sample ?? 'Loading transcript…'}</pre>
              {error && <p role="alert" className="text-destructive">{error}</p>}
              <div className="mt-2 flex flex-wrap items-center gap-2">
                {item.folder_id && <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void accept()}>Accept</button>}
                {!item.folder_id && item.suggested_new_folder && <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void accept()}>Create folder &amp; file</button>}
                <select ref={picker} className="field w-auto" aria-label="Pick another folder…" value="" disabled={busy} onChange={(e) => { if (e.target.value) void file(e.target.value); }}>
                  <option value="">Pick another folder…</option>
                  {approvedIds.map((id, i) => <option key={id} value={id}>{i < 9 ? `${i + 1}. ` : ''}{name(id)}</option>)}
                  {others.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
                </select>
                <button type="button" className="btn" disabled={busy} onClick={() => void skip()}>Skip</button>
              </div>
            </div>
          )}
        </div>
      )}
      <p className="mt-2 text-xs text-muted-foreground">Keys: ↵/A accept · 1–9 file into folder · P pick · S skip · J/K next/previous · O open</p>
    </section>
  );
}

function Recent({ projects }: { projects: Project[] }) {
  const [open, setOpen] = useState(false);
  const [rows, setRows] = useState<SortRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!open) return;
    setError(null);
    autosortRecent<SortRecord[]>({ limit: 100 }).then((r) => setRows(r ?? []), (e) => setError(errorText(e)));
  }, [open, attempt]);
  return (
    <details className="rounded border border-border p-3" onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
      <summary className="cursor-pointer font-semibold">Recently auto-sorted</summary>
      {error !== null ? <ErrorLine message={error} onRetry={() => setAttempt((n) => n + 1)} />
        : rows === null ? null : rows.length === 0 ? <p className="text-muted-foreground">Nothing auto-sorted yet.</p> : (
        <ul>{rows.map((r) => <li key={r.meeting_id}>{r.title} → {folderPath(projects, r.folder_id ?? '') || r.folder_id} · {pct(r.confidence)}</li>)}</ul>
      )}
    </details>
  );
}
