// A folder's automations: its rules with their schedule and actions, the
// rule editor with templates, the run history, and the folder reports list
// shown above a folder's meetings. The work itself is the runner's.
import { useCallback, useEffect, useReducer, useState } from 'react';
import { useLoad } from '../../../components/use-cancellable-job';
import { useCopiedFlash } from '../../../components/use-copied-flash';
import { ArrowLeft, Copy, History, Pencil, Play, Trash2 } from 'lucide-react';
import {
  deleteReportOutput, folderReportsList, folderRuleDelete, folderRuleRuns, folderRuleSave, folderRulesList, listAutomations, listTags,
} from '../../../bridge/commands.gen';
import { errorText } from '../../../bridge/invoke';
import type { Tag } from '../../../bridge/records';
import { defaultModel } from '../../../services/ai/model-choice';
import { CLOUD_MODELS } from '../../../services/ai/models';
import { ensureCloudPermission } from '../../../services/ai/consent';
import { Dialog } from '../../../components/Dialog';
import { track } from '../../../services/track';
import { Markdown } from '../../../components/Markdown';
import { ErrorLine } from '../../../components/ErrorLine';
import { automationModels } from '../engine';
import { type StoredAutomation, readAutomation } from '../match';
import { folderRules } from '../wiring';
import { autogenModel } from '../../../services/ai/model-choice';
import type { ReportOutput } from '../../reports';
import { type FolderRuleRun, ruleModels } from './run';
import { DESTINATION_LABELS, actionsLine, detailLine, runMessage } from './texts';
import {
  type FolderRule, type RuleConfig, WEEKDAY_NAMES, machineZone, nextOccurrence, readRuleConfig, scheduleText,
} from './schedule';

const lines = (...b: string[]) => b.join('\n\n');
const STATUS_PROMPT = lines(
  'You are writing a weekly status update for one project from its recent meeting summaries. Produce a Markdown report with these sections:',
  '## Where things stand\nA tight paragraph on current status.', '## Progress this period\nWhat moved forward, citing meetings by title and date.',
  '## Decisions made', '## Open items and blockers\nWith owners where known.', '## Risks', '## Next steps', 'Use only the summaries provided.');
const COACHING_PROMPT = lines(
  'You are summarising a week of coaching sessions from their summaries. Produce a Markdown digest covering:',
  '## Themes we worked on', '## Breakthroughs and insights', '## Commitments made\nWho committed to what, by when.', '## Patterns to watch',
  '## Suggested focus for the next session', 'Be warm and specific, cite sessions by date, and use only what is in the summaries.');

