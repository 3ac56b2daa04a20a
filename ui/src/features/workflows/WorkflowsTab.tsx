// The Workflows tab: chained prompt blocks run over the transcript, their
// stored outputs, single runs and "Run all" in the keyed job store.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useCopiedFlash } from '../../components/use-copied-flash';
import { useFields } from '../../components/use-fields';
import { ArrowDown, Check, ChevronDown, ChevronRight, Copy, Loader2, Pencil, Plus } from 'lucide-react';
import { getWorkflowOutputs, listWorkflows, setWorkflowOutput } from '../../bridge/commands.gen';
import { formatDateTime, transcriptText } from '../../bridge/format';
import { SYSTEM_MODEL } from '../../bridge/platform';
import { offeredText } from '../../bridge/build-words';
import { errorText } from '../../bridge/invoke';
import type { FullMeeting, Workflow, WorkflowBlock, WorkflowOutput } from '../../bridge/records';
import { NoAiError } from '../../services/ai/errors';
import { defaultModel } from '../../services/ai/model-choice';
import { remapModel } from '../../services/ai/models';
import { generate } from '../../services/ai/generation';
import { Dialog } from '../../components/Dialog';
import { BlockError, isSend, runSingleBlock, runWorkflowInteractive, type RunDeps } from './run';
import { WorkflowEditor } from './LibraryView';
import { destinationLabel } from '../sharing';
import { sendMessage } from '../sharing';
import { outside } from '../sharing';
import { jobs } from '../../components/job-store';
import { Markdown } from '../../components/Markdown';
import { useJob } from '../../components/use-job';

const blockDestination = (b: WorkflowBlock) => destinationLabel(b.send?.destination ?? '');
const sendTarget = (b: WorkflowBlock) => blockDestination(b) + (b.send?.target?.name ? ` → ${b.send.target.name}` : '');

function modelLabel(model: string | null | undefined): string {
  if (!model) return 'Default model';
  if (SYSTEM_MODEL && model.startsWith('apple:')) return 'Apple Intelligence';
  if (model.startsWith('local:')) return 'Local model';
  const parts = model.split('/');
  return parts[parts.length - 1];
}

function blockErrorText(e: unknown): string {
  const cause = e instanceof BlockError ? e.cause : e;
  if (cause instanceof NoAiError) return offeredText('workflowBlockNoAi');
  return errorText(e);
}

/** Sends the meeting and answers the send's line; none while sending is not connected (the runner says so). */
function sendStep(meetingId: string): RunDeps['send'] {
  const sends = outside().sends;
  if (!sends.available()) return undefined;
  return async (b) => {
    const to = { destination: b.send!.destination, target: b.send!.target ?? null };
    return sendMessage(to.destination, await sends.send(meetingId, to, { interactive: true }));
  };
}

interface RunMeta { fromPage: number }
interface Ask { block: WorkflowBlock; answer: (yes: boolean) => void }

// Tells a job started on this page apart from one started before it opened.
let pageSeq = 0;

