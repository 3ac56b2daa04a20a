// One chat over the user's meetings, used in four places: each gives a scope,
// a context builder and a system prompt. A persistent panel asks through the
// keyed job store and keeps its threads; the live one keeps nothing.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { useFields } from '../../components/use-fields';
import { History, Loader2, Plus, Send, Slash, Trash2 } from 'lucide-react';
import { listWorkflows, setWorkflowOutput } from '../../bridge/commands.gen';
import { transcriptText } from '../../bridge/format';
import { errorText } from '../../bridge/invoke';
import { shortcutLabel } from '../../bridge/platform';
import { offeredText } from '../../bridge/build-words';
import type { FullMeeting, Workflow } from '../../bridge/records';
import { NoAiError } from '../../services/ai/errors';
import { remapModel } from '../../services/ai/models';
import { modelFor } from '../../services/ai/model-choice';
import { chatWithConnections, generate } from '../../services/ai/generation';
import { prompts as savedPrompts } from '../../services/ai/prompts';
import { settings } from '../../services/settings';
import { track } from '../../services/track';
import { LengthSelect, ModelSelect, useChosenModel } from '../../services/ai/ModelSelect';
import {
  WORKFLOW_TEXTS, ask, clampIndex, connectionsApply, jobKey, pickerEntries, stepsHint, storeExchange, workflowAnswer,
  type Connection, type Length, type Scope,
} from './ask';
import { ageText, isLocalModel, type Shown } from './context';
import { useChatThread } from './use-chat-thread';
import { BlockError, runWorkflowInteractive } from '../workflows';
import { jobs } from '../../components/job-store';
import { Markdown } from '../../components/Markdown';
import { outside } from '../sharing';
import { useJob } from '../../components/use-job';
import { triggerTip } from '../../components/Dropdown';

export interface QuickAction { label: string; instruction: string }

export interface ChatPanelProps {
  scope: Scope;
  scopeId: string | null;
  /** The meeting of a meeting tab: its workflows join the "/" picker. */
  meeting?: FullMeeting | null;
  context?: ((question: string) => Promise<string> | string) | null;
  system: string;
  placeholder: string;
  busyLabel: string;
  emptyHint: ReactNode;
  onOpenSettings?: () => void;
  compact?: boolean;
  onSeek?: (ms: number) => void;
  /** Live catch-up: asked directly, nothing stored. */
  ephemeral?: boolean;
  quickActions?: QuickAction[];
  onExchange?: (question: string, answer: string) => void;
}

interface Meta { question: string; threadId: string | null }
interface Result { answer: string; threadId: string | null }

const NO_AI = new NoAiError().message;
const LOCAL_NOTE = ' (on-device model — the first run loads it and can take a minute)';
const isErrorLine = (m: Shown) => m.role === 'assistant' && m.content.startsWith('⚠️');
const errorLine = (text: string): Shown => ({ role: 'assistant', content: `⚠️ ${text || 'Something went wrong'}` });
const isQuestion = (m: Shown | undefined, q: string) => m?.role === 'user' && m.content === q;

type Entry = { kind: 'prompt'; name: string; text: string } | { kind: 'workflow'; workflow: Workflow };

