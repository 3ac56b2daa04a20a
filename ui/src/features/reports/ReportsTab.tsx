// The knowledge view's Reports tab: reports from templates or scratch, their
// editor, runs on demand and the saved outputs of each report.
import { useCallback, useEffect, useState } from 'react';
import { useCopiedFlash } from '../../components/use-copied-flash';
import { useFields } from '../../components/use-fields';
import { Copy, Pencil, Play, Plus, Trash2 } from 'lucide-react';
import { deleteReport, deleteReportOutput, listReportOutputs, listReports, listTags, saveReport } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { Project, Tag } from '../../bridge/records';
import { CLOUD_MODELS } from '../../services/ai/models';
import { Dialog } from '../../components/Dialog';
import { Markdown } from '../../components/Markdown';
import { ErrorLine } from '../../components/ErrorLine';
import { FolderOptions } from '../../components/FolderOptions';
import { reportDeps } from './report-deps';
import { AiReport } from '../../shell/AiReport';
import {
  REPORT_TEMPLATES, type Report, type ReportCadence, type ReportOutput, type ReportTemplate, type ScopeType, mediumDate, readRange, runReport,
} from './reports';

const SCOPE_LABEL: Record<ScopeType, string> = { all: 'All meetings', folder: 'Folder', tag: 'Tag', date_range: 'Date range' };
const CADENCE_LABEL: Record<ReportCadence, string> = { manual: 'Manual', daily: 'Daily', weekly: 'Weekly' };

export const REPORT_ERRORS = {
  name: 'Give the report a name.',
  prompt: 'Add a prompt — what should this report produce?',
  folder: 'Pick a folder for this report.',
  tag: 'Pick a tag for this report.',
  range: 'Set a date range.',
} as const;

const dayInput = (ms: number) => { const d = new Date(ms); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; };

function target(r: Report, projects: Project[], tags: Tag[]): string {
  if (r.scope_type === 'folder') return projects.find((p) => p.id === r.scope_value)?.name ?? '(pick a folder)';
  if (r.scope_type === 'tag') return tags.find((t) => t.id === r.scope_value)?.name ?? '(pick a tag)';
  if (r.scope_type === 'date_range') {
    try { const v = JSON.parse(r.scope_value ?? ''); if (v.from && v.to) return `${v.from} – ${v.to}`; } catch { /* unreadable */ }
    return '(set dates)';
  }
  return '';
}

const blank = (t?: ReportTemplate): Report => ({
  id: '', name: t?.name ?? '', prompt: t?.prompt ?? '', scope_type: t?.scope_type ?? 'all', scope_value: null,
  cadence: t?.cadence ?? 'manual', model: t?.model ?? '', last_run_at: null, created_at: 0, updated_at: 0,
});

