// The automations view: tag automation rules (list, editor, runs over past
// meetings), the queued sends and the history of tag and folder runs.
import { type ComponentType, useState } from 'react';
import { Pencil, Play, Plus, Trash2 } from 'lucide-react';
import type { Project, Tag } from '../../bridge/records';
import { Dialog } from '../../components/Dialog';
import type { LibraryProps } from '../../shell/slots';
import { FolderOptions } from '../../components/FolderOptions';
import { ErrorLine } from '../../components/ErrorLine';
import { FolderRunList } from './folder-rules/FolderRulesPanel';
import { AutomationEditor, Toggles } from './AutomationEditor';
import { TagChip } from './TagChip';
import type { Automation } from './match';
import { SOURCES } from './tags';
import { actionLabel, automationSummary } from './texts';
import { useAutomations } from './use-automations';
import { useRunOnPast } from './use-run-on-past';
import { type RunRow, useFolderRuns, useRuns } from './use-runs';

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

/** Optional pieces from elsewhere: the intro video and the full pending-approvals list. */
let introVideo: (() => void) | null = null;
export function setAutomationsIntroVideo(fn: (() => void) | null): void { introVideo = fn; }
// Signed in, the queued sends are reviewed (approved or dismissed) in this list.
let pendingSends: ((p: { version: number }) => React.ReactNode) | null = null;
export function setAutomationsPendingList(list: typeof pendingSends): void { pendingSends = list; }

const TABS: [string, string, string | undefined][] = [
  ['library', 'Library', 'automations-library-tab'], ['rules', 'Rules', 'automations-rules-tab'], ['pending', 'Pending approvals', 'automations-pending-tab'], ['history', 'History', undefined],
];

