// The call itself: workspace and folder context, response length, and the
// answer from the backend (local, on-device or own key) or the hosted web app.
import { cancelGenerate, getProjectBrief, getWorkspaceCard, streamGenerate, summarize } from '../../bridge/commands.gen';
import { onLlmDelta } from '../../bridge/events';
import type { Unlisten } from '../../host/contract';
import { services, tokenSafeBase } from '../../bridge/config';
import { loadCloudKey, ownCloudKey } from './cloud-key';
import { requireCloudPermission } from './consent';
import { GenerationAbortError, NoAiError, QuotaError } from './errors';
import { defaultModel, maxTokensFor } from './model-choice';
import { hostedAccount, route, type Length, type Route } from './routing';

let capture: (error: unknown, source: string) => void = () => {};
export function setAiErrorCapture(fn: ((error: unknown, source: string) => void) | null): void {
  capture = fn ?? (() => {});
}

let last: { route: Route; model: string } | null = null;
/** Route and model of the last request, for the analytics properties. */
export const lastAiRequest = () => last;

// --- context -----------------------------------------------------------------------

export function clipContext(text: string, limit: number): string {
  let t = text.trim();
  if (t.length > limit) {
    t = t.slice(0, limit);
    const cut = t.lastIndexOf('\n');
    if (cut > limit / 2) t = t.slice(0, cut);
    t = t.trimEnd();
  }
  return t;
}

function contentOf(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v && typeof v === 'object' && typeof (v as { content?: unknown }).content === 'string') {
    return (v as { content: string }).content;
  }
  return '';
}

const WORKSPACE_HEAD = "Workspace context (background about the user's company; use it to resolve names, projects and terminology):";
const BRIEF_HEAD = 'Project brief (current state, prior decisions and open actions of this project — reference them when relevant):';
const SEPARATOR = '\n\n---\n\n';

export async function withContext(system: string, projectId?: string | null): Promise<string> {
  const blocks: string[] = [];
  const card = clipContext(contentOf(await getWorkspaceCard().catch(() => '')), 4000);
  if (card) blocks.push(`${WORKSPACE_HEAD}\n${card}`);
  if (projectId) {
    const brief = clipContext(contentOf(await getProjectBrief({ projectId }).catch(() => '')), 3000);
    if (brief) blocks.push(`${BRIEF_HEAD}\n${brief}`);
  }
  if (blocks.length === 0) return system;
  return blocks.join(SEPARATOR) + SEPARATOR + system;
}

// --- generation -------------------------------------------------------------------

export interface GenerateOptions {
  interactive?: boolean;
  length?: Length;
  projectId?: string | null;
  imageDataUrl?: string | null;
}

interface SummarizeOutput { content: string; tokens: number | null }

function withLength(system: string, length: Length | undefined): string {
  return length === 'detailed' ? `${system}\n\nBe thorough and detailed.` : system;
}

async function prepare(model: string, interactive: boolean): Promise<Route> {
  await loadCloudKey();
  const r = route(model);
  last = { route: r, model };
  if (r === 'none') throw new NoAiError();
  await requireCloudPermission(r, interactive);
  return r;
}

function recordUsage(r: Route, answer: SummarizeOutput): void {
  if (r === 'byok' && typeof answer?.tokens === 'number' && answer.tokens > 0 && hostedAccount().signedIn()) {
    hostedAccount().recordByokUsage(answer.tokens).catch(() => {});
  }
}

