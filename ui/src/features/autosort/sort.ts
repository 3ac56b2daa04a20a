// Auto-sort: the approved folders, the classification prompt and its routing,
// one serial queue for every classification, the pausable backlog run, the
// estimate and undo.
import { errorText } from '../../bridge/invoke';
import {
  autosortCandidates, autosortRecord, autosortStats, autosortUndoRun, getMeeting, listProjects,
} from '../../bridge/commands.gen';
import type { FullMeeting, Project } from '../../bridge/records';
import type { KeyValueStore } from '../../services/kv-store';
import type { Generate, Track } from '../../services/ai/generate';
import { type SortFolder, parseSortReply } from './parse';

export const CONFIG_KEY = 'sonvel.autosort.config';
export const THRESHOLD_KEY = 'sonvel.autosort.threshold';
export const AUTO_NEW_KEY = 'sonvel.autosort.autoNew';
export const ACTIVE_RUN_KEY = 'sonvel.autosort.activeRun';

export interface ApprovedFolder { id: string; hint: string }
export interface SortConfig { folders: ApprovedFolder[]; approvedAt: number }

export function readConfig(store: KeyValueStore): SortConfig | null {
  try {
    const v = JSON.parse(store.getItem(CONFIG_KEY) ?? 'null');
    if (!v || typeof v !== 'object' || !Array.isArray(v.folders)) return null;
    const folders = v.folders.filter((f: unknown) => f && typeof (f as ApprovedFolder).id === 'string')
      .map((f: ApprovedFolder) => ({ id: f.id, hint: typeof f.hint === 'string' ? f.hint : '' }));
    return { folders, approvedAt: typeof v.approvedAt === 'number' ? v.approvedAt : 0 };
  } catch {
    return null;
  }
}

export const writeConfig = (store: KeyValueStore, c: SortConfig) => store.setItem(CONFIG_KEY, JSON.stringify(c));

export function readThreshold(store: KeyValueStore): number {
  const v = Number(store.getItem(THRESHOLD_KEY));
  return store.getItem(THRESHOLD_KEY) !== null && Number.isFinite(v) && v >= 0.5 && v <= 0.99 ? v : 0.8;
}
export const writeThreshold = (store: KeyValueStore, v: number) =>
  store.setItem(THRESHOLD_KEY, String(Math.min(0.99, Math.max(0.5, v))));
export const readAutoNew = (store: KeyValueStore) => store.getItem(AUTO_NEW_KEY) !== 'false';

export function folderPath(projects: readonly Project[], id: string): string {
  const names: string[] = [];
  let p = projects.find((x) => x.id === id);
  const seen = new Set<string>();
  while (p && names.length < 9 && !seen.has(p.id)) {
    seen.add(p.id);
    names.unshift(p.name);
    p = p.parent_id ? projects.find((x) => x.id === p!.parent_id) : undefined;
  }
  return names.join(' / ');
}

/** Approved folders that still exist, named by path, with their hints. */
export function offeredFolders(cfg: SortConfig | null, projects: readonly Project[]): (SortFolder & { hint: string })[] {
  return (cfg?.folders ?? []).filter((f) => projects.some((p) => p.id === f.id))
    .map((f) => ({ id: f.id, path: folderPath(projects, f.id), hint: f.hint }));
}

// --- the prompt -------------------------------------------------------------------

export const SORT_INSTRUCTION = [
  'You file meeting transcripts into the user\'s folders.',
  'Pick the ONE folder this meeting belongs in, judged mainly by WHAT IS DISCUSSED.',
  'The title is a hint but is sometimes wrong (recorded under the wrong name): when the content clearly belongs elsewhere, follow the content and set "titleMismatch": true.',
  'If no folder fits, set "folder": null and propose a short "suggestedNewFolder" name.',
  'Confidence is your honest probability (0 to 1) that the folder is right — use < 0.6 when unsure.',
  'Reply with ONLY one JSON object, no prose, no markdown fences:',
  '{"folder": "<exact folder name from the list, or null>", "confidence": 0.0, "titleMismatch": false, "reason": "<= 20 words", "suggestedNewFolder": "<only when folder is null>"}',
].join('\n');
export const RETRY_NOTE = 'Your previous reply was not valid JSON of the required shape. Reply with the JSON object ONLY.';

