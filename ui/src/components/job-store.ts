// Background work keyed by text (say "summary:<meeting id>"): a job outlives
// the view that started it, and any view can read its state again.
import { errorText } from '../bridge/invoke';

export type JobState<M = unknown, R = unknown> =
  | { status: 'idle' }
  | { status: 'running'; meta: M }
  | { status: 'done'; meta: M; result: R }
  | { status: 'error'; meta: M; error: string };

export interface Job<M, R> {
  meta: M;
  run: () => Promise<R>;
  onSuccess?: (result: R) => void | Promise<void>;
  onError?: (error: string) => void;
}

const IDLE: JobState = { status: 'idle' };

export class JobStore {
  private states = new Map<string, JobState>();
  private listeners = new Set<() => void>();

  state<M = unknown, R = unknown>(key: string): JobState<M, R> {
    return (this.states.get(key) ?? IDLE) as JobState<M, R>;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => { this.listeners.delete(fn); };
  }

  clear(key: string): void {
    if (this.states.delete(key)) this.changed();
  }

  /** Starts the job unless one runs under the key; resolves when it ended. */
  async run<M, R>(key: string, job: Job<M, R>): Promise<void> {
    if (this.state(key).status === 'running') return;
    this.set(key, { status: 'running', meta: job.meta });
    let result: R;
    try {
      result = await job.run();
    } catch (e) {
      const error = errorText(e);
      this.set(key, { status: 'error', meta: job.meta, error });
      job.onError?.(error);
      return;
    }
    this.set(key, { status: 'done', meta: job.meta, result });
    await job.onSuccess?.(result);
  }

  private set(key: string, s: JobState): void {
    this.states.set(key, s);
    this.changed();
  }

  private changed(): void { for (const fn of [...this.listeners]) fn(); }
}

/** The page's one store. */
export const jobs = new JobStore();