export interface RuleTemplate { key: string; name: string; blurb: string; config: () => RuleConfig }
const base = () => readRuleConfig({ schedule: { tz: machineZone() } });
export const RULE_TEMPLATES: readonly RuleTemplate[] = [
  { key: 'digest', name: 'Weekly digest', blurb: 'Every Monday 08:00: a digest of the meetings filed here since the last run.', config: base },
  { key: 'status', name: 'Weekly project status', blurb: 'Every Friday 16:00: a status rollup across this folder and its subfolders.',
    config: () => { const c = base(); c.schedule = { ...c.schedule, cadence: 'weekly', day_of_week: 5, time: '16:00' }; c.include_subfolders = true; c.digest.prompt = STATUS_PROMPT; return c; } },
  { key: 'coaching', name: 'Coaching digest', blurb: "Every Sunday 18:00: themes, commitments and focus from this week's sessions.",
    config: () => { const c = base(); c.schedule = { ...c.schedule, cadence: 'weekly', day_of_week: 0, time: '18:00' }; c.digest.prompt = COACHING_PROMPT; return c; } },
  { key: 'tasks', name: 'Daily task sweep', blurb: 'Every day 18:00: suggest tasks for new meetings here (no digest).',
    config: () => { const c = base(); c.schedule = { ...c.schedule, cadence: 'daily', time: '18:00' }; c.digest.enabled = false; c.extract_tasks = true; return c; } },
];

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
const when = (ms: number) => new Date(ms).toLocaleString(undefined, { month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit' });

const BADGE: Record<string, string> = {
  done: 'bg-emerald-100 text-emerald-800', empty: 'bg-muted text-muted-foreground', running: 'bg-sky-100 text-sky-800', failed: 'bg-red-100 text-red-800',
};

export function FolderRunList({ runs, ruleNames, tags }: { runs: FolderRuleRun[]; ruleNames?: Record<string, string>; tags: Tag[] }) {
  const tagName = (id: string) => tags.find((t) => t.id === id)?.name ?? id;
  return (
    <ul className="flex flex-col gap-1">
      {runs.map((r) => (
        <li key={r.id} className="rounded border border-border px-2 py-1 text-sm">
          <div className="flex flex-wrap items-center gap-2">
            {ruleNames && <span className="font-medium">{ruleNames[r.rule_id] ?? 'Deleted rule'}</span>}
            <span>{r.trigger === 'manual' ? 'Run now' : 'Scheduled'}</span>
            <span>· {plural(r.meeting_count, 'meeting')}</span>
            <span className={`rounded px-1.5 text-xs ${BADGE[r.status] ?? ''}`}>{r.status}</span>
            <span className="text-xs text-muted-foreground">{when(r.started_at)}</span>
          </div>
          <p className={`text-xs ${r.status === 'failed' ? 'text-destructive' : 'text-muted-foreground'}`}>{detailLine(r, tagName)}</p>
        </li>
      ))}
    </ul>
  );
}

export interface FolderPanelProps { folderId: string; folderName: string; hasSubfolders: boolean; onClose: () => void }

export function FolderRulesPanel({ folderId, folderName, hasSubfolders, onClose }: FolderPanelProps) {
  const [rules, setRules] = useState<FolderRule[] | null>(null);
  const [tags, setTags] = useState<Tag[]>([]);
  const [autos, setAutos] = useState<StoredAutomation[]>([]);
  const [mode, setMode] = useState<{ kind: 'list' } | { kind: 'edit'; rule: FolderRule | null; template: RuleTemplate } | { kind: 'history'; rule: FolderRule }>({ kind: 'list' });
  const [message, setMessage] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busyHere, setBusyHere] = useState<Set<string>>(new Set());
  // The runner's own state (what runs now) is read while drawing: a change draws again.
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [deleting, setDeleting] = useState<FolderRule | null>(null);
  const runner = folderRules();

  const load = useCallback(() => {
    setLoadError(null);
    folderRulesList<FolderRule[]>({ projectId: folderId }).then((r) => setRules(r ?? []), (e) => setLoadError(errorText(e)));
    listTags<Tag[]>().then((t) => setTags(t ?? []), () => {});
    listAutomations<StoredAutomation[]>().then((a) => setAutos(a ?? []), () => {});
  }, [folderId]);
  useEffect(() => { track('feature_used', { feature: 'folder_automations', action: 'opened' }); }, []);
  useEffect(() => { load(); return runner.onChange(() => { load(); redraw(); }); }, [load, runner]);

  const tagName = (id: string) => tags.find((t) => t.id === id)?.name ?? id;
  const save = async (rule: FolderRule | null, name: string, enabled: boolean, cfg: RuleConfig) => {
    await folderRuleSave({ rule: {
      id: rule?.id ?? '', project_id: folderId, name, enabled, config: JSON.stringify(cfg), last_run_at: null, last_period: null, created_at: 0, updated_at: 0,
    } });
    track('feature_used', { feature: 'folder_automations', action: 'rule_saved' });
    runner.changed();
  };
  const runNow = async (rule: FolderRule) => {
    setBusyHere((s) => new Set(s).add(rule.id));
    setMessage(null);
    try {
      const cfg = readRuleConfig(rule.config);
      const all = autos.map(readAutomation);
      await ensureCloudPermission(ruleModels(cfg, defaultModel(), autogenModel(),
        (t) => { const a = all.find((x) => x.tag_id === t); return a ? automationModels(a, [], defaultModel(), autogenModel()) : []; })).catch(() => false);
      const r = await runner.runRule(rule.id, 'manual');
      setMessage(runMessage(rule.name, r));
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setBusyHere((s) => { const n = new Set(s); n.delete(rule.id); return n; });
    }
  };

  const zone = machineZone();
  return (
    <Dialog title="Automations for this folder" onClose={onClose} width={640} align="top">
      <div className="max-h-[75vh] overflow-auto pr-1">
        {mode.kind === 'list' && (
          <>
            <h2 className="mb-1 text-lg font-semibold">Automations for this folder</h2>
            <p className="mb-3 text-sm text-muted-foreground">Rules for {folderName} run on a schedule over this folder's meetings. Digests appear under Folder reports at the top of the folder. Rules run on this computer while Sonvel is open; a run that was missed while it was closed runs once when it next opens.</p>
            {message && <p role="status" className="mb-2 text-sm">{message}</p>}
            {loadError !== null ? <ErrorLine message={loadError} onRetry={load} />
              : rules === null ? <p className="text-sm text-muted-foreground">Loading…</p> : (
              <ul className="mb-3 flex flex-col gap-2">
                {rules.map((r) => {
                  const cfg = readRuleConfig(r.config);
                  const busy = busyHere.has(r.id) || runner.busy(r.id);
                  return (
                    <li key={r.id} data-rule={r.id} className="rounded border border-border p-2 text-sm">
                      <div className="flex items-center gap-2">
                        <span className="font-medium">{r.name}</span>
                        {!r.enabled && <span className="rounded bg-muted px-1.5 text-xs">Paused</span>}
                        <label className="ml-auto flex items-center gap-1 text-xs" title="Run on schedule">
                          <input type="checkbox" role="switch" aria-label="On" checked={r.enabled}
                            onChange={() => void save(r, r.name, !r.enabled, cfg).catch((e) => setMessage(errorText(e)))} /> On
                        </label>
                        <button type="button" className="btn" disabled={busy} onClick={() => void runNow(r)}><Play size={12} /> Run now</button>
                        <button type="button" className="btn-icon" aria-label="History" onClick={() => setMode({ kind: 'history', rule: r })}><History size={14} /></button>
                        <button type="button" className="btn-icon" aria-label="Edit rule" onClick={() => setMode({ kind: 'edit', rule: r, template: RULE_TEMPLATES[0] })}><Pencil size={14} /></button>
                        <button type="button" className="btn-icon" aria-label="Delete rule" onClick={() => setDeleting(r)}><Trash2 size={14} /></button>
                      </div>
                      <p className="text-xs text-muted-foreground">
                        {scheduleText(cfg.schedule)}{cfg.schedule.tz !== zone ? ` (${cfg.schedule.tz})` : ''} · {cfg.window === 'all' ? 'all meetings' : 'new since last run'}{cfg.include_subfolders ? ' · with subfolders' : ''}
                      </p>
                      <p className="text-xs">{actionsLine(cfg, tagName)}</p>
                      <p className="text-xs text-muted-foreground">
                        {r.enabled ? `Next run ${when(nextOccurrence(cfg.schedule, Date.now()))}` : 'Not scheduled'}{r.last_run_at ? ` · Last run ${when(r.last_run_at)}` : ' · Never run'}
                      </p>
                    </li>
                  );
                })}
              </ul>
            )}
            {loadError === null && rules !== null && rules.length === 0 && <p className="mb-2 text-sm">No rules for this folder yet. Start from one of these:</p>}
            <div className="grid grid-cols-2 gap-2">
              {RULE_TEMPLATES.map((t) => (
                <button key={t.key} type="button" className="rounded border border-border p-2 text-left text-sm hover:bg-muted"
                  onClick={() => setMode({ kind: 'edit', rule: null, template: t })}>
                  <span className="block font-medium">{t.name}</span><span className="text-xs text-muted-foreground">{t.blurb}</span>
                </button>
              ))}
            </div>
          </>
        )}
        {mode.kind === 'edit' && (
          <RuleEditor rule={mode.rule} template={mode.template} folderName={folderName} hasSubfolders={hasSubfolders} tags={tags} automations={autos}
            onCancel={() => setMode({ kind: 'list' })}
            onSave={async (name, enabled, cfg) => { await save(mode.rule, name, enabled, cfg); setMode({ kind: 'list' }); }} />
        )}
        {mode.kind === 'history' && <RuleHistory rule={mode.rule} tags={tags} onBack={() => setMode({ kind: 'list' })} />}
      </div>
      {deleting && (
        <Dialog title="Delete rule" role="alertdialog" onClose={() => setDeleting(null)}>
          <p className="mb-3 text-sm">Delete “{deleting.name}”? Its saved folder reports and run history go too.</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="btn" onClick={() => setDeleting(null)}>Cancel</button>
            <button type="button" className="btn btn-danger" onClick={async () => {
              try { await folderRuleDelete({ id: deleting.id }); } catch (e) { setMessage(errorText(e)); }
              setDeleting(null);
              runner.changed();
            }}>Delete</button>
          </div>
        </Dialog>
      )}
    </Dialog>
  );
}

export const RULE_ERRORS = { name: 'Give the rule a name.', nothing: 'Pick at least one thing for the rule to do.' } as const;

function RuleEditor({ rule, template, folderName, hasSubfolders, tags, automations, onCancel, onSave }: {
  rule: FolderRule | null; template: RuleTemplate; folderName: string; hasSubfolders: boolean; tags: Tag[]; automations: StoredAutomation[];
  onCancel: () => void; onSave: (name: string, enabled: boolean, cfg: RuleConfig) => Promise<void>;
}) {
  const [name, setName] = useState(rule?.name ?? `${template.name} · ${folderName}`);
  const [enabled, setEnabled] = useState(rule?.enabled ?? true);
  const [cfg, setCfg] = useState<RuleConfig>(() => (rule ? readRuleConfig(rule.config) : template.config()));
  const [error, setError] = useState<string | null>(null);
  const s = cfg.schedule;
  const set = (fn: (c: RuleConfig) => void) => setCfg((c) => { const n = structuredClone(c); fn(n); return n; });
  const submit = async () => {
    if (!name.trim()) { setError(RULE_ERRORS.name); return; }
    const does = (cfg.digest.enabled && cfg.digest.prompt.trim()) || cfg.extract_tasks || cfg.automation_tag_ids.length || cfg.sends.length;
    if (!does) { setError(RULE_ERRORS.nothing); return; }
    try { await onSave(name.trim(), enabled, cfg); } catch (e) { setError(errorText(e)); }
  };
  const tagName = (id: string) => tags.find((t) => t.id === id)?.name ?? id;
  return (
    <div className="text-sm">
      <h2 className="mb-3 text-lg font-semibold">{rule ? 'Edit folder rule' : 'New folder rule'}</h2>
      <label className="mb-2 block">Name <input className="field" value={name} onChange={(e) => setName(e.target.value)} /></label>
      <div className="mb-1 flex flex-wrap items-center gap-2">
        <select className="field w-auto" aria-label="Cadence" value={s.cadence} onChange={(e) => set((c) => { c.schedule.cadence = e.target.value as RuleConfig['schedule']['cadence']; })}>
          <option value="daily">Every day</option><option value="weekly">Every week</option><option value="monthly">Every month</option>
        </select>
        {s.cadence === 'weekly' && (
          <select className="field w-auto" aria-label="Weekday" value={s.day_of_week} onChange={(e) => set((c) => { c.schedule.day_of_week = Number(e.target.value); })}>
            {WEEKDAY_NAMES.map((d, i) => <option key={d} value={i}>on {d}</option>)}
          </select>
        )}
        {s.cadence === 'monthly' && (
          <select className="field w-auto" aria-label="Day of month" value={s.day_of_month} onChange={(e) => set((c) => { c.schedule.day_of_month = Number(e.target.value); })}>
            {Array.from({ length: 31 }, (_v, i) => <option key={i} value={i + 1}>on day {i + 1}</option>)}
          </select>
        )}
        <label>at <input type="time" className="field w-auto" aria-label="Time" value={s.time} onChange={(e) => { if (e.target.value) set((c) => { c.schedule.time = e.target.value; }); }} /></label>
      </div>
      <p className="mb-3 text-xs text-muted-foreground">
        Next run {when(nextOccurrence(s, Date.now()))} · times are in {s.tz}{s.cadence === 'monthly' && s.day_of_month > 28 ? ' · shorter months run on their last day' : ''}
      </p>
      <h3 className="mb-1 font-semibold">Which meetings</h3>
      <label className="block"><input type="radio" name="window" checked={cfg.window === 'since_last_run'} onChange={() => set((c) => { c.window = 'since_last_run'; })} /> Only meetings filed here since the last run</label>
      <label className="block"><input type="radio" name="window" checked={cfg.window === 'all'} onChange={() => set((c) => { c.window = 'all'; })} /> Every meeting in the folder (digests use the most recent 40)</label>
      {hasSubfolders && <label className="block"><input type="checkbox" checked={cfg.include_subfolders} onChange={(e) => set((c) => { c.include_subfolders = e.target.checked; })} /> Include subfolders</label>}
      <h3 className="mb-1 mt-3 font-semibold">What it does</h3>
      <label className="block"><input type="checkbox" checked={cfg.digest.enabled} onChange={(e) => set((c) => { c.digest.enabled = e.target.checked; })} /> Write a folder report from the meeting summaries</label>
      {cfg.digest.enabled && (
        <div className="mb-2 ml-5">
          <select className="field mb-1" aria-label="Digest model" value={cfg.digest.model} onChange={(e) => set((c) => { c.digest.model = e.target.value; })}>
            <option value="">Default model</option>{CLOUD_MODELS.map((m) => <option key={m.id} value={m.id}>{m.label}</option>)}
          </select>
          <textarea className="field" rows={7} aria-label="Digest prompt" value={cfg.digest.prompt} onChange={(e) => set((c) => { c.digest.prompt = e.target.value; })} />
        </div>
      )}
      <label className="block"><input type="checkbox" checked={cfg.extract_tasks} onChange={(e) => set((c) => { c.extract_tasks = e.target.checked; })} /> Suggest tasks</label>
      <p className="ml-5 text-xs text-muted-foreground">Extracts action items from each meeting that has none yet. They land on the Tasks board as suggestions for you to approve.</p>
      <p className="mt-2">Run automations</p>
      <p className="text-xs text-muted-foreground">Runs your existing automation rules over these meetings. Each rule's own conditions still apply, meetings it already handled are skipped, and Ask sends wait in Pending approvals.</p>
      {automations.length === 0 ? <p className="text-xs">You have no automations yet (Automations → Rules).</p> : automations.map((a) => (
        <label key={a.tag_id} className="block"><input type="checkbox" checked={cfg.automation_tag_ids.includes(a.tag_id)}
          onChange={(e) => set((c) => { c.automation_tag_ids = e.target.checked ? [...c.automation_tag_ids, a.tag_id] : c.automation_tag_ids.filter((t) => t !== a.tag_id); })} /> {tagName(a.tag_id)}</label>
      ))}
      <p className="mt-2">Send each meeting</p>
      <p className="text-xs text-muted-foreground">Sends run automatically and once per meeting (you need to be signed in). For an approval step, use an automation with an Ask send instead.</p>
      {Object.entries(DESTINATION_LABELS).map(([id, [label, hint]]) => {
        const on = cfg.sends.find((x) => x.destination === id);
        return (
          <div key={id}>
            <label className="block" title={hint}><input type="checkbox" checked={!!on}
              onChange={(e) => set((c) => { c.sends = e.target.checked ? [...c.sends, id === 'dovmer_pack' ? { destination: id, includeTranscript: false } : { destination: id }] : c.sends.filter((x) => x.destination !== id); })} /> {label}</label>
            {on && id === 'dovmer_pack' && (
              <label className="ml-5 block text-xs"><input type="checkbox" checked={on.includeTranscript === true}
                onChange={(e) => set((c) => { c.sends = c.sends.map((x) => (x.destination === id ? { ...x, includeTranscript: e.target.checked } : x)); })} /> Also send the full transcript</label>
            )}
          </div>
        );
      })}
      <label className="mt-3 block"><input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} /> Run on schedule</label>
      {(cfg.digest.enabled || cfg.extract_tasks) && (
        <p className="text-xs text-muted-foreground">Each run uses your AI model: one call for the report, plus one per meeting for task suggestions. On a paid route that costs tokens.</p>
      )}
      {error && <p role="alert" className="mt-2 text-destructive">{error}</p>}
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className="btn" onClick={onCancel}>Cancel</button>
        <button type="button" className="btn btn-primary" onClick={() => void submit()}>Save rule</button>
      </div>
    </div>
  );
}