/** `WorkflowLibrary`: the workflows' library tab, which the page entry gives. */
export function AutomationsHub(props: LibraryProps & { tab: string; WorkflowLibrary: ComponentType }) {
  // The shell keeps the tab, so the palette's "Library" reaches a hub showing another tab.
  const tab = TABS.some(([id]) => id === props.tab) ? props.tab : 'library';
  const { tags, list, error, loadError, version, reload, changed, toggle, remove, tagOf } = useAutomations();
  const [editing, setEditing] = useState<Automation | 'new' | null>(null);
  const [retro, setRetro] = useState<Automation | null>(null);
  const [deleting, setDeleting] = useState<Automation | null>(null);

  return (
    <div className="flex h-full flex-col overflow-hidden">
      <header className="flex items-center gap-3 border-b border-border px-4 py-3">
        <h1 className="mr-auto text-xl font-bold">Automations</h1>
        {introVideo && (
          <button type="button" className="btn" title="A 90-second video of what Automations can do" onClick={() => introVideo?.()}>
            <Play size={14} /> Watch intro <span className="text-xs text-muted-foreground">1:31</span>
          </button>
        )}
      </header>
      <nav role="tablist" className="flex gap-1 border-b border-border px-4">
        {TABS.map(([id, label, tour]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} data-tour-id={tour}
            className={`px-3 py-2 text-sm ${tab === id ? 'border-b-2 border-primary font-semibold' : 'text-muted-foreground'}`}
            onClick={() => { if (id !== tab) props.actions.navigate({ view: 'automations', tab: id }); }}>{label}</button>
        ))}
      </nav>
      <div className="min-h-0 flex-1 overflow-auto p-4">
        {error && <p role="alert" className="mb-2 text-sm text-destructive">{error}</p>}
        {tab === 'rules' && (
          <section className="flex flex-col gap-3">
            <div className="flex items-start gap-3">
              <p className="flex-1 text-sm text-muted-foreground">Automations tag meetings as they arrive and run actions — file into a folder, run a workflow, draft a summary, or send to another app.</p>
              <button type="button" className="btn btn-primary" data-tour-id="new-automation" onClick={() => setEditing('new')}>
                <Plus size={14} /> New automation
              </button>
            </div>
            {loadError !== null ? <ErrorLine message={loadError} onRetry={reload} />
              : list === null ? <p className="text-sm text-muted-foreground">Loading…</p> : list.length === 0 ? (
              <p className="text-sm text-muted-foreground">No automations yet. Create one to tag and route meetings automatically.</p>
            ) : (
              <ul className="flex flex-col gap-2">
                {list.map((a) => (
                  <li key={a.tag_id} data-automation={a.tag_id} className="flex items-center gap-2 rounded border border-border p-2">
                    <TagChip tag={tagOf(a.tag_id)} id={a.tag_id} />
                    <span className="flex-1 truncate text-sm">{automationSummary(a)}</span>
                    <label className="flex items-center gap-1 text-xs">
                      <input type="checkbox" role="switch" checked={a.enabled} onChange={() => void toggle(a)} /> On
                    </label>
                    <button type="button" className="btn-icon" aria-label="Run this automation on past meetings" title="Run this automation on past meetings" onClick={() => setRetro(a)}><Play size={14} /></button>
                    <button type="button" className="btn-icon" aria-label="Edit automation" title="Edit automation" onClick={() => setEditing(a)}><Pencil size={14} /></button>
                    <button type="button" className="btn-icon" aria-label="Delete automation" title="Delete automation" onClick={() => setDeleting(a)}><Trash2 size={14} /></button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        )}
        {tab === 'library' && <props.WorkflowLibrary />}
        {tab === 'pending' && (pendingSends && props.signedIn ? pendingSends({ version }) : <PendingList tags={tags} version={version} />)}
        {tab === 'history' && <HistoryTab tags={tags} version={version} />}
      </div>
      {editing && (
        <AutomationEditor initial={editing === 'new' ? null : editing} tags={tags} automations={list ?? []} projects={props.projects}
          onClose={() => setEditing(null)}
          onSaved={(a, runPast) => { setEditing(null); changed(); if (runPast) setRetro(a); }} />
      )}
      {retro && <RunOnPast automation={retro} tag={tagOf(retro.tag_id)} projects={props.projects}
        onClose={() => { setRetro(null); changed(); }} />}
      {deleting && (
        <Dialog title="Delete automation" onClose={() => setDeleting(null)} role="alertdialog">
          <p className="mb-3 text-sm">Delete the automation on “{tagOf(deleting.tag_id)?.name ?? deleting.tag_id}”? The tag is kept.</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="btn" onClick={() => setDeleting(null)}>Cancel</button>
            <button type="button" className="btn btn-danger" onClick={async () => {
              await remove(deleting);
              setDeleting(null);
              changed();
            }}>Delete</button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

// --- editor -------------------------------------------------------------------------------

function RunOnPast({ automation, tag, projects, onClose }: { automation: Automation; tag: Tag | undefined; projects: Project[]; onClose: () => void }) {
  const {
    meetings, from, setFrom, to, setTo, folder, setFolder, sources, setSources, progress, state, error, countError,
    readMeetings, scope, start, stop,
  } = useRunOnPast(automation);
  const close = () => { stop(); onClose(); };
  const count = scope.length;
  const ai = automation.ai_classify.enabled && (automation.ai_classify.hint ?? '').trim();
  const orderedSources = [SOURCES[1], SOURCES[0], ...SOURCES.slice(2)];
  return (
    <Dialog title="Run on past meetings" onClose={close} width={560}>
      <h2 className="mb-2 text-lg font-semibold">Run on past meetings</h2>
      <p className="mb-3 text-sm">Evaluate <TagChip tag={tag} id={automation.tag_id} /> against meetings you already have. Meetings it already handled are skipped; ask-mode sends land in Pending approvals.</p>
      <div className="mb-2 flex items-center gap-2 text-sm">
        <span>Date range (optional)</span>
        <input type="date" aria-label="From date" className="field w-auto" value={from} onChange={(e) => setFrom(e.target.value)} disabled={state === 'running'} />
        <input type="date" aria-label="To date" className="field w-auto" value={to} onChange={(e) => setTo(e.target.value)} disabled={state === 'running'} />
      </div>
      <label className="mb-2 block text-sm">Folder
        <select className="field" value={folder} onChange={(e) => setFolder(e.target.value)} disabled={state === 'running'}>
          <option value="">Any folder</option><option value={'\u0000'}>Unfiled</option>
          <FolderOptions projects={projects} />
        </select>
      </label>
      <div className="mb-1 text-sm">Source <Toggles label="Source" options={orderedSources} values={sources} onChange={(v) => setSources(v as string[])} /></div>
      <p className="mb-2 text-xs text-muted-foreground">No source selected = all sources.</p>
      {countError !== null ? <ErrorLine message={countError} onRetry={readMeetings} />
        : <p className="mb-2 text-sm" data-scope-count>{meetings === null ? 'Counting meetings…' : `${count} meeting${count === 1 ? '' : 's'} match this scope.`}</p>}
      {ai && count > 0 && (
        <p className="mb-2 text-sm text-amber-700">This rule uses AI classification. It will run AI on up to ~{count} meeting{count === 1 ? '' : 's'} (only those the quick filters don't already match), which uses tokens or local compute.</p>
      )}
      {progress && (
        <div className="mb-2 text-sm" aria-live="polite">
          <progress className="w-full" max={progress.total || 1} value={progress.evaluated} />
          <p>{progress.evaluated} / {progress.total} evaluated · {progress.matched} matched · {progress.executed} executed now · {progress.queued} queued for approval
            {progress.failed > 0 && ` · ${progress.failed} action(s) failed`}{progress.errors > 0 && ` · ${progress.errors} meeting(s) errored`}</p>
          {state === 'running' && <p>Running…</p>}
          {state === 'stopped' && <p>Stopped.</p>}
          {state === 'done' && <p>Done. {progress.queued > 0 ? 'Review queued sends under Pending approvals.' : 'Nothing left to approve.'}</p>}
        </div>
      )}
      {error && <p role="alert" className="mb-2 text-sm text-destructive">{error}</p>}
      <div className="flex justify-end gap-2">
        {state === 'running'
          ? <button type="button" className="btn" onClick={stop}>Cancel run</button>
          : <button type="button" className="btn" onClick={close}>Close</button>}
        {state !== 'running' && <button type="button" className="btn btn-primary" disabled={count === 0} onClick={() => void start()}>Start</button>}
      </div>
    </Dialog>
  );
}

// --- pending approvals and history -----------------------------------------------------------

function RunRows({ rows, tags }: { rows: RunRow[]; tags: Tag[] }) {
  return (
    <ul className="flex flex-col gap-1">
      {rows.map((r, i) => {
        let err: string | null = null;
        if (r.status === 'failed') { try { err = JSON.parse(r.detail_json ?? '{}').error ?? null; } catch { err = null; } }
        return (
          <li key={`${r.meeting_id}-${r.tag_id}-${r.action}-${i}`} className="flex flex-wrap items-center gap-2 rounded border border-border px-2 py-1 text-sm">
            <TagChip tag={tags.find((t) => t.id === r.tag_id)} id={r.tag_id} />
            <span>{actionLabel(r.action)}</span>
            <span className="flex-1 truncate text-muted-foreground">{r.meeting_title || r.meeting_id}</span>
            <span className="text-xs">{r.status.replace(/_/g, ' ')}</span>
            <span className="text-xs text-muted-foreground">{new Date(r.ran_at).toLocaleString()}</span>
            {err && <span className="w-full text-xs text-destructive">{err}</span>}
          </li>
        );
      })}
    </ul>
  );
}

function PendingList({ tags, version }: { tags: Tag[]; version: number }) {
  const runs = useRuns(version);
  const rows = runs.rows && runs.rows.filter((x) => x.status === 'pending_approval');
  if (runs.error !== null) return <ErrorLine message={runs.error} onRetry={runs.retry} />;
  if (rows === null) return <p className="text-sm text-muted-foreground">Loading…</p>;
  if (rows.length === 0) return <p className="text-sm text-muted-foreground">Nothing is waiting for approval.</p>;
  return <RunRows rows={rows} tags={tags} />;
}

const FILTERS: [string, string][] = [['all', 'All'], ['done', 'Done'], ['pending_approval', 'Pending'], ['failed', 'Failed'], ['dismissed', 'Dismissed']];

function HistoryTab({ tags, version }: { tags: Tag[]; version: number }) {
  const runs = useRuns(version);
  const rows = runs.rows;
  const [filter, setFilter] = useState('all');
  const { folderRuns, ruleNames } = useFolderRuns(version);
  const shown = (rows ?? []).filter((r) => filter === 'all' || r.status === filter);
  return (
    <section className="flex flex-col gap-3">
      {folderRuns.length > 0 && (
        <div>
          <h2 className="mb-1 text-sm font-semibold">Folder automations</h2>
          <FolderRunList runs={folderRuns} ruleNames={ruleNames} tags={tags} />
        </div>
      )}
      <div role="group" aria-label="Status" className="flex gap-1">
        {FILTERS.map(([id, label]) => (
          <button key={id} type="button" aria-pressed={filter === id} className={`rounded-full border px-2 py-0.5 text-xs ${filter === id ? 'border-primary bg-primary/10' : 'border-border'}`}
            onClick={() => setFilter(id)}>{label}</button>
        ))}
      </div>
      {runs.error !== null ? <ErrorLine message={runs.error} onRetry={runs.retry} />
        : rows === null ? <p className="text-sm text-muted-foreground">Loading…</p>
        : shown.length === 0 ? <p className="text-sm text-muted-foreground">No runs yet.</p> : <RunRows rows={shown} tags={tags} />}
      <p className="sr-only">{plural(shown.length, 'run')}</p>
    </section>
  );
}
