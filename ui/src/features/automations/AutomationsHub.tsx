// The automations view: tag automation rules (list, editor, runs over past
// meetings), the queued sends and the history of tag and folder runs.
import { useState } from 'react';
import { Pencil, Play, Plus, Trash2, X } from 'lucide-react';
import type { Project, Tag } from '../../bridge/records';
import { CLOUD_MODELS } from '../../services/ai/models';
import { Dialog } from '../../components/Dialog';
import type { LibraryProps } from '../../shell/slots';
import { FolderOptions } from '../../components/FolderOptions';
import { ErrorLine } from '../../components/ErrorLine';
import { FolderRunList } from './folder-rules/FolderRulesPanel';
import type { Automation, AutomationSend } from './match';
import { DESTINATIONS, SOURCES, WEEKDAY_CHIPS, safeTagColor } from './tags';
import { actionLabel, automationSummary } from './texts';
import type { ComponentType } from 'react';
import { useAutomations } from './use-automations';
import { NEW_TAG, useAutomationEditor } from './use-automation-editor';
import { useRunOnPast } from './use-run-on-past';
import { type RunRow, useFolderRuns, useRuns } from './use-runs';

export function TagChip({ tag, id }: { tag: Tag | undefined; id: string }) {
  const c = safeTagColor(tag?.color);
  return (
    <span className="inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium" style={{ color: c, background: `${c}22` }}>
      {tag?.name ?? id}
    </span>
  );
}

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

function Chips({ label, values, onChange, placeholder }: { label: string; values: string[]; onChange: (v: string[]) => void; placeholder: string }) {
  const [text, setText] = useState('');
  const add = (raw: string) => {
    const t = raw.replace(/,$/, '').trim();
    if (t && !values.includes(t)) onChange([...values, t]);
    setText('');
  };
  return (
    <div className="mb-2 text-sm">
      <span className="block">{label}</span>
      <div className="flex flex-wrap items-center gap-1 rounded border border-border p-1">
        {values.map((v) => (
          <span key={v} className="inline-flex items-center gap-1 rounded bg-muted px-1.5 text-xs">
            {v}<button type="button" aria-label={`Remove ${v}`} onClick={() => onChange(values.filter((x) => x !== v))}><X size={10} /></button>
          </span>
        ))}
        <input className="min-w-32 flex-1 bg-transparent outline-none" aria-label={label} placeholder={placeholder} value={text}
          onChange={(e) => { if (e.target.value.endsWith(',')) add(e.target.value); else setText(e.target.value); }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') { e.preventDefault(); add(text); }
            else if (e.key === 'Backspace' && text === '' && values.length) onChange(values.slice(0, -1));
          }}
          onBlur={() => { if (text.trim()) add(text); }} />
      </div>
    </div>
  );
}

function Toggles({ options, values, onChange, label }: { options: readonly [string | number, string][]; values: (string | number)[]; onChange: (v: (string | number)[]) => void; label: string }) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap gap-1">
      {options.map(([id, text]) => {
        const on = values.includes(id);
        return (
          <button key={String(id)} type="button" aria-pressed={on} className={`rounded-full border px-2 py-0.5 text-xs ${on ? 'border-primary bg-primary/10' : 'border-border'}`}
            onClick={() => onChange(on ? values.filter((v) => v !== id) : [...values, id])}>{text}</button>
        );
      })}
    </div>
  );
}