const SAMPLE_LIMIT = 10000;
const WINDOW = 3333;

function takeLines(lines: string[], from: number): string {
  let out = '';
  for (let i = from; i < lines.length; i++) {
    const next = out ? `${out}\n${lines[i]}` : lines[i];
    if (next.length > WINDOW) { if (!out) out = lines[i].slice(0, WINDOW); break; }
    out = next;
  }
  return out;
}

export function transcriptSample(lines: string[]): string {
  const whole = lines.join('\n');
  if (whole.length <= SAMPLE_LIMIT) return whole;
  const starts: number[] = [];
  let pos = 0;
  for (const l of lines) { starts.push(pos); pos += l.length + 1; }
  const lineAt = (offset: number) => { const i = starts.findIndex((s) => s >= offset); return i < 0 ? lines.length - 1 : i; };
  return [takeLines(lines, 0), takeLines(lines, lineAt(whole.length / 2 - WINDOW / 2)), takeLines(lines, lineAt(whole.length - WINDOW))]
    .join('\n[…]\n');
}

export function sortInput(m: FullMeeting, folders: readonly (SortFolder & { hint: string })[]): string {
  const people: string[] = [];
  const add = (s: string | null | undefined) => { const t = (s ?? '').trim(); if (t && !people.includes(t)) people.push(t); };
  for (const a of m.attendees ?? []) add(a.name || a.email);
  for (const s of m.segments ?? []) if (!/^(speaker\s*\d+|unknown)$/i.test(s.speaker.trim())) add(s.speaker);
  const blocks = [
    `FOLDERS:\n${folders.length ? folders.map((f) => `- ${f.path}${f.hint ? ` — ${f.hint}` : ''}`).join('\n') : '(none yet)'}`,
    `MEETING TITLE: ${m.title || '(untitled)'}`,
    `DATE: ${new Date(m.created_at).toISOString().slice(0, 10)}`,
  ];
  if (people.length) blocks.push(`PEOPLE: ${people.slice(0, 12).join(', ')}`);
  const summary = (m.summary ?? '').trim().slice(0, 1200);
  if (summary) blocks.push(`SUMMARY:\n${summary}`);
  const sample = transcriptSample((m.segments ?? []).map((s) => `${s.speaker}: ${s.text}`));
  blocks.push(`TRANSCRIPT SAMPLE (beginning / middle / end):\n${sample || '(empty)'}`);
  return blocks.join('\n\n');
}

export type Route = 'no-folder' | 'title-mismatch' | 'low-confidence' | 'auto';
export function routeOf(r: { folderId: string | null; titleMismatch: boolean; confidence: number }, threshold: number): Route {
  if (!r.folderId) return 'no-folder';
  if (r.titleMismatch) return 'title-mismatch';
  if (r.confidence < threshold) return 'low-confidence';
  return 'auto';
}

// --- classification and the run ------------------------------------------------------

export interface RunState {
  status: 'idle' | 'running' | 'cancelling' | 'paused' | 'done' | 'error';
  runId: string | null;
  total: number; processed: number; filed: number; queued: number; failed: number; msPerItem: number; error: string | null;
}

export const idleState = (): RunState => ({
  status: 'idle', runId: null, total: 0, processed: 0, filed: 0, queued: 0, failed: 0, msPerItem: 0, error: null,
});

export interface SortDeps {
  generate: Generate;
  track: Track;
  store: KeyValueStore;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  autogenModel: () => string;
  /** 'none' when no model can be reached; paid routes wait at least 1.5 s per item. */
  route: (model: string) => 'local' | 'apple' | 'byok' | 'free' | 'none';
  ensureConsent: (models: string[]) => Promise<boolean>;
  consentMessage: () => string;
  /** The kinds that pause a run: no model, used-up allowance, consent needed. */
  pauseKind: (e: unknown) => string | null;
  mirrorFolder?: (meetingId: string, folderId: string | null, expected: string | null) => Promise<void>;
}

export const STOPPED_AFTER = 'Stopped after repeated errors: ';

export class AutoSort {
  private queue: Promise<unknown> = Promise.resolve();
  private state: RunState;
  private listeners = new Set<() => void>();
  private stateListeners = new Set<(s: RunState) => void>();