async function failureBody(res: Response): Promise<Record<string, unknown>> {
  try {
    const v = await res.json();
    return v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const num = (v: unknown) => (typeof v === 'number' ? v : 0);

/** The hosted web app's failure answers: 402 is the used-up allowance, others carry their error text. */
function throwIfFailed(res: Response, body: Record<string, unknown>, what: string): void {
  if (res.status === 402) throw new QuotaError(num(body.used), num(body.quota));
  if (!res.ok) throw new Error(typeof body.error === 'string' ? body.error : `${what} failed (${res.status})`);
}

async function hostedPost(path: string, body: Record<string, unknown>, signal?: AbortSignal): Promise<Response> {
  const token = await hostedAccount().accessToken();
  // The token goes only to the web app's own address, over https (or to 127.0.0.1).
  const base = tokenSafeBase(services().webAppUrl);
  if (!token || !base) throw new NoAiError();
  return fetch(`${base}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
    signal,
  });
}

function hostedBody(system: string, user: string, model: string, maxTokens: number | null, image: string | null | undefined) {
  const body: Record<string, unknown> = { system, user, model };
  if (maxTokens !== null) body.maxTokens = maxTokens;
  if (image) body.image = image;
  return body;
}

export async function generate(user: string, system: string, model: string = defaultModel(), opts: GenerateOptions = {}): Promise<string> {
  const r = await prepare(model, opts.interactive ?? false);
  const maxTokens = maxTokensFor(opts.length ?? 'standard');
  const prompt = await withContext(withLength(system, opts.length), opts.projectId);
  if (r === 'free') {
    const res = await hostedPost('/api/ai', hostedBody(prompt, user, model, maxTokens, opts.imageDataUrl));
    const body = await failureBody(res);
    throwIfFailed(res, body, 'Free-tier request');
    // An unreadable or cut answer is a failure, never an empty result that would be saved.
    if (typeof body.content !== 'string') throw new Error(`Free-tier request failed (${res.status})`);
    return body.content;
  }
  let answer: SummarizeOutput;
  try {
    answer = await summarize<SummarizeOutput>({
      transcript: user, prompt, model, apiKey: ownCloudKey(), maxTokens, image: opts.imageDataUrl ?? null,
    });
  } catch (e) {
    if (r === 'local' || r === 'apple') capture(e, 'ai_generate');
    throw e;
  }
  recordUsage(r, answer);
  return answer.content;
}

export interface StreamOptions extends GenerateOptions {
  model?: string;
  signal?: AbortSignal;
  maxTokens?: number | null;
  rawSystem?: boolean;
}

export interface StreamHandle { result: Promise<string>; cancel: () => void }

function uuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function generateStream(user: string, system: string, onDelta: (delta: string) => void, opts: StreamOptions = {}): StreamHandle {
  const model = opts.model || defaultModel();
  const controller = new AbortController();
  if (opts.signal) {
    if (opts.signal.aborted) controller.abort();
    else opts.signal.addEventListener('abort', () => controller.abort(), { once: true });
  }
  const signal = controller.signal;

  const run = async (): Promise<string> => {
    const r = await prepare(model, opts.interactive ?? false);
    const maxTokens = opts.maxTokens ?? maxTokensFor(opts.length ?? 'standard');
    let prompt = withLength(system, opts.length);
    if (!opts.rawSystem) prompt = await withContext(prompt, opts.projectId);
    if (signal.aborted) throw new GenerationAbortError();
    if (r === 'free') return hostedStream(prompt, user, model, maxTokens, opts.imageDataUrl, onDelta, signal);

    const id = uuid();
    const onAbort = () => { cancelGenerate({ id }).catch(() => {}); };
    signal.addEventListener('abort', onAbort);
    let unlisten: Unlisten | null = null;
    try {
      unlisten = await onLlmDelta((d) => { if (d && d.id === id) onDelta(d.delta); }).catch(() => null);
      let answer: SummarizeOutput;
      try {
        answer = await streamGenerate<SummarizeOutput>({
          id, transcript: user, prompt, model, apiKey: ownCloudKey(), maxTokens, image: opts.imageDataUrl ?? null,
        });
      } catch (e) {
        if (signal.aborted) throw new GenerationAbortError();
        if (r === 'local' || r === 'apple') capture(e, 'ai_generate');
        throw e;
      }
      if (signal.aborted) throw new GenerationAbortError();
      recordUsage(r, answer);
      return answer.content;
    } finally {
      unlisten?.();
      signal.removeEventListener('abort', onAbort);
    }
  };

  return { result: run(), cancel: () => controller.abort() };
}

async function hostedStream(
  system: string, user: string, model: string, maxTokens: number | null, image: string | null | undefined,
  onDelta: (d: string) => void, signal: AbortSignal,
): Promise<string> {
  let res: Response;
  try {
    res = await hostedPost('/api/ai', { ...hostedBody(system, user, model, maxTokens, image), stream: true }, signal);
  } catch (e) {
    if (signal.aborted) throw new GenerationAbortError();
    throw e;
  }
  if (!res.ok || !res.body) {
    throwIfFailed(res, await failureBody(res), 'Free-tier request');
    throw new Error(`Free-tier request failed (${res.status})`);
  }
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  let whole = '';
  let finished = false;
  const handle = (line: string) => {
    const l = line.trim();
    if (!l.startsWith('data:')) return;
    const data = l.slice(5).trim();
    if (data === '[DONE]') { finished = true; return; }
    let msg: Record<string, unknown>;
    try { msg = JSON.parse(data); } catch { return; }
    if (!msg || typeof msg !== 'object') return;
    if (typeof msg.error === 'string') {
      if (msg.error === 'quota_exceeded') throw new QuotaError(num(msg.used), num(msg.quota));
      throw new Error(msg.error);
    }
    if (typeof msg.delta === 'string') {
      whole += msg.delta;
      onDelta(msg.delta);
    }
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      const lines = pending.split(/\r?\n/);
      pending = lines.pop() ?? '';
      lines.forEach(handle);
    }
    pending += decoder.decode();
    if (pending) handle(pending);
  } catch (e) {
    if (signal.aborted) throw new GenerationAbortError();
    if (e instanceof QuotaError || !(e instanceof TypeError)) throw e;
    throw new Error(`Free-tier request failed (${res.status})`, { cause: e });
  }
  // A stream cut before its end marker would leave half an answer.
  if (!finished) throw new Error(`Free-tier request failed (${res.status})`);
  return whole;
}

export interface ChatAnswer { content: string; citations: unknown[] }

export async function chatWithConnections(user: string, system: string, model: string, connections: unknown[]): Promise<ChatAnswer> {
  if (!(await hostedAccount().accessToken())) throw new NoAiError();
  await requireCloudPermission('free', true);
  const res = await hostedPost('/api/chat', { system, user, model, connections });
  const body = await failureBody(res);
  throwIfFailed(res, body, 'Chat request');
  if (typeof body.content !== 'string') throw new Error(`Chat request failed (${res.status})`);
  return {
    content: body.content,
    citations: Array.isArray(body.citations) ? body.citations : [],
  };
}
