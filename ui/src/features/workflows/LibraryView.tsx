// The Library: the editable prompt library and the workflow editor. Mounted
// as a tab of the automations hub, or on its own with its heading.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ArrowDown, ArrowUp, Plus, Trash2 } from 'lucide-react';
import { deleteWorkflow, listWorkflows, saveWorkflow } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { Workflow, WorkflowBlock } from '../../bridge/records';
import { CLOUD_MODELS, LOCAL_MODELS, localModelId, localPickerLabel } from '../../services/ai/models';
import { BUILTIN_PROMPTS, type SummaryPrompt, prompts, savePrompts } from '../../services/ai/prompts';
import {
  DESTINATIONS, TRANSCRIPT, canSave, destinationOf, moveBlock, newPromptBlock, newSendBlock, newWorkflow, removeBlock,
  updateBlock,
} from './blocks';
import { isSend } from './run';

export function LibraryView({ standalone = false }: { standalone?: boolean }) {
  const [tab, setTab] = useState<'prompts' | 'workflows'>('prompts');
  return (
    <section className="flex flex-col gap-3" aria-label="Library">
      {standalone && (
        <header>
          <h1 className="text-xl font-bold">Library</h1>
          <p className="text-sm text-muted-foreground">Reusable prompts and workflow templates, available across all meetings.</p>
        </header>
      )}
      <div role="tablist" aria-label="Library" className="flex gap-1">
        {([['prompts', 'Prompts'], ['workflows', 'Workflows']] as const).map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id}
            className={`px-3 py-1 text-sm ${tab === id ? 'border-b-2 border-primary font-semibold' : 'text-muted-foreground'}`}
            onClick={() => setTab(id)}>{label}</button>
        ))}
      </div>
      {tab === 'prompts' ? <PromptLibrary /> : <WorkflowEditor />}
    </section>
  );
}

export function PromptLibrary() {
  const [list, setList] = useState<SummaryPrompt[]>(() => prompts());
  const store = (next: SummaryPrompt[]) => { setList(next); savePrompts(next); };
  const edit = (i: number, patch: Partial<SummaryPrompt>) => store(list.map((p, j) => (j === i ? { ...p, ...patch } : p)));
  return (
    <div className="flex flex-col gap-2">
      {list.map((p, i) => (
        <div key={p.id} data-prompt={p.id} className="flex flex-col gap-1 rounded border border-border p-2">
          <div className="flex items-center gap-2">
            <input className="field flex-1" aria-label="Prompt name" value={p.name} onChange={(e) => edit(i, { name: e.target.value })} />
            <button type="button" className="btn-icon" aria-label="Delete prompt" title="Delete prompt"
              onClick={() => store(list.filter((_, j) => j !== i))}><Trash2 size={14} /></button>
          </div>
          <textarea className="field" rows={3} aria-label="Prompt text" value={p.text} onChange={(e) => edit(i, { text: e.target.value })} />
        </div>
      ))}
      <div className="flex gap-2">
        <button type="button" className="btn" onClick={() => store([...list, { id: `custom-${Date.now()}`, name: 'New prompt', text: '' }])}>
          <Plus size={14} /> Add prompt
        </button>
        <button type="button" className="btn" onClick={() => store(BUILTIN_PROMPTS.map((p) => ({ ...p })))}>Reset to defaults</button>
      </div>
    </div>
  );
}

const MODEL_OPTIONS = [
  { id: '', label: 'Use my current model' },
  ...LOCAL_MODELS.map((m) => ({ id: localModelId(m), label: localPickerLabel(m) })),
  ...CLOUD_MODELS.map((m) => ({ id: m.id, label: m.label })),
];

/**
 * `initialId` picks the workflow shown first; `onSaved` runs after each save
 * (the meeting page closes its dialog with it).
 */