  constructor(private deps: SortDeps) {
    this.state = idleState();
    try {
      const v = JSON.parse(deps.store.getItem(ACTIVE_RUN_KEY) ?? 'null');
      if (v && typeof v.runId === 'string') this.state = { ...idleState(), ...v, status: 'paused' };
    } catch { /* no stored run */ }
  }

  runState(): RunState { return { ...this.state }; }
  active(): boolean { return this.state.status === 'running' || this.state.status === 'cancelling'; }
  onChange(fn: () => void): () => void { this.listeners.add(fn); return () => { this.listeners.delete(fn); }; }
  onState(fn: (s: RunState) => void): () => void { this.stateListeners.add(fn); return () => { this.stateListeners.delete(fn); }; }
  changed(): void { for (const fn of [...this.listeners]) fn(); }

  private set(s: Partial<RunState>): void {
    this.state = { ...this.state, ...s };
    if (this.state.status === 'running' || this.state.status === 'cancelling' || this.state.status === 'paused') {
      this.deps.store.setItem(ACTIVE_RUN_KEY, JSON.stringify(this.state));
    } else {
      this.deps.store.removeItem(ACTIVE_RUN_KEY);
    }
    for (const fn of [...this.stateListeners]) fn(this.runState());
  }

  /** Every classification passes one at a time. */
  private serial<T>(fn: () => Promise<T>): Promise<T> {
    const next = this.queue.catch(() => {}).then(fn);
    this.queue = next;
    return next;
  }

  private async classifyNow(meeting: FullMeeting, runId: string | null, interactive: boolean): Promise<string> {
    const projects = (await listProjects<Project[]>()) ?? [];
    const folders = offeredFolders(readConfig(this.deps.store), projects);
    const model = this.deps.autogenModel();
    const input = sortInput(meeting, folders);
    let reply = await this.deps.generate(input, SORT_INSTRUCTION, model, { interactive });
    let parsed;
    try {
      parsed = parseSortReply(reply, folders);
    } catch {
      reply = await this.deps.generate(input, `${SORT_INSTRUCTION}\n\n${RETRY_NOTE}`, model, { interactive });
      parsed = parseSortReply(reply, folders);
    }
    const route = routeOf(parsed, readThreshold(this.deps.store));
    const answer = await autosortRecord<{ result: string; meeting?: FullMeeting }>({ decision: {
      meeting_id: meeting.id, status: route === 'auto' ? 'auto' : 'review', folder_id: parsed.folderId,
      suggested_new_folder: parsed.suggestedNewFolder, confidence: parsed.confidence, title_mismatch: parsed.titleMismatch,
      reason: parsed.reason, run_id: runId, model,
    } });
    if (answer?.result === 'filed') await this.deps.mirrorFolder?.(meeting.id, parsed.folderId, null).catch(() => {});
    return answer?.result ?? 'kept';
  }

  classify(meeting: FullMeeting, runId: string | null, interactive = false): Promise<string> {
    return this.serial(() => this.classifyNow(meeting, runId, interactive));
  }

  /** A meeting whose summary just became ready. */
  async onSummaryReady(meetingId: string): Promise<void> {
    try {
      const cfg = readConfig(this.deps.store);
      if (!cfg || !readAutoNew(this.deps.store)) return;
      const m = await getMeeting<FullMeeting>({ id: meetingId });
      if (m.project_id) return;
      const projects = (await listProjects<Project[]>()) ?? [];
      if (offeredFolders(cfg, projects).length === 0) return;
      await this.classify(m, null);
      this.changed();
    } catch { /* a new meeting stays unsorted */ }
  }