function RuleHistory({ rule, tags, onBack }: { rule: FolderRule; tags: Tag[]; onBack: () => void }) {
  const { value: runs, error, retry } = useLoad(
    async () => (await folderRuleRuns<FolderRuleRun[]>({ ruleId: rule.id, limit: 100 })) ?? [], [rule.id]);
  return (
    <div>
      <button type="button" className="btn mb-2" onClick={onBack}><ArrowLeft size={14} /> Back</button>
      <h2 className="mb-2 text-lg font-semibold">History · {rule.name}</h2>
      {error !== null ? <ErrorLine message={error} onRetry={retry} />
        : runs === null ? <p className="text-sm text-muted-foreground">Loading…</p>
        : runs.length === 0 ? <p className="text-sm text-muted-foreground">This rule hasn't run yet.</p> : <FolderRunList runs={runs} tags={tags} />}
    </div>
  );
}

/** Folder reports above a folder's meetings. */
export function FolderReports({ folderIds }: { folderIds: string[] }) {
  const [reports, setReports] = useState<ReportOutput[]>([]);
  const [open, setOpen] = useState(true);
  const [all, setAll] = useState(false);
  const [shown, setShown] = useState<ReportOutput | null>(null);
  const { copied, flash: flashCopied } = useCopiedFlash();
  const key = folderIds.join('\u0000');
  const load = useCallback(() => {
    folderReportsList<ReportOutput[]>({ projectIds: key ? key.split('\u0000') : [], limit: 50 }).then((r) => setReports(r ?? []), () => {});
  }, [key]);
  useEffect(() => { load(); return folderRules().onChange(load); }, [load]);
  if (reports.length === 0) return null;
  const list = all ? reports : reports.slice(0, 3);
  return (
    <section className="mb-3 rounded border border-border p-2 text-sm">
      <button type="button" className="font-semibold" aria-expanded={open} onClick={() => setOpen((o) => !o)}>Folder reports ({reports.length})</button>
      {open && (
        <ul className="mt-1 flex flex-col gap-1">
          {list.map((r) => (
            <li key={r.id}><button type="button" className="text-left" onClick={() => setShown(r)}>
              <span className="font-medium">{r.title}</span> <span className="text-xs text-muted-foreground">{r.scope_label} · {when(r.generated_at)}</span>
            </button></li>
          ))}
          {reports.length > 3 && <li><button type="button" className="text-xs underline" onClick={() => setAll((a) => !a)}>{all ? 'Show fewer' : `Show all ${reports.length}`}</button></li>}
        </ul>
      )}
      {shown && (
        <Dialog title={shown.title} onClose={() => setShown(null)} width={720}>
          <h2 className="text-lg font-semibold">{shown.title}</h2>
          <p className="mb-2 text-xs text-muted-foreground">{shown.scope_label}</p>
          <div className="max-h-[60vh] overflow-auto"><Markdown text={shown.body_md} /></div>
          <div className="mt-3 flex justify-end gap-2">
            <button type="button" className="btn" onClick={async () => {
              await navigator.clipboard?.writeText(shown.body_md).catch(() => {});
              flashCopied(true);
            }}><Copy size={14} /> {copied ? 'Copied' : 'Copy'}</button>
            <button type="button" className="btn btn-danger" onClick={async () => {
              if (!window.confirm('Delete this folder report?')) return;
              await deleteReportOutput({ id: shown.id }).catch(() => {});
              setShown(null);
              load();
            }}><Trash2 size={14} /> Delete</button>
          </div>
        </Dialog>
      )}
    </section>
  );
}