export function WorkflowEditor({ initialId = null, onSaved }: { initialId?: string | null; onSaved?: (w: Workflow) => void } = {}) {
  const [list, setList] = useState<Workflow[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [draft, setDraft] = useState<Workflow | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (savedTimer.current) clearTimeout(savedTimer.current); }, []);

  const load = useCallback(async (select?: string | null) => {
    try {
      const all = (await listWorkflows<Workflow[]>()) ?? [];
      setList(all);
      setLoadError(null);
      const pick = all.find((w) => w.id === select) ?? all[0] ?? null;
      setSelected(pick?.id ?? null);
      setDraft(pick ? structuredClone(pick) : null);
    } catch (e) {
      setLoadError(errorText(e));
    }
  }, []);
  useEffect(() => { void load(initialId); }, [load, initialId]);

  const choose = (id: string) => {
    setSelected(id);
    setDraft(structuredClone(list?.find((w) => w.id === id) ?? null));
    setError(null);
  };
  const create = async () => {
    setError(null);
    try {
      const made = await saveWorkflow<Workflow>({ workflow: { ...newWorkflow(list?.length ?? 0, Date.now()) } });
      await load(made?.id);
    } catch (e) { setError(errorText(e)); }
  };
  const remove = async () => {
    if (!selected) return;
    setError(null);
    try { await deleteWorkflow({ id: selected }); await load(); } catch (e) { setError(errorText(e)); }
  };
  const save = async () => {
    if (!draft || !canSave(draft.name, saving)) return;
    setSaving(true);
    setError(null);
    try {
      const stored = await saveWorkflow<Workflow>({ workflow: { ...draft, name: draft.name.trim(), created_at: draft.created_at ?? 0 } });
      setList((l) => (l ?? []).map((w) => (w.id === stored.id ? stored : w)));
      setDraft(structuredClone(stored));
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), 1500);
      onSaved?.(stored);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const setBlocks = (blocks: WorkflowBlock[]) => setDraft((d) => (d ? { ...d, blocks } : d));

  if (loadError) {
    return (
      <div className="flex items-center gap-2 text-sm">
        <p role="alert" className="text-destructive">{loadError}</p>
        <button type="button" className="btn" onClick={() => void load(selected)}>Retry</button>
      </div>
    );
  }
  if (list === null) return <p className="text-sm text-muted-foreground">Loading…</p>;
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <select className="field w-auto" aria-label="Workflow" value={selected ?? ''} disabled={list.length === 0}
          onChange={(e) => choose(e.target.value)}>
          {list.length === 0 ? <option value="">No workflows</option> : list.map((w) => <option key={w.id} value={w.id}>{w.name}</option>)}
        </select>
        <button type="button" className="btn" onClick={() => void create()}><Plus size={14} /> New workflow</button>
        <button type="button" className="btn" disabled={!selected} onClick={() => void remove()}><Trash2 size={14} /> Delete workflow</button>
      </div>
      {error && <p role="alert" className="text-sm text-destructive">{error}</p>}
      {draft && (
        <form className="flex flex-col gap-3" onSubmit={(e) => { e.preventDefault(); void save(); }}>
          <label className="flex flex-col gap-1 text-sm">
            Workflow name
            <input className="field" aria-label="Workflow name" value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
          </label>
          <ol className="flex flex-col gap-2">
            {draft.blocks.map((b, i) => (
              <BlockCard key={b.id} block={b} index={i} blocks={draft.blocks} onBlocks={setBlocks} />
            ))}
          </ol>
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" className="btn" onClick={() => setBlocks([...draft.blocks, newPromptBlock(Date.now())])}>
              <Plus size={14} /> Add block
            </button>
            <button type="button" className="btn" onClick={() => setBlocks([...draft.blocks, newSendBlock(Date.now())])}>
              <Plus size={14} /> Add send block
            </button>
            <button type="submit" className="btn btn-primary" disabled={!canSave(draft.name, saving)}>
              {saving ? 'Saving…' : 'Save workflow'}
            </button>
            {saved && <span role="status" className="text-sm text-muted-foreground">Saved</span>}
          </div>
        </form>
      )}
    </div>
  );
}