  /** Sorts the backlog; a paused run resumes with its id and counts. */
  async start(): Promise<void> {
    if (this.active()) return;
    this.deps.track('feature_used', { feature: 'auto_sort', action: 'run_started' });
    const projects = (await listProjects<Project[]>().catch(() => [])) ?? [];
    if (offeredFolders(readConfig(this.deps.store), projects).length === 0) { this.set({ ...idleState(), status: 'error', error: 'Approve your folders first.' }); return; }
    const model = this.deps.autogenModel();
    if (this.deps.route(model) === 'none') { this.set({ ...idleState(), status: 'error', error: 'no-ai' }); return; }
    if (!(await this.deps.ensureConsent([model]))) { this.set({ ...idleState(), status: 'error', error: this.deps.consentMessage() }); return; }
    const resumed = this.state.status === 'paused' && this.state.runId;
    const base = resumed ? { ...this.state } : { ...idleState(), runId: `sort-${this.deps.now()}` };
    const ids = (await autosortCandidates<string[]>()) ?? [];
    this.set({ ...base, status: 'running', error: null, total: base.processed + ids.length });
    const paid = ['byok', 'free'].includes(this.deps.route(model));
    let consecutive = 0;
    for (const id of ids) {
      if (this.state.status === 'cancelling') break;
      const t0 = this.deps.now();
      try {
        const m = await getMeeting<FullMeeting>({ id });
        const result = await this.classify(m, this.state.runId);
        if (result === 'filed') this.set({ filed: this.state.filed + 1 });
        else if (result === 'queued') this.set({ queued: this.state.queued + 1 });
        consecutive = 0;
      } catch (e) {
        const kind = this.deps.pauseKind(e);
        if (kind) { this.set({ status: 'paused', error: kind === 'no-ai' ? 'no-ai' : errorText(e) }); return; }
        consecutive++;
        this.set({ failed: this.state.failed + 1, error: errorText(e) });
        if (consecutive >= 5) {
          this.set({ processed: this.state.processed + 1, status: 'paused', error: STOPPED_AFTER + errorText(e) });
          return;
        }
      }
      if (paid) { const spent = this.deps.now() - t0; if (spent < 1500) await this.deps.sleep(1500 - spent); }
      const took = this.deps.now() - t0;
      const processed = this.state.processed + 1;
      this.set({ processed, msPerItem: processed === 1 || this.state.msPerItem === 0 ? took : 0.8 * this.state.msPerItem + 0.2 * took });
      if ((this.state.filed + this.state.queued) % 10 === 0 && this.state.filed + this.state.queued > 0) this.changed();
    }
    this.set({ status: 'done' });
    this.changed();
  }

  cancel(): void {
    if (this.state.status === 'running') this.set({ status: 'cancelling' });
    else if (this.state.status === 'paused') this.set({ status: 'done' });
  }

  async undoLast(): Promise<number> {
    this.deps.track('feature_used', { feature: 'auto_sort', action: 'undone' });
    const stats = await autosortStats<{ last_run_id?: string | null }>();
    if (!stats?.last_run_id) return 0;
    const moved = (await autosortUndoRun<{ meeting_id: string; folder_id: string }[]>({ runId: stats.last_run_id })) ?? [];
    for (const m of moved) await this.deps.mirrorFolder?.(m.meeting_id, null, m.folder_id).catch(() => {});
    this.changed();
    return moved.length;
  }
}

// --- estimate ---------------------------------------------------------------------------

export const PRICES: Record<string, [number, number]> = {
  'anthropic/claude-haiku-5.5': [0.1, 0.5], 'anthropic/claude-haiku-4.5': [1, 5], 'openai/gpt-4o-mini': [0.15, 0.6],
  'google/gemini-2.5-flash': [0.3, 2.5], 'anthropic/claude-sonnet-5.5': [2, 10], 'anthropic/claude-sonnet-5': [2, 10],
  'google/gemini-2.5-pro': [1.25, 10], 'openai/gpt-5.1': [1.25, 10], 'anthropic/claude-opus-5.5': [4, 20],
};

export function duration(seconds: number): string {
  if (seconds < 90) return `${Math.max(1, Math.round(seconds))} s`;
  const min = Math.round(seconds / 60);
  if (min < 90) return `${min} min`;
  return `${Math.floor(min / 60)} h ${min % 60} min`;
}

export function estimate(count: number, folders: number, route: string, model: string, msPerItem: number) {
  const inputTokens = count * (4050 + 20 * folders);
  const outputTokens = count * 80;
  const price = PRICES[model];
  const dollars = route === 'byok' && price ? (inputTokens * price[0] + outputTokens * price[1]) / 1e6 : null;
  const perItem = msPerItem > 0 ? msPerItem / 1000 : route === 'local' ? 12 : route === 'apple' ? 8 : 4.5;
  return { inputTokens, dollars, seconds: count * perItem };
}
