// Setting up auto-sort: approving the folders it may file into and its two
// settings. The "To sort" page and the settings card both show these.
import { useState } from 'react';
import { errorText } from '../../bridge/invoke';
import type { Project } from '../../bridge/records';
import { generate } from '../../services/ai/generation';
import { route } from '../../services/ai/routing';
import { kv } from '../../services/settings';
import type { LibraryProps } from '../../shell/slots';
import { track } from '../../services/track';
import { autogenModel } from '../../services/ai/model-choice';
import { type Proposal, approveFolders, proposeFolders } from './proposals';
import {
  AUTO_NEW_KEY, type SortConfig, folderPath, readAutoNew, readConfig, readThreshold, writeThreshold,
} from './sort';

/** Approved folders that still exist, in their approved order. */
export const approvedFolders = (cfg: SortConfig | null, projects: readonly Project[]) =>
  (cfg?.folders ?? []).filter((f) => projects.some((p) => p.id === f.id));

export function FolderSetup({ projects, onDone, onCancel, level = 2 }: {
  projects: Project[]; onDone: (c: SortConfig) => void; onCancel: (() => void) | null; level?: 2 | 3;
}) {
  const store = kv();
  const [rows, setRows] = useState<Proposal[]>(() => approvedFolders(readConfig(store), projects)
    .map((f) => ({ id: f.id, name: folderPath(projects, f.id), hint: f.hint, include: true })));
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [draft, setDraft] = useState('');
  const [error, setError] = useState<string | null>(null);
  const propose = async () => {
    setBusy(true);
    setError(null);
    try {
      const r = await proposeFolders({ generate, autogenModel, route: (m) => route(m), store });
      setRows(r.proposals);
      setNote(r.note);
    } catch (e) { setError(errorText(e)); } finally { setBusy(false); }
  };
  const count = rows.filter((r) => r.include && r.name.trim()).length;
  const Heading = level === 2 ? 'h2' : 'h3';
  return (
    <div className="flex flex-col gap-3">
      <Heading className="font-semibold">Set up your folders</Heading>
      <p className="text-muted-foreground">Sonvel looks at your existing folders, the titles you use most and a sample of what your meetings are about, then proposes folders. Nothing is created until you approve.</p>
      <button type="button" className="btn self-start" disabled={busy} onClick={() => void propose()}>Propose folders</button>
      {note && <p>{note}</p>}
      <ul className="flex flex-col gap-1">
        {rows.map((r, i) => (
          <li key={`${r.id ?? 'new'}-${i}`} className="flex items-center gap-2">
            <input type="checkbox" aria-label={`Include ${r.name}`} checked={r.include} onChange={(e) => setRows((l) => l.map((x, j) => (j === i ? { ...x, include: e.target.checked } : x)))} />
            <input className="field w-56" aria-label="Folder name" value={r.name} onChange={(e) => setRows((l) => l.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))} />
            <input className="field flex-1" placeholder="What goes here (optional)" value={r.hint} onChange={(e) => setRows((l) => l.map((x, j) => (j === i ? { ...x, hint: e.target.value } : x)))} />
            <span className="text-xs text-muted-foreground">{r.id ? 'existing' : 'new'}</span>
            <select className="field w-auto" aria-label="Merge into…" value="" onChange={(e) => {
              const target = Number(e.target.value);
              setRows((l) => {
                const t = l[target];
                const merged = { ...t, hint: [t.hint, r.hint].filter(Boolean).join('; ').slice(0, 200), id: t.id ?? r.id };
                return l.map((x, j) => (j === target ? merged : x)).filter((_x, j) => j !== i);
              });
            }}>
              <option value="">Merge into…</option>
              {rows.map((x, j) => (j === i ? null : <option key={j} value={j}>{x.name}</option>))}
            </select>
          </li>
        ))}
      </ul>
      <div className="flex gap-2">
        <input className="field w-72" placeholder='Add a folder, e.g. "Quillon / Claims portal"' value={draft} onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Enter' && draft.trim()) { setRows((l) => [...l, { id: null, name: draft.trim(), hint: '', include: true }]); setDraft(''); } }} />
      </div>
      {error && <p role="alert" className="text-destructive">{error}</p>}
      <div className="flex gap-2">
        <button type="button" className="btn btn-primary" disabled={busy || count === 0} onClick={async () => {
          setBusy(true);
          try { onDone(await approveFolders(rows, store, Date.now(), track)); } catch (e) { setError(errorText(e)); } finally { setBusy(false); }
        }}>Approve {count} folders</button>
        {onCancel && <button type="button" className="btn" onClick={onCancel}>Cancel</button>}
      </div>
    </div>
  );
}

/** The threshold for filing on its own, and sorting new meetings. `onChange` follows every stored change. */
export function SortSettings({ onChange }: { onChange?: () => void }) {
  const store = kv();
  const [threshold, setThreshold] = useState(() => readThreshold(store));
  const [autoNew, setAutoNew] = useState(() => readAutoNew(store));
  return (
    <>
      <label className="mt-2 block">File automatically when the classifier is at least {Math.round(threshold * 100)}% sure
        <input type="range" min={0.5} max={0.95} step={0.05} value={threshold} className="block w-64"
          onChange={(e) => { const v = Number(e.target.value); setThreshold(v); writeThreshold(store, v); onChange?.(); }} />
      </label>
      <p className="text-xs text-muted-foreground">Lower files more meetings on its own; higher sends more to "To sort" for you to check. Meetings whose title doesn't match their content always go to "To sort".</p>
      <label className="mt-2 block">
        <input type="checkbox" checked={autoNew} onChange={(e) => {
          setAutoNew(e.target.checked);
          store.setItem(AUTO_NEW_KEY, e.target.checked ? 'true' : 'false');
          onChange?.();
        }} /> Sort new meetings into folders once their summary is ready
      </label>
      <p className="text-xs text-muted-foreground">Uses your auto-generation model. A folder you chose yourself is never changed.</p>
    </>
  );
}

/** The settings card's body: the approved folders (or their setup), the two settings and the way to the review page. */
export function AutoSortSetup({ projects, reviewCount, actions, onSaved }: LibraryProps & { onSaved: () => void }) {
  const [cfg, setCfg] = useState(() => readConfig(kv()));
  const [editing, setEditing] = useState(false);
  const approved = approvedFolders(cfg, projects);
  return (
    <div className="flex flex-col gap-2">
      {approved.length === 0 || editing ? (
        <FolderSetup projects={projects} level={3} onCancel={approved.length > 0 ? () => setEditing(false) : null}
          onDone={(c) => { setCfg(c); setEditing(false); actions.changed(); onSaved(); }} />
      ) : (
        <div className="flex flex-col gap-1">
          <p>Sorting into {approved.length} folder{approved.length === 1 ? '' : 's'}: {approved.map((f) => folderPath(projects, f.id)).join(', ')}</p>
          <button type="button" className="btn self-start" onClick={() => setEditing(true)}>Edit folders</button>
        </div>
      )}
      <SortSettings onChange={onSaved} />
      <button type="button" className="btn self-start" onClick={() => actions.selectToSort()}>
        Open To sort{reviewCount > 0 ? ` (${reviewCount} waiting)` : ''}
      </button>
    </div>
  );
}
