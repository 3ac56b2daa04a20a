// One summary job per meeting at a time, kept for the page's life so that a
// view opened later sees the running state and the result; every finished
// summary is announced to the summary-ready subscribers.
import { errorText } from '../../bridge/invoke';
import { type Track, errorKind, modelFamily } from './generate';

export type SummaryStatus = 'idle' | 'generating' | 'done' | 'error';
export interface SummaryJobState { status: SummaryStatus; summary?: string; error?: string; cause?: unknown }

export interface SummaryJobCallbacks {
  /** Awaited before the summary-ready subscribers hear of the summary. */
  onSuccess?: (summary: string) => Promise<void> | void;
  onError?: (error: unknown) => void;
}

export interface SummaryJobDeps {
  track: Track;
  /** Route and model of the last AI call, for the analytics properties. */
  lastRequest: () => { route: string; model: string } | null;
}

const IDLE: SummaryJobState = { status: 'idle' };

export class SummaryJobs {
  private states = new Map<string, SummaryJobState>();
  private running = new Map<string, Promise<SummaryJobState>>();
  private watchers = new Map<string, Set<(s: SummaryJobState) => void>>();
  private ready = new Set<(meetingId: string, summary: string) => void>();

  constructor(private deps: SummaryJobDeps) {}

  get(meetingId: string): SummaryJobState { return this.states.get(meetingId) ?? IDLE; }

  /** Starts the work unless the meeting's job is generating; returns whether it started. */
  start(meetingId: string, work: () => Promise<string>, callbacks: SummaryJobCallbacks = {}): boolean {
    if (this.get(meetingId).status === 'generating') return false;
    this.set(meetingId, { status: 'generating' });
    const job = this.run(meetingId, work, callbacks).finally(() => this.running.delete(meetingId));
    this.running.set(meetingId, job);
    return true;
  }

  /** The state once the meeting's running job ended (at once when none runs). */
  wait(meetingId: string): Promise<SummaryJobState> {
    return this.running.get(meetingId) ?? Promise.resolve(this.get(meetingId));
  }

  subscribe(meetingId: string, fn: (s: SummaryJobState) => void): () => void {
    let set = this.watchers.get(meetingId);
    if (!set) this.watchers.set(meetingId, (set = new Set()));
    set.add(fn);
    return () => { set!.delete(fn); };
  }

  onSummaryReady(fn: (meetingId: string, summary: string) => void): () => void {
    this.ready.add(fn);
    return () => { this.ready.delete(fn); };
  }

  /** Back to idle, once a view took the result. */
  clear(meetingId: string): void {
    if (this.get(meetingId).status !== 'generating') this.set(meetingId, IDLE);
  }

  private set(meetingId: string, s: SummaryJobState): void {
    this.states.set(meetingId, s);
    for (const fn of [...(this.watchers.get(meetingId) ?? [])]) {
      try { fn(s); } catch (e) { console.error('[summary] watcher failed', e); }
    }
  }

  private props() {
    const last = this.deps.lastRequest();
    return { ai_route: last?.route ?? 'none', model_family: modelFamily(last?.model ?? '') };
  }

  private async run(meetingId: string, work: () => Promise<string>, cb: SummaryJobCallbacks): Promise<SummaryJobState> {
    let summary: string;
    try {
      summary = await work();
    } catch (e) {
      this.deps.track('summary_generated', { ...this.props(), success: false, error_kind: errorKind(e) });
      const state: SummaryJobState = { status: 'error', error: errorText(e), cause: e };
      this.set(meetingId, state);
      try { cb.onError?.(e); } catch (err) { console.error('[summary] error callback failed', err); }
      return state;
    }
    this.deps.track('summary_generated', { ...this.props(), success: true });
    const state: SummaryJobState = { status: 'done', summary };
    this.set(meetingId, state);
    try { await cb.onSuccess?.(summary); } catch (e) { console.error('[summary] success callback failed', e); }
    for (const fn of [...this.ready]) {
      try { fn(meetingId, summary); } catch { /* a subscriber's failure is its own */ }
    }
    return state;
  }
}