export function ReportsTab({ projects }: { projects: Project[] }) {
  const [reports, setReports] = useState<Report[] | null>(null);
  const [tags, setTags] = useState<Tag[]>([]);
  const [editing, setEditing] = useState<Report | null>(null);
  const [picking, setPicking] = useState(false);
  const [viewing, setViewing] = useState<Report | null>(null);
  // The report running now and the line about the last run.
  const [{ running, message }, setRun] = useFields(() => ({ running: null as string | null, message: null as string | null }));
  const { running: setRunning, message: setMessage } = setRun;
  const [deleting, setDeleting] = useState<Report | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const load = useCallback(() => {
    setLoadError(null);
    listReports<Report[]>().then((r) => setReports(r ?? []), (e) => setLoadError(errorText(e)));
    listTags<Tag[]>().then((t) => setTags(t ?? []), () => {});
  }, []);
  useEffect(load, [load]);

  const run = async (r: Report) => {
    setRunning(r.id);
    setMessage(null);
    try {
      const out = await runReport(r, { interactive: true, notify: false }, reportDeps);
      setMessage(out.count === 0 ? `“${r.name}”: no meetings matched this report's scope yet.`
        : `“${r.name}” ran over ${out.count} meeting${out.count === 1 ? '' : 's'}.`);
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setRunning(null);
      load();
    }
  };

  const templates = (
    <div className="grid grid-cols-2 gap-2">
      {REPORT_TEMPLATES.map((t) => (
        <button key={t.key} type="button" className="rounded border border-border p-2 text-left text-sm hover:bg-muted" onClick={() => { setPicking(false); setEditing(blank(t)); }}>
          <span className="block font-medium">{t.name}</span><span className="block text-xs text-muted-foreground">{t.blurb}</span>
          <span className="text-xs">{SCOPE_LABEL[t.scope_type]} · {CADENCE_LABEL[t.cadence]}</span>
        </button>
      ))}
      <button type="button" className="rounded border border-dashed border-border p-2 text-left text-sm" onClick={() => { setPicking(false); setEditing(blank()); }}>Start from scratch</button>
    </div>
  );

  if (viewing) {
    const fresh = reports?.find((r) => r.id === viewing.id) ?? viewing;
    return <Outputs report={fresh} projects={projects} tags={tags} running={running === fresh.id} onBack={() => setViewing(null)} onEdit={() => setEditing(fresh)} onRun={() => void run(fresh)} message={message} />;
  }
  return (
    <div className="flex flex-col gap-3 p-4 text-sm">
      <header className="flex items-center gap-2">
        <h2 className="mr-auto text-lg font-semibold">Reports</h2>
        <button type="button" className="btn btn-primary" onClick={() => setPicking(true)}><Plus size={14} /> New report</button>
      </header>
      {message && <p role="status">{message}</p>}
      {loadError !== null ? <ErrorLine message={loadError} onRetry={load} />
        : reports === null ? <p className="text-muted-foreground">Loading…</p> : reports.length === 0 ? (
        <div>
          <h3 className="font-semibold">Reflect over your meetings</h3>
          <p className="mb-2 text-muted-foreground">A report runs a prompt over a set of your meeting summaries — cross-meeting themes, a project rollup, a weekly reflection, sales insights. Start from a template below.</p>
          {templates}
        </div>
      ) : (
        <ul className="flex flex-col gap-2">
          {reports.map((r) => (
            <li key={r.id} data-report={r.id} className="flex items-center gap-2 rounded border border-border p-2">
              <div className="flex-1">
                <span className="block font-medium">{r.name}</span>
                <span className="text-xs text-muted-foreground">{SCOPE_LABEL[r.scope_type]}{r.scope_type !== 'all' ? `: ${target(r, projects, tags)}` : ''} · {CADENCE_LABEL[r.cadence]} · {r.last_run_at ? `last run ${mediumDate(r.last_run_at)}` : 'never run'}</span>
                <button type="button" className="block text-xs underline" onClick={() => setViewing(r)}>{r.last_run_at ? 'View past results' : 'No results yet — run it to create the first'}</button>
              </div>
              <button type="button" className="btn" disabled={running === r.id} onClick={() => void run(r)}><Play size={12} /> Run now</button>
              <button type="button" className="btn-icon" aria-label="Edit report" onClick={() => setEditing(r)}><Pencil size={14} /></button>
              <button type="button" className="btn-icon" aria-label="Delete report" onClick={() => setDeleting(r)}><Trash2 size={14} /></button>
            </li>
          ))}
        </ul>
      )}
      {picking && (
        <Dialog title="New report" onClose={() => setPicking(false)} width={560}>
          <h2 className="mb-1 text-lg font-semibold">New report</h2>
          <p className="mb-2 text-sm text-muted-foreground">Pick a starting point — you can edit everything before saving.</p>
          {templates}
        </Dialog>
      )}
      {editing && <ReportEditor report={editing} projects={projects} tags={tags} onClose={() => setEditing(null)} onSaved={() => { setEditing(null); load(); }} />}
      {deleting && (
        <Dialog title="Delete report" role="alertdialog" onClose={() => setDeleting(null)}>
          <p className="mb-3">Delete the report “{deleting.name}” and all its saved outputs?</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="btn" onClick={() => setDeleting(null)}>Cancel</button>
            <button type="button" className="btn btn-danger" onClick={async () => {
              try { await deleteReport({ id: deleting.id }); } catch (e) { setMessage(errorText(e)); }
              setDeleting(null);
              load();
            }}>Delete</button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

function ReportEditor({ report, projects, tags, onClose, onSaved }: { report: Report; projects: Project[]; tags: Tag[]; onClose: () => void; onSaved: () => void }) {
  const [r, setR] = useState(report);
  const range = readRange(r.scope_value);
  const [from, setFrom] = useState(() => (range ? dayInput(range.from) : dayInput(Date.now() - 7 * 86_400_000)));
  const [to, setTo] = useState(() => (range ? dayInput(range.to) : dayInput(Date.now())));
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    if (!r.name.trim()) return setError(REPORT_ERRORS.name);
    if (!r.prompt.trim()) return setError(REPORT_ERRORS.prompt);
    if (r.scope_type === 'folder' && !r.scope_value) return setError(REPORT_ERRORS.folder);
    if (r.scope_type === 'tag' && !r.scope_value) return setError(REPORT_ERRORS.tag);
    if (r.scope_type === 'date_range' && (!from || !to)) return setError(REPORT_ERRORS.range);
    const scope_value = r.scope_type === 'all' ? null : r.scope_type === 'date_range' ? JSON.stringify({ from, to }) : r.scope_value;
    try {
      await saveReport({ report: { ...r, name: r.name.trim(), prompt: r.prompt.trim(), scope_value, created_at: 0, updated_at: 0 } });
      onSaved();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const title = report.id ? 'Edit report' : 'New report';
  return (
    <Dialog title={title} onClose={onClose} width={600} align="top">
      <div className="max-h-[75vh] overflow-auto text-sm">
        <h2 className="mb-2 text-lg font-semibold">{title}</h2>
        <label className="mb-2 block">Name <input className="field" placeholder="e.g. Weekly reflection" value={r.name} onChange={(e) => setR({ ...r, name: e.target.value })} /></label>
        <div className="mb-2 grid grid-cols-2 gap-2">
          <label>Scope
            <select className="field" value={r.scope_type} onChange={(e) => {
              const scope_type = e.target.value as ScopeType;
              setR({ ...r, scope_type, scope_value: null });
              if (scope_type === 'date_range') { setFrom(dayInput(Date.now() - 7 * 86_400_000)); setTo(dayInput(Date.now())); }
            }}>
              <option value="all">All meetings</option><option value="folder">A folder</option><option value="tag">A tag</option><option value="date_range">A date range</option>
            </select>
          </label>
          <label>Cadence
            <select className="field" value={r.cadence} onChange={(e) => setR({ ...r, cadence: e.target.value as ReportCadence })}>
              <option value="manual">Manual (run when I click)</option><option value="daily">Daily</option><option value="weekly">Weekly</option>
            </select>
          </label>
        </div>
        {r.scope_type === 'folder' && (
          <select className="field mb-2" aria-label="Folder" value={r.scope_value ?? ''} onChange={(e) => setR({ ...r, scope_value: e.target.value || null })}>
            <option value="">Pick a folder…</option>
            <FolderOptions projects={projects} />
          </select>
        )}
        {r.scope_type === 'tag' && (tags.length === 0
          ? <p className="mb-2 text-xs text-muted-foreground">No tags yet — create tags on meetings first (Automations), or use a folder/all.</p>
          : (
            <select className="field mb-2" aria-label="Tag" value={r.scope_value ?? ''} onChange={(e) => setR({ ...r, scope_value: e.target.value || null })}>
              <option value="">Pick a tag…</option>{tags.map((t) => <option key={t.id} value={t.id}>{t.name}</option>)}
            </select>
          ))}
        {r.scope_type === 'date_range' && (
          <div className="mb-2 flex gap-2">
            <label>From <input type="date" className="field" value={from} onChange={(e) => setFrom(e.target.value)} /></label>
            <label>To <input type="date" className="field" value={to} onChange={(e) => setTo(e.target.value)} /></label>
          </div>
        )}
        <label className="mb-2 block">Model
          <select className="field" value={r.model} onChange={(e) => setR({ ...r, model: e.target.value })}>
            <option value="">Default model</option>{CLOUD_MODELS.map((m) => <option key={m.id} value={m.id}>{m.label}</option>)}
          </select>
        </label>
        <label className="block">Prompt
          <textarea className="field" rows={9} placeholder="What should this report produce? e.g. Summarise the recurring themes across these meetings…" value={r.prompt} onChange={(e) => setR({ ...r, prompt: e.target.value })} />
        </label>
        <p className="mb-2 text-xs text-muted-foreground">The report runs over each meeting's title, date and summary (not full transcripts).</p>
        {error && <p role="alert" className="mb-2 text-destructive">{error}</p>}
        <div className="flex justify-end gap-2">
          <button type="button" className="btn" onClick={onClose}>Cancel</button>
          <button type="button" className="btn btn-primary" onClick={() => void save()}>Save</button>
        </div>
      </div>
    </Dialog>
  );
}

function Outputs({ report, projects, tags, running, onBack, onEdit, onRun, message }: {
  report: Report; projects: Project[]; tags: Tag[]; running: boolean; onBack: () => void; onEdit: () => void; onRun: () => void; message: string | null;
}) {
  const [outputs, setOutputs] = useState<ReportOutput[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const { copied, flash: flashCopied } = useCopiedFlash();
  const [deleting, setDeleting] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const load = useCallback(() => {
    setLoadError(null);
    listReportOutputs<ReportOutput[]>({ reportId: report.id }).then((o) => {
      const list = o ?? [];
      setOutputs(list);
      setSelected((s) => (s && list.some((x) => x.id === s) ? s : list[0]?.id ?? null));
    }, (e) => setLoadError(errorText(e)));
  }, [report.id]);
  useEffect(load, [load, report.last_run_at, running]);
  const out = outputs?.find((o) => o.id === selected) ?? null;
  return (
    <div className="flex h-full flex-col gap-2 p-4 text-sm">
      <header className="flex items-center gap-2">
        <button type="button" className="btn" onClick={onBack}>Back</button>
        <h2 className="mr-auto text-lg font-semibold">{report.name} <span className="text-xs font-normal text-muted-foreground">{SCOPE_LABEL[report.scope_type]}{report.scope_type !== 'all' ? `: ${target(report, projects, tags)}` : ''} · {CADENCE_LABEL[report.cadence]}</span></h2>
        <button type="button" className="btn" onClick={onEdit}>Edit</button>
        <button type="button" className="btn btn-primary" disabled={running} onClick={onRun}>Run now</button>
      </header>
      {message && <p role="status">{message}</p>}
      {loadError !== null && <ErrorLine message={loadError} onRetry={load} />}
      <div className="flex min-h-0 flex-1 gap-3">
        <ul className="w-60 shrink-0 overflow-auto">
          {loadError === null && outputs?.length === 0 && <li className="text-muted-foreground">No runs yet. Click “Run now” to generate the first one.</li>}
          {(outputs ?? []).map((o) => (
            <li key={o.id}><button type="button" className={`w-full rounded px-2 py-1 text-left ${o.id === selected ? 'bg-primary/10' : ''}`} onClick={() => setSelected(o.id)}>
              {mediumDate(o.generated_at)}<span className="block text-xs text-muted-foreground">{o.scope_label}</span></button></li>
          ))}
        </ul>
        <div className="min-w-0 flex-1 overflow-auto">
          {!out ? <p className="text-muted-foreground">Select a run on the left, or generate a new one.</p> : (
            <>
              <div className="mb-2 flex items-center gap-2">
                <h3 className="mr-auto font-semibold">{out.title}</h3>
                <button type="button" className="btn" onClick={async () => { await navigator.clipboard?.writeText(out.body_md).catch(() => {}); flashCopied(true); }}>
                  <Copy size={14} /> {copied ? 'Copied' : 'Copy'}</button>
                <AiReport surface="report" output={out.body_md} />
                <button type="button" className="btn-icon" aria-label="Delete output" onClick={() => setDeleting(true)}><Trash2 size={14} /></button>
              </div>
              <p className="mb-2 text-xs text-muted-foreground">{out.scope_label}</p>
              <Markdown text={out.body_md} />
            </>
          )}
        </div>
      </div>
      {deleting && out && (
        <Dialog title="Delete output" role="alertdialog" onClose={() => setDeleting(false)}>
          <p className="mb-3">Delete this saved output?</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="btn" onClick={() => setDeleting(false)}>Cancel</button>
            <button type="button" className="btn btn-danger" onClick={async () => { await deleteReportOutput({ id: out.id }).catch(() => {}); setDeleting(false); load(); }}>Delete</button>
          </div>
        </Dialog>
      )}
    </div>
  );
}