export function WorkflowsTab({ meeting, onSeek }: { meeting: FullMeeting; onSeek: (ms: number) => void }) {
  const [workflows, setWorkflows] = useState<Workflow[] | null>(null);
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  // The chosen workflow's blocks: their outputs, the one running and the failures.
  const [{ outputs, blockErrors, runningBlock }, setBlocks] = useFields(() => ({
    outputs: {} as Record<string, WorkflowOutput>, blockErrors: {} as Record<string, string>, runningBlock: null as string | null,
  }));
  const { outputs: setOutputs, blockErrors: setBlockErrors, runningBlock: setRunningBlock } = setBlocks;
  // How the blocks show: folded ones, and the output being edited.
  const [{ collapsed, editing }, setShown] = useFields(() => ({
    collapsed: new Set<string>() as Set<string>, editing: null as { id: string; text: string } | null,
  }));
  const { collapsed: setCollapsed, editing: setEditing } = setShown;
  const { copied, flash: flashCopied } = useCopiedFlash<string>();
  const [ask, setAsk] = useState<Ask | null>(null);
  // Open with the workflow the editor starts on (none: its first one).
  const [editor, setEditor] = useState<{ start: string | null } | null>(null);
  const [me] = useState(() => ++pageSeq);
  const askRef = useRef<Ask | null>(null);
  askRef.current = ask;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => { mounted.current = false; askRef.current?.answer(false); };
  }, []);

  const workflow = workflows?.find((w) => w.id === chosenId) ?? null;
  const key = `wf:${meeting.id}:${workflow?.id ?? 'none'}`;
  const job = useJob<RunMeta, unknown>(key);

  const readList = useCallback(() => {
    listWorkflows<Workflow[]>().then((list) => {
      if (!mounted.current) return;
      setWorkflows(list);
      setListError(null);
      setChosenId((c) => (list.some((w) => w.id === c) ? c : list[0]?.id ?? null));
    }, (e) => { if (mounted.current) setListError(errorText(e)); });
  }, []);
  useEffect(() => { readList(); }, [readList]);
  // The editor saves or deletes workflows as it goes: the list is read again whichever way it closes.
  const closeEditor = () => { setEditor(null); readList(); };

  const readOutputs = useCallback(async (wf: Workflow | null) => {
    if (!wf) { setOutputs({}); return; }
    try {
      const list = await getWorkflowOutputs<WorkflowOutput[]>({ meetingId: meeting.id, workflowId: wf.id });
      if (mounted.current) setOutputs(Object.fromEntries(list.map((o) => [o.block_id, o])));
    } catch (e) { if (mounted.current) setListError(errorText(e)); }
  }, [meeting.id]);
  useEffect(() => { void readOutputs(workflow); }, [workflow, readOutputs]);

  // When the job ends, the stored outputs are read again and the job is cleared.
  useEffect(() => {
    if (job.status === 'done' || job.status === 'error') {
      void readOutputs(workflow);
      jobs.clear(key);
      setRunningBlock(null);
    }
  }, [job.status, key, workflow, readOutputs]);

  const confirm = (block: WorkflowBlock) => new Promise<boolean>((resolve) => {
    if (!mounted.current) { resolve(false); return; }
    setAsk({ block, answer: (yes) => { setAsk(null); resolve(yes); } });
  });

  const deps = (wf: Workflow): RunDeps => ({
    generate: (input, instruction, model) => generate(input, instruction, model ? remapModel(model) : defaultModel(), { interactive: true }),
    store: async (blockId, output) => { await setWorkflowOutput({ meetingId: meeting.id, workflowId: wf.id, blockId, output }); },
    send: sendStep(meeting.id),
    confirm,
    onBlockStart: (id) => { if (mounted.current) setRunningBlock(id); },
    onBlockOutput: (id, output) => {
      if (mounted.current) setOutputs((o) => ({ ...o, [id]: { block_id: id, output, updated_at: Date.now() } }));
    },
  });

  const start = (work: (wf: Workflow) => Promise<unknown>) => {
    if (!workflow) return;
    const wf = workflow;
    setBlockErrors({});
    void jobs.run<RunMeta, unknown>(key, {
      meta: { fromPage: me },
      run: () => work(wf).catch((e) => {
        if (mounted.current && e instanceof BlockError) setBlockErrors({ [e.blockId]: blockErrorText(e) });
        throw e;
      }),
    });
  };
  const text = transcriptText(meeting.segments);
  const runAll = () => start((wf) => runWorkflowInteractive(wf, text, deps(wf)));
  const runOne = (block: WorkflowBlock) => start((wf) => runSingleBlock(wf, block, text,
    Object.fromEntries(Object.values(outputs).map((o) => [o.block_id, o.output])), deps(wf)));

  const busy = job.status === 'running';
  const hasSegments = meeting.segments.length > 0;
  const copy = async (id: string, value: string) => {
    try { await navigator.clipboard.writeText(value); flashCopied(id); } catch { /* nothing to show */ }
  };
  const saveEdit = async (blockId: string) => {
    if (!workflow || !editing) return;
    try {
      await setWorkflowOutput({ meetingId: meeting.id, workflowId: workflow.id, blockId, output: editing.text });
      setEditing(null);
      await readOutputs(workflow);
    } catch (e) { setBlockErrors({ [blockId]: errorText(e) }); }
  };

  if (workflows === null) {
    if (!listError) return <Loader2 className="animate-spin text-muted-foreground" aria-label="Loading workflows" />;
    return (
      <div className="flex items-center gap-2 text-sm">
        <p role="alert" className="text-danger">{listError}</p>
        <button type="button" className="btn" onClick={readList}>Retry</button>
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <select className="field w-auto" aria-label="Workflow" title="Workflow" value={workflow?.id ?? ''} disabled={workflows.length === 0}
          onChange={(e) => setChosenId(e.target.value)}>
          {workflows.length === 0 ? <option value="">No workflows yet</option> : workflows.map((w) => <option key={w.id} value={w.id}>{w.name}</option>)}
        </select>
        <button type="button" className="btn-primary" disabled={busy || !workflow || workflow.blocks.length === 0 || !hasSegments} onClick={runAll}>Run all</button>
        <button type="button" className="btn" onClick={() => setEditor({ start: workflow?.id ?? null })}><Pencil size={14} aria-hidden="true" /> Edit workflows</button>
        {busy && job.status === 'running' && job.meta?.fromPage !== me && (
          <span className="flex items-center gap-1 text-xs text-muted-foreground"><Loader2 size={14} className="animate-spin" />Running…</span>
        )}
      </div>
      {listError && <p role="alert" className="text-sm text-danger">{listError}</p>}
      {workflows.length === 0 && (
        <div className="flex flex-col items-start gap-2 text-sm">
          <p className="text-muted-foreground">Build a workflow: chained prompt blocks that turn a transcript into user stories, feature lists, follow-up emails — whatever you need.</p>
          <button type="button" className="btn-primary" onClick={() => setEditor({ start: null })}><Plus size={14} aria-hidden="true" /> Create your first workflow</button>
        </div>
      )}
      {workflow && workflow.blocks.length === 0 && (
        <div className="flex flex-col items-start gap-2 text-sm">
          <p className="text-muted-foreground">This workflow has no blocks yet.</p>
          <button type="button" className="btn-primary" onClick={() => setEditor({ start: workflow.id })}><Plus size={14} aria-hidden="true" /> Add blocks</button>
        </div>
      )}
      <ol className="flex flex-col gap-1">
        {workflow?.blocks.map((b, i) => {
          const prev = workflow.blocks[i - 1];
          const source = workflow.blocks.find((x) => x.id === b.input);
          const open = !collapsed.has(b.id);
          const out = outputs[b.id];
          return (
            <li key={b.id} data-block={b.id}>
              {i > 0 && (
                <div className="flex justify-center py-1 text-xs text-muted-foreground">
                  {prev && b.input === prev.id ? <ArrowDown size={14} aria-label="takes the previous output" /> : b.input === 'transcript' ? 'from Transcript' : `from “${source?.name ?? b.input}”`}
                </div>
              )}
              <div className="rounded-[var(--radius)] border border-border p-3">
                <div className="flex items-center gap-2">
                  <button type="button" className="icon-btn" aria-label={open ? 'Collapse' : 'Expand'} title={open ? 'Collapse' : 'Expand'}
                    onClick={() => setCollapsed((s) => { const n = new Set(s); if (n.has(b.id)) n.delete(b.id); else n.add(b.id); return n; })}>
                    {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
                  </button>
                  <span className="font-semibold">{i + 1}. {b.name}</span>
                  <span className="text-xs text-muted-foreground">
                    {isSend(b)
                      ? `${sendTarget(b)} · ${b.send?.mode === 'auto' ? 'Auto' : 'Ask first'}`
                      : `${b.input === 'transcript' ? 'Transcript' : `← ${source?.name ?? b.input}`} · ${modelLabel(b.model)}`}
                  </span>
                  {runningBlock === b.id && busy && <Loader2 size={14} className="animate-spin" aria-label="Running" />}
                  <button type="button" className="btn ml-auto" disabled={busy || (!isSend(b) && !hasSegments)} onClick={() => runOne(b)}>
                    {isSend(b) ? 'Send' : 'Run'}
                  </button>
                </div>
                {open && (
                  <div className="mt-2 text-sm">
                    <p className="whitespace-pre-wrap text-xs text-muted-foreground">
                      {isSend(b) ? "Pushes this meeting's summary + approved action items to the connected destination." : b.prompt_text.split('\n').slice(0, 2).join('\n')}
                    </p>
                    {blockErrors[b.id] ? (
                      <p role="alert" className="mt-2 text-danger">{blockErrors[b.id]}</p>
                    ) : editing?.id === b.id ? (
                      <div className="mt-2 flex flex-col gap-1">
                        <textarea className="field" rows={10} aria-label="Output" value={editing.text} onChange={(e) => setEditing({ id: b.id, text: e.target.value })} />
                        <div className="flex gap-1">
                          <button type="button" className="btn" onClick={() => setEditing(null)}>Cancel</button>
                          <button type="button" className="btn-primary" onClick={() => void saveEdit(b.id)}>Save output</button>
                        </div>
                      </div>
                    ) : out ? (
                      <div className="mt-2">
                        <Markdown text={out.output} onSeek={onSeek} />
                        <div className="mt-1 flex items-center gap-2 text-xs text-muted-foreground">
                          <span>Updated {formatDateTime(out.updated_at)}</span>
                          <button type="button" className="icon-btn" aria-label="Copy" title="Copy" onClick={() => void copy(b.id, out.output)}>
                            {copied === b.id ? <Check size={14} /> : <Copy size={14} />}
                          </button>
                          <button type="button" className="btn-ghost" onClick={() => setEditing({ id: b.id, text: out.output })}>Edit</button>
                        </div>
                      </div>
                    ) : (
                      <p className="mt-2 text-xs text-muted-foreground">No output yet.</p>
                    )}
                  </div>
                )}
              </div>
            </li>
          );
        })}
      </ol>
      {editor && (
        <Dialog title="Workflows" onClose={closeEditor} width={760}>
          <div className="flex max-h-[80vh] flex-col gap-3 overflow-y-auto">
            <div>
              <h2 className="font-semibold">Workflows</h2>
              <p className="mt-1 text-sm text-muted-foreground">Reusable prompt pipelines — each block runs on the transcript or an earlier block's output.</p>
            </div>
            <WorkflowEditor initialId={editor.start} onSaved={closeEditor} />
            <div className="flex justify-end">
              <button type="button" className="btn" onClick={closeEditor}>Cancel</button>
            </div>
          </div>
        </Dialog>
      )}
      {ask && (
        <Dialog title="Send this meeting?" onClose={() => ask.answer(false)}>
          <h2 className="font-semibold">Send this meeting?</h2>
          <p className="mt-1 text-sm">Send this meeting to {sendTarget(ask.block)}?</p>
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" className="btn" onClick={() => ask.answer(false)}>Cancel</button>
            <button type="button" className="btn-primary" onClick={() => ask.answer(true)}>Send</button>
          </div>
        </Dialog>
      )}
    </div>
  );
}
