// Loads answers for a typed query: waits until typing paused, and drops any
// answer that arrives for a query that is no longer the newest.

export interface Timers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

export const pageTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface QueryLoader { setQuery(query: string): void; reload(): void; dispose(): void }

export function createQueryLoader<T>(opts: {
  delayMs: number;
  /** Runs without waiting when the query is empty. */
  immediateWhenEmpty?: boolean;
  load: (query: string) => Promise<T>;
  onResult: (value: T, query: string) => void;
  onError: (error: unknown, query: string) => void;
  timers?: Timers;
}): QueryLoader {
  const timers = opts.timers ?? pageTimers;
  let seq = 0;
  let pending: unknown = null;
  let last = '';
  let live = true;
  const fire = (query: string) => {
    const mine = ++seq;
    opts.load(query).then(
      (v) => { if (live && mine === seq) opts.onResult(v, query); },
      (e) => { if (live && mine === seq) opts.onError(e, query); },
    );
  };
  return {
    setQuery(query) {
      last = query;
      if (pending !== null) timers.clear(pending);
      pending = null;
      seq++; // an answer for an older query is stale from now on
      if (opts.immediateWhenEmpty && query.trim() === '') { fire(query); return; }
      pending = timers.set(() => { pending = null; fire(query); }, opts.delayMs);
    },
    reload() { fire(last); },
    dispose() {
      live = false;
      if (pending !== null) timers.clear(pending);
    },
  };
}