export function ChatPanel(props: ChatPanelProps) {
  const { scope, scopeId, meeting = null, context = null, system, ephemeral = false, compact = false, onSeek } = props;
  const key = jobKey(scope, scopeId);
  const job = useJob<Meta, Result>(key);
  const {
    messages, setMessages, threadId, setThreadId, threads, threadsError, historyOpen, setHistoryOpen,
    readThreads, openThread, newChat, removeThread,
  } = useChatThread({ ephemeral, scope, scopeId });
  const [input, setInput] = useState('');
  const [notice, setNotice] = useState(false);
  const [liveBusy, setLiveBusy] = useState(false);
  const [model, chooseModel, modelState] = useChosenModel(settings.chatModel(), modelFor('chat'));
  const [length, setLength] = useState<Length>(() => settings.responseLength());
  const [connections, setConnections] = useState<Connection[]>([]);
  const [useConnections, setUseConnections] = useState(false);
  const [{ pickerClosed, highlight }, setPicker] = useFields(() => ({ pickerClosed: false, highlight: 0 }));
  const { pickerClosed: setPickerClosed, highlight: setHighlight } = setPicker;
  const [workflows, setWorkflows] = useState<Workflow[] | null>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const busy = ephemeral ? liveBusy : job.status === 'running';
  const local = isLocalModel(model);

  useCancellableJob(({ guard }) => {
    outside().connections().then(guard(setConnections), () => {});
  }, []);

  const meetingId = scope === 'meeting' ? meeting?.id ?? null : null;
  useCancellableJob(({ guard }) => {
    if (!meetingId) { setWorkflows(null); return; }
    listWorkflows<Workflow[]>().then(guard((w) => setWorkflows(Array.isArray(w) ? w : [])), guard(() => setWorkflows([])));
  }, [meetingId]);

  // The panel follows its job, also one that ran while the panel was closed.
  useEffect(() => {
    if (ephemeral || job.status === 'idle') return;
    const { question, threadId: jobThread } = job.meta;
    if (job.status === 'running') {
      setMessages((m) => (m.length === 0 ? [{ role: 'user', content: question }] : m));
      setThreadId((t) => t ?? jobThread);
      return;
    }
    if (job.status === 'done') {
      const { answer, threadId: stored } = job.result;
      setMessages((m) => {
        const last = m[m.length - 1];
        if (last?.role === 'assistant' && last.content === answer) return m;
        const asked = isQuestion(last, question) ? m : [...m, { role: 'user' as const, content: question }];
        return [...asked, { role: 'assistant', content: answer }];
      });
      setThreadId(stored);
      readThreads();
    } else if (job.error === NO_AI) {
      setNotice(true);
      setMessages((m) => (isQuestion(m[m.length - 1], question) ? m.slice(0, -1) : m));
      setInput((i) => (i === '' ? question : i));
    } else {
      setMessages((m) => [...m, errorLine(job.error)]);
    }
    jobs.clear(key);
  }, [job, key, ephemeral, readThreads]);

  useEffect(() => { endRef.current?.scrollIntoView?.({ block: 'end' }); }, [messages.length, busy]);

  const askWith = (shown: string, text: string, produce?: () => Promise<string>) => {
    if (busy) return;
    setNotice(false);
    const before = messages;
    setMessages([...before, { role: 'user', content: shown }]);
    const run = produce ?? (() => ask(
      { text, before, context, system, model, length, connections, useConnections },
      { generate: (u, s, m, o) => generate(u, s, m, o), chatWithConnections },
    ));
    if (ephemeral) {
      setLiveBusy(true);
      run().then(
        (answer) => { setMessages((m) => [...m, { role: 'assistant', content: answer }]); props.onExchange?.(shown, answer); },
        (e) => {
          if (e instanceof NoAiError) { setNotice(true); setMessages((m) => (isQuestion(m[m.length - 1], shown) ? m.slice(0, -1) : m)); }
          else setMessages((m) => [...m, errorLine(errorText(e))]);
        },
      ).finally(() => setLiveBusy(false));
      return;
    }
    const thread = threadId;
    void jobs.run<Meta, Result>(key, {
      meta: { question: shown, threadId: thread },
      run: async () => {
        const answer = await run();
        return { answer, threadId: await storeExchange(scope, scopeId, thread, shown, answer) };
      },
    });
  };

  const runWorkflow = (wf: Workflow) => async (): Promise<string> => {
    const m = meeting!;
    const sends = outside().sends;
    try {
      await runWorkflowInteractive(wf, transcriptText(m.segments), {
        generate: (input, instruction, blockModel) => generate(input, instruction, blockModel ? remapModel(blockModel) : model, { interactive: true }),
        store: async (blockId, output) => { await setWorkflowOutput({ meetingId: m.id, workflowId: wf.id, blockId, output }); },
        // Sends run without asking; those that ask for approval are skipped (no confirm given).
        send: sends.available()
          ? async (b) => { await sends.send(m.id, { destination: b.send!.destination, target: b.send!.target ?? null }, { interactive: true }); return 'Sent.'; }
          : undefined,
      });
    } catch (e) {
      const cause = e instanceof BlockError ? e.cause : e;
      if (cause instanceof NoAiError) return WORKFLOW_TEXTS.noAi;
      throw new Error(WORKFLOW_TEXTS.failed(wf.name, errorText(e)));
    }
    return workflowAnswer(wf);
  };

  const sendTyped = () => {
    const q = input;
    if (!q.trim() || busy) return;
    setInput('');
    track('chat_message_sent', { with_connections: connectionsApply(useConnections, connections, model), scope: scope === 'meeting' ? 'meeting' : 'library' });
    askWith(q, q);
  };

  // --- "/" picker ---
  const found = pickerEntries(input, savedPrompts(), meetingId ? workflows : null);
  const entries: Entry[] = [
    ...found.prompts.map((p) => ({ kind: 'prompt' as const, name: p.name, text: p.text })),
    ...found.workflows.map((w) => ({ kind: 'workflow' as const, workflow: w })),
  ];
  const pickerOpen = !busy && input.startsWith('/') && !pickerClosed;
  const current = clampIndex(highlight, entries.length);
  useEffect(() => { setHighlight(0); }, [input]);

  const edit = (value: string) => {
    if (!value.startsWith('/')) setPickerClosed(false);
    setInput(value);
  };
  const openPicker = () => {
    if (busy) return;
    setPickerClosed(false);
    setInput((i) => (i.startsWith('/') ? i : `/${i}`));
    inputRef.current?.focus();
  };
  const runEntry = (e: Entry) => {
    setInput('');
    setPickerClosed(false);
    if (e.kind === 'prompt') askWith(`/${e.name}`, e.text);
    else askWith(`/${e.workflow.name}`, '', runWorkflow(e.workflow));
  };

  const onKey = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if ((e.ctrlKey || e.metaKey) && e.key === '/') { e.preventDefault(); openPicker(); return; }
    if (pickerOpen) {
      if (e.key === 'ArrowDown') { e.preventDefault(); setHighlight(clampIndex(current + 1, entries.length)); return; }
      if (e.key === 'ArrowUp') { e.preventDefault(); setHighlight(clampIndex(current - 1, entries.length)); return; }
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setPickerClosed(true); return; }
      if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); if (entries[current]) runEntry(entries[current]); return; }
    }
    if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); sendTyped(); }
  };

  const Report = outside().reportButton;
  const connectionTip = local
    ? "Connections need a cloud model (local models can't call tools)."
    : `Let the model consult ${connections.map((c) => c.label).join(', ')} (read-only) to enrich answers.`;
  const showThreads = !ephemeral && (threads.length > 0 || messages.length > 0);

  return (
    <div className={`chat-panel flex min-h-0 flex-1 flex-col ${compact ? 'gap-2 text-sm' : 'gap-3'}`} data-testid="chat-panel">
      <div className="flex flex-wrap items-center gap-2">
        {threadsError !== null && !ephemeral && (
          <p role="alert" className="flex items-center gap-2 text-sm">
            <span>{threadsError}</span>
            <button type="button" className="btn py-0" onClick={readThreads}>Retry</button>
          </p>
        )}
        {showThreads && threadsError === null && (
          <div className="relative">
            <button type="button" className="btn" title={triggerTip(historyOpen, 'Past chats')} disabled={threads.length === 0} aria-expanded={historyOpen}
              onClick={() => setHistoryOpen((o) => !o)}>
              <History size={14} /> History <span className="text-xs text-muted-foreground">{threads.length}</span>
            </button>
            {historyOpen && (
              <>
                <div className="fixed inset-0 z-10" onMouseDown={() => setHistoryOpen(false)} />
                <ul role="menu" aria-label="Past chats" className="absolute left-0 z-20 mt-1 max-h-80 w-72 overflow-y-auto rounded-[var(--radius)] border border-border bg-card p-1 shadow-lg">
                  {threads.map((t) => (
                    <li key={t.id} className={`flex items-center gap-1 rounded ${t.id === threadId ? 'bg-muted' : ''}`}>
                      <button type="button" role="menuitem" className="min-w-0 flex-1 px-2 py-1.5 text-left" onClick={() => void openThread(t)}>
                        <span className="block truncate">{t.title || 'Untitled chat'}</span>
                        <span className="text-xs text-muted-foreground">{ageText(t.updated_at, Date.now())}</span>
                      </button>
                      <button type="button" className="icon-btn h-7 w-7" aria-label="Delete chat" title="Delete chat" onClick={() => removeThread(t)}>
                        <Trash2 size={14} />
                      </button>
                    </li>
                  ))}
                </ul>
              </>
            )}
          </div>
        )}
        {showThreads && (
          <button type="button" className="btn" title="Start a new chat (this one stays in History)" onClick={newChat}><Plus size={14} /> New chat</button>
        )}
        <div className="ml-auto flex flex-wrap items-center gap-2">
          {connections.length > 0 && (
            <label className="flex items-center gap-1 text-xs" title={connectionTip}>
              <input type="checkbox" disabled={local} checked={useConnections && !local} onChange={(e) => setUseConnections(e.target.checked)} />
              Connections
            </label>
          )}
          <ModelSelect value={model} state={modelState} title="AI model for this chat" onChange={(id) => { chooseModel(id); settings.setChatModel(id); }} />
          <LengthSelect value={length} onChange={(v) => { setLength(v); settings.setResponseLength(v); }} />
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto" role="log" aria-label="Chat messages">
        {messages.length === 0 && !busy && <div className="py-6 text-center text-sm text-muted-foreground">{props.emptyHint}</div>}
        <ul className="flex flex-col gap-3">
          {messages.map((m, i) => (
            <li key={i} data-role={m.role} className={m.role === 'user' ? 'self-end whitespace-pre-wrap rounded-[var(--radius)] bg-muted px-3 py-2' : 'chat-answer'}>
              {m.role === 'user' ? m.content : (
                <>
                  <Markdown text={m.content} onSeek={onSeek} />
                  {Report && !isErrorLine(m) && <Report surface="chat" model={model} content={m.content} />}
                </>
              )}
            </li>
          ))}
        </ul>
        {busy && (
          <p role="status" className="mt-3 flex items-center gap-2 text-sm text-muted-foreground">
            <Loader2 size={14} className="animate-spin" /> {props.busyLabel}{local ? LOCAL_NOTE : ''}
          </p>
        )}
        {notice && (
          <p role="alert" className="banner banner-danger mt-3">
            {offeredText('chatNoAi')}{' '}
            {props.onOpenSettings && <button type="button" className="font-semibold text-accent underline" onClick={props.onOpenSettings}>Open Settings →</button>}
          </p>
        )}
        <div ref={endRef} />
      </div>

      {props.quickActions && props.quickActions.length > 0 && (
        <div className="flex flex-wrap gap-2">
          {props.quickActions.map((a) => (
            <button key={a.label} type="button" className="btn" disabled={busy} onClick={() => askWith(a.label, a.instruction)}>{a.label}</button>
          ))}
        </div>
      )}

      <div className="relative flex items-end gap-2">
        {pickerOpen && (
          <>
            <div className="fixed inset-0 z-10" onMouseDown={() => setPickerClosed(true)} />
            <div role="listbox" aria-label="Run from your library" className="absolute bottom-full left-0 z-20 mb-1 max-h-72 w-80 overflow-y-auto rounded-[var(--radius)] border border-border bg-card p-1 text-sm shadow-lg">
              <p className="px-2 py-1 text-xs font-semibold text-muted-foreground">Run from your library</p>
              {entries.length === 0 && <p className="px-2 py-1.5 text-muted-foreground">No matching prompts. Manage them under Automations → Library.</p>}
              {found.prompts.length > 0 && <p className="px-2 pt-1 text-xs uppercase tracking-wide text-muted-foreground">Prompts</p>}
              {entries.map((e, i) => (
                <div key={e.kind === 'prompt' ? `p:${e.name}:${i}` : `w:${e.workflow.id}`}>
                  {e.kind === 'workflow' && i === found.prompts.length && <p className="px-2 pt-1 text-xs uppercase tracking-wide text-muted-foreground">Workflows</p>}
                  <button type="button" role="option" aria-selected={i === current}
                    className={`flex w-full items-center justify-between gap-2 rounded px-2 py-1.5 text-left ${i === current ? 'bg-muted' : ''}`}
                    onMouseEnter={() => setHighlight(i)} onMouseDown={(ev) => ev.preventDefault()} onClick={() => runEntry(e)}>
                    <span className="truncate">{e.kind === 'prompt' ? e.name : e.workflow.name}</span>
                    {e.kind === 'workflow' && <span className="text-xs text-muted-foreground">{stepsHint(e.workflow.blocks.length)}</span>}
                  </button>
                </div>
              ))}
              <p className="border-t border-border px-2 pt-1 text-xs text-muted-foreground">↑↓ navigate · ⏎ run · esc close</p>
            </div>
          </>
        )}
        <button type="button" className="icon-btn" aria-label="Run a saved prompt or workflow" disabled={busy}
          title={`Run a saved prompt or workflow (${shortcutLabel('/')})`} onClick={openPicker}>
          <Slash size={16} />
        </button>
        <textarea ref={inputRef} className="field min-h-[2.5rem] flex-1 resize-none" rows={compact ? 2 : 3} aria-label="Your question"
          placeholder={props.placeholder} value={input} onChange={(e) => edit(e.target.value)} onKeyDown={onKey} />
        <button type="button" className="btn-primary" aria-label="Send" disabled={busy || !input.trim()} onClick={sendTyped}><Send size={16} /></button>
      </div>
    </div>
  );
}
