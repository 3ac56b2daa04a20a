// Work a view starts when its inputs change, whose answers count only while
// those inputs hold: a change of input or the view going away cancels the job,
// and the answers still coming for it are dropped instead of landing on the
// newer state.
import { type DependencyList, useEffect, useState } from 'react';
import { errorText } from '../bridge/invoke';

export interface JobScope {
  /** True until the job is cancelled. */
  alive(): boolean;
  /** `fn`, called only while the job is alive; after that its calls do nothing. */
  guard<A extends unknown[]>(fn: (...args: A) => void): (...args: A) => void;
}

/** Runs `job` once per change of `deps`; what it returns runs when that job is cancelled. */
export function useCancellableJob(job: (scope: JobScope) => void | (() => void), deps: DependencyList): void {
  useEffect(() => {
    let live = true;
    const scope: JobScope = {
      alive: () => live,
      guard: (fn) => (...args) => { if (live) fn(...args); },
    };
    const end = job(scope);
    return () => { live = false; end?.(); };
    // The caller's deps decide when the job runs again, as with an effect.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

/** A read that fills a view: its value, or the backend's text for a failed read, and a Retry that reads again. */
export interface Load<T> { value: T | null; error: string | null; retry: () => void }

/** Reads `read` on each change of `deps` and on Retry. A failed read keeps the last value but shows its error, so it never looks empty. */
export function useLoad<T>(read: () => Promise<T>, deps: DependencyList): Load<T> {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useCancellableJob(({ guard }) => {
    setError(null);
    read().then(guard(setValue), guard((e: unknown) => setError(errorText(e))));
  }, [...deps, attempt]);
  return { value, error, retry: () => setAttempt((n) => n + 1) };
}