function BlockCard({ block: b, index: i, blocks, onBlocks }: {
  block: WorkflowBlock; index: number; blocks: WorkflowBlock[]; onBlocks: (b: WorkflowBlock[]) => void;
}) {
  const patch = (p: Partial<WorkflowBlock>) => onBlocks(updateBlock(blocks, i, p));
  const send = isSend(b) ? b.send! : null;
  const dest = send ? destinationOf(send.destination) : undefined;
  return (
    <li data-block={b.id} className="flex flex-col gap-2 rounded border border-border p-2 text-sm">
      <div className="flex items-center gap-2">
        <span className="font-semibold">{i + 1}.</span>
        <input className="field flex-1" aria-label="Block name" value={b.name} onChange={(e) => patch({ name: e.target.value })} />
        {send && <span className="rounded bg-muted px-1.5 text-xs">Send</span>}
        <button type="button" className="btn-icon" aria-label="Move up" title="Move up" disabled={i === 0}
          onClick={() => onBlocks(moveBlock(blocks, i, -1))}><ArrowUp size={14} /></button>
        <button type="button" className="btn-icon" aria-label="Move down" title="Move down" disabled={i === blocks.length - 1}
          onClick={() => onBlocks(moveBlock(blocks, i, 1))}><ArrowDown size={14} /></button>
        <button type="button" className="btn-icon" aria-label="Remove block" title="Remove block"
          onClick={() => onBlocks(removeBlock(blocks, i))}><Trash2 size={14} /></button>
      </div>
      {send ? (
        <>
          <p className="text-xs text-muted-foreground">Pushes this meeting's summary + approved action items to the connected destination. Connect it first in Settings → Connections.</p>
          <div className="flex flex-wrap gap-2">
            <select className="field w-auto" aria-label="Destination" value={send.destination}
              onChange={(e) => patch({ send: { destination: e.target.value, mode: send.mode } })}>
              {DESTINATIONS.map((d) => <option key={d.id} value={d.id}>{d.label}</option>)}
            </select>
            <select className="field w-auto" aria-label="Send mode" value={send.mode}
              onChange={(e) => patch({ send: { ...send, mode: e.target.value === 'auto' ? 'auto' : 'ask' } })}>
              <option value="ask" title="Confirm before sending">Ask first</option>
              <option value="auto" title="Send automatically">Auto</option>
            </select>
            {dest?.target && (['name', 'id'] as const).map((field) => (
              <input key={field} className="field w-40" aria-label={`${dest.target} ${field}`} placeholder={`${dest.target} ${field}`}
                value={send.target?.[field] ?? ''}
                onChange={(e) => patch({ send: { ...send, target: { ...send.target, type: dest.target, [field]: e.target.value } } })} />
            ))}
          </div>
        </>
      ) : (
        <>
          <div className="flex flex-wrap gap-2">
            <label className="flex items-center gap-1">Input
              <select className="field w-auto" aria-label="Input" value={b.input} onChange={(e) => patch({ input: e.target.value })}>
                <option value={TRANSCRIPT}>Transcript</option>
                {blocks.slice(0, i).map((x) => <option key={x.id} value={x.id}>{`Output of “${x.name}”`}</option>)}
              </select>
            </label>
            <label className="flex items-center gap-1">Model
              <select className="field w-auto" aria-label="Model" value={b.model ?? ''} onChange={(e) => patch({ model: e.target.value || null })}>
                {MODEL_OPTIONS.map((m) => <option key={m.id} value={m.id}>{m.label}</option>)}
              </select>
            </label>
          </div>
          <div className="flex items-center gap-2">
            <span>Prompt</span>
            <select className="field w-auto" aria-label="Insert from prompt library…" value=""
              onChange={(e) => {
                const p = prompts().find((x) => x.id === e.target.value);
                if (p) patch({ prompt_text: p.text, prompt_ref: p.id });
              }}>
              <option value="">Insert from prompt library…</option>
              {prompts().map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
            </select>
          </div>
          <textarea className="field" rows={4} aria-label="Prompt" value={b.prompt_text}
            placeholder="e.g. Extract user stories from this text as Markdown bullets…"
            onChange={(e) => patch({ prompt_text: e.target.value, prompt_ref: null })} />
        </>
      )}
    </li>
  );
}
