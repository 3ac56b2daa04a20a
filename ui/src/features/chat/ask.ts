// Asking one chat question and keeping the exchange: the model call (with
// the connections when they apply), the stored thread, the "/" picker's
// entries and the texts of a workflow run from the chat input.
import { appendChatMessage, createChatThread } from '../../bridge/commands.gen';
import type { Connection, Workflow } from '../../bridge/records';
import { offeredText } from '../../bridge/build-words';
import type { SummaryPrompt } from '../../services/ai/prompts';
import { historyText, isLocalModel, threadTitle, userText, withCitations, type Citation, type Shown } from './context';

export type Scope = 'global' | 'folder' | 'meeting';
export type Length = 'standard' | 'detailed';

export const SYSTEM_PROMPTS = {
  meetings: "You are Sonvel, an assistant that answers questions about the user's meetings. Use ONLY the meeting context provided below. When you use a fact, cite the meeting by its title (and date). If the answer isn't in the context, say you couldn't find it in the meetings rather than guessing. Be concise and use Markdown.",
  meeting: "You are Sonvel, answering questions about ONE meeting. Use ONLY the context provided below (transcript, summary, notes and workflow outputs of this meeting). Cite timestamps like [3:24] when you reference the transcript. If the answer isn't in the context, say so rather than guessing. Be concise and use Markdown.",
  live: "You are Sonvel, helping the user DURING a meeting that is still being recorded. Use ONLY the live transcript below (it is the conversation so far — no summary exists yet). When the user asks what they missed, briefly recap the recent discussion: decisions, open questions, action items, and anything addressed to them. If the answer isn't in the transcript, say so rather than guessing. Be concise and use Markdown.",
} as const;

export const jobKey = (scope: Scope, scopeId: string | null) => `chat:${scope}:${scopeId ?? ''}`;

export type { Connection };

export interface AskDeps {
  generate: (user: string, system: string, model: string, opts: { length: Length; interactive: boolean }) => Promise<string>;
  chatWithConnections: (user: string, system: string, model: string, connections: string[]) => Promise<{ content: string; citations: unknown[] }>;
}

export interface Question {
  /** What the model is asked (the typed text, a prompt's text, a quick action's instruction). */
  text: string;
  /** The shown messages before this question. */
  before: readonly Shown[];
  context: ((q: string) => Promise<string> | string) | null;
  system: string;
  model: string;
  length: Length;
  /** The ticked box's connections; consulted only with a cloud model. */
  connections: readonly Connection[];
  useConnections: boolean;
}

export const connectionsApply = (ticked: boolean, connections: readonly unknown[], model: string) =>
  ticked && connections.length > 0 && !isLocalModel(model);

export async function ask(q: Question, deps: AskDeps): Promise<string> {
  const history = historyText(q.before);
  const context = q.context ? await q.context(q.text) : '';
  const user = userText(context, history, q.text);
  if (connectionsApply(q.useConnections, q.connections, q.model)) {
    const answer = await deps.chatWithConnections(user, q.system, q.model, q.connections.map((c) => c.id));
    return withCitations(answer.content, (answer.citations ?? []) as Citation[]);
  }
  return deps.generate(user, q.system, q.model, { length: q.length, interactive: true });
}

/**
 * Stores a finished exchange: a new thread when there is none, then the two
 * messages. Any failure keeps the earlier thread id; the answer stands.
 */
export async function storeExchange(scope: Scope, scopeId: string | null, threadId: string | null, shown: string, answer: string): Promise<string | null> {
  try {
    let id = threadId;
    if (!id) id = (await createChatThread<{ id: string }>({ scope, scopeId, title: threadTitle(shown) })).id;
    await appendChatMessage({ threadId: id, role: 'user', content: shown });
    await appendChatMessage({ threadId: id, role: 'assistant', content: answer });
    return id;
  } catch {
    return threadId;
  }
}

// --- the "/" picker ----------------------------------------------------------------

export interface PickerEntries { prompts: SummaryPrompt[]; workflows: Workflow[] }

/** Prompts (and workflows in a meeting) whose name holds the text after "/". */
export function pickerEntries(input: string, prompts: readonly SummaryPrompt[], workflows: readonly Workflow[] | null): PickerEntries {
  const term = input.replace(/^\//, '').toLowerCase();
  const hit = (name: string) => name.toLowerCase().includes(term);
  return { prompts: prompts.filter((p) => hit(p.name)), workflows: (workflows ?? []).filter((w) => hit(w.name)) };
}

export const stepsHint = (n: number) => `${n} ${n === 1 ? 'step' : 'steps'}`;

export const clampIndex = (i: number, count: number) => (count === 0 ? 0 : Math.max(0, Math.min(count - 1, i)));

export const WORKFLOW_TEXTS = {
  ran: (name: string) => `Ran workflow **${name}** — see the **Workflows** tab for the full output.`,
  skipped: 'Sends that ask for approval were skipped — open the **Workflows** tab to approve them.',
  get noAi() { return offeredText('chatWorkflowNoAi'); },
  /** Thrown, so it shows as an error line ("⚠️ " before it) and is not stored. */
  failed: (name: string, message: string) => `Couldn't finish workflow **${name}**: ${message}`,
} as const;

export function workflowAnswer(workflow: Workflow): string {
  const asks = workflow.blocks.some((b) => b.type === 'send' && b.send?.mode === 'ask');
  return asks ? `${WORKFLOW_TEXTS.ran(workflow.name)}\n\n${WORKFLOW_TEXTS.skipped}` : WORKFLOW_TEXTS.ran(workflow.name);
}