function AutomationEditor({ initial, tags, automations: existing, projects, onClose, onSaved }: {
  initial: Automation | null; tags: Tag[]; automations: Automation[]; projects: Project[];
  onClose: () => void; onSaved: (a: Automation, runPast: boolean) => void;
}) {
  const free = tags.filter((t) => !existing.some((a) => a.tag_id === t.id));
  const {
    tagId, setTagId, newName, setNewName, newColor, setNewColor, enabled, setEnabled, titles, setTitles, emails, setEmails,
    names, setNames, sources, setSources, windowOn, setWindowOn, days, setDays, from, setFrom, to, setTo, hint, setHint,
    aiModel, setAiModel, projectId, setProjectId, workflowId, setWorkflowId, promptId, setPromptId, summaryModel, setSummaryModel,
    actionsModel, setActionsModel, sends, setSends, workflows, library, error, saving, save,
  } = useAutomationEditor({ initial, tags, onSaved });

  const cloudModels = CLOUD_MODELS.map((c) => <option key={c.id} value={c.id}>{c.label}</option>);
  const title = initial ? 'Edit automation' : 'New automation';
  return (
    <Dialog title={title} onClose={onClose} width={640} align="top">
      <div className="max-h-[75vh] overflow-auto pr-1">
        <h2 className="mb-3 text-lg font-semibold">{title}</h2>
        <div className="mb-3 flex items-center gap-3 text-sm">
          <span>Tag</span>
          {initial ? <TagChip tag={tags.find((t) => t.id === initial.tag_id)} id={initial.tag_id} /> : (
            <select className="field w-auto" aria-label="Tag" value={tagId} onChange={(e) => setTagId(e.target.value)}>
              <option value="">Pick a tag…</option>
              {free.map((t) => <option key={t.id} value={t.id}>{t.name}</option>)}
              <option value={NEW_TAG}>+ Create a new tag…</option>
            </select>
          )}
          {!initial && tagId === NEW_TAG && (
            <>
              <input className="field w-40" aria-label="Tag name" placeholder="Tag name" value={newName} onChange={(e) => setNewName(e.target.value)} />
              <input type="color" aria-label="Tag colour" value={newColor} onChange={(e) => setNewColor(e.target.value)} />
            </>
          )}
          <label className="ml-auto flex items-center gap-1"><input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} /> Enabled</label>
        </div>
        <h3 className="mb-1 text-sm font-semibold">When a meeting matches any of…</h3>
        <Chips label="Title contains" values={titles} onChange={setTitles} placeholder="e.g. standup, discovery — Enter to add" />
        <Chips label="Attendee emails" values={emails} onChange={setEmails} placeholder="e.g. ana@yourcompany.com" />
        <Chips label="Attendee names" values={names} onChange={setNames} placeholder="e.g. Ana" />
        <div className="mb-2 text-sm"><span className="block">Source</span>
          <Toggles label="Source" options={SOURCES} values={sources} onChange={(v) => setSources(v as string[])} />
        </div>
        <label className="mb-1 flex items-center gap-1 text-sm"><input type="checkbox" checked={windowOn} onChange={(e) => setWindowOn(e.target.checked)} /> Only within a schedule window</label>
        {windowOn && (
          <div className="mb-2 flex flex-wrap items-center gap-2 text-sm">
            <Toggles label="Days" options={WEEKDAY_CHIPS.map((d, i) => [i, d] as [number, string])} values={days} onChange={(v) => setDays(v as number[])} />
            <label>From <input type="time" className="field w-auto" value={from} onChange={(e) => setFrom(e.target.value)} /></label>
            <label>to <input type="time" className="field w-auto" value={to} onChange={(e) => setTo(e.target.value)} /></label>
          </div>
        )}
        <h3 className="mb-1 mt-3 text-sm font-semibold">…or let AI decide</h3>
        <textarea className="field mb-1" rows={2} aria-label="Category description" value={hint} onChange={(e) => setHint(e.target.value)}
          placeholder="Describe the meetings this should match, e.g. “sales calls with a prospective customer where pricing is discussed”." />
        <label className="mb-1 block text-sm">Model
          <select className="field" value={aiModel} onChange={(e) => setAiModel(e.target.value)}><option value="">Default model</option>{cloudModels}</select>
        </label>
        <p className="mb-3 text-xs text-muted-foreground">AI classification runs only when the conditions above don't already match.</p>
        <h3 className="mb-1 text-sm font-semibold">Then…</h3>
        <div className="grid grid-cols-2 gap-2 text-sm">
          <label>File into folder
            <select className="field" value={projectId} onChange={(e) => setProjectId(e.target.value)}>
              <option value="">— none —</option>
              <FolderOptions projects={projects} />
            </select>
          </label>
          <label>Run workflow
            <select className="field" value={workflowId} onChange={(e) => setWorkflowId(e.target.value)}>
              <option value="">— none —</option>{workflows.map((w) => <option key={w.id} value={w.id}>{w.name}</option>)}
            </select>
          </label>
          <label>Summary prompt
            <select className="field" value={promptId} onChange={(e) => setPromptId(e.target.value)}>
              <option value="">— none —</option>{library.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
            </select>
          </label>
          <label>Summary model
            <select className="field" value={summaryModel} onChange={(e) => setSummaryModel(e.target.value)}><option value="">Default model</option>{cloudModels}</select>
          </label>
          <label>Actions model
            <select className="field" value={actionsModel} onChange={(e) => setActionsModel(e.target.value)}><option value="">Default model</option>{cloudModels}</select>
          </label>
        </div>
        {promptId && <p className="mt-1 text-xs text-muted-foreground">The summary is generated only when the meeting doesn't already have one.</p>}
        <h3 className="mb-1 mt-3 text-sm font-semibold">Send to</h3>
        {sends.map((s, i) => {
          const dest = DESTINATIONS.find((d) => d.id === s.destination);
          const set = (p: Partial<AutomationSend>) => setSends((l) => l.map((x, j) => (j === i ? { ...x, ...p } : x)));
          return (
            <div key={i} className="mb-2 flex flex-wrap items-center gap-2 text-sm">
              <select className="field w-auto" aria-label="Destination" value={s.destination}
                onChange={(e) => setSends((l) => l.map((x, j) => (j === i ? { destination: e.target.value, mode: x.mode } : x)))}>
                {DESTINATIONS.map((d) => <option key={d.id} value={d.id}>{d.label}</option>)}
              </select>
              <select className="field w-auto" aria-label="Mode" value={s.mode} onChange={(e) => set({ mode: e.target.value as 'ask' | 'auto' })}>
                <option value="ask" title="Queue for approval before sending">Ask first</option>
                <option value="auto" title="Send automatically">Auto</option>
              </select>
              {dest?.target && (
                <>
                  <input className="field w-32" placeholder={`${dest.target} name`} value={s.target?.name ?? ''} onChange={(e) => set({ target: { ...s.target, type: dest.target, name: e.target.value } })} />
                  <input className="field w-24" placeholder={`${dest.target} id`} value={s.target?.id ?? ''} onChange={(e) => set({ target: { ...s.target, type: dest.target, id: e.target.value } })} />
                </>
              )}
              <button type="button" className="btn-icon" aria-label="Remove send" onClick={() => setSends((l) => l.filter((_x, j) => j !== i))}><X size={14} /></button>
              {s.destination === 'dovmer_pack' && (
                <div className="w-full text-xs text-muted-foreground">
                  <p>When the meeting is ready (transcript + summary — the summary is generated if missing), sends the title, date, attendees, summary, notes and approved action items to your Dovmer account, which proposes drafts, tasks and holds for you to approve there.</p>
                  <label className="flex items-center gap-1"><input type="checkbox" checked={s.includeTranscript === true} onChange={(e) => set({ includeTranscript: e.target.checked })} />
                    Include the full transcript <span>(off by default; very long transcripts are trimmed to the most recent part)</span></label>
                </div>
              )}
            </div>
          );
        })}
        <button type="button" className="btn mb-3" onClick={() => setSends((l) => [...l, { destination: 'dovmer', mode: 'ask' }])}>Add a send</button>
        {error && <p role="alert" className="mb-2 text-sm text-destructive">{error}</p>}
        <div className="flex justify-end gap-2">
          {initial && (
            <button type="button" className="btn mr-auto" title="Save, then run this automation on your past meetings" disabled={saving} onClick={() => void save(true)}>Run on past meetings…</button>
          )}
          <button type="button" className="btn" onClick={onClose}>Cancel</button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save(false)}>
            {saving ? 'Saving…' : initial ? 'Save changes' : 'Create automation'}
          </button>
        </div>
      </div>
    </Dialog>
  );
}

// --- run on past meetings ------------------------------------------------------------------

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
