// A view's reading of a keyed job: re-renders whenever the store changes.
import { useSyncExternalStore } from 'react';
import { type JobState, type JobStore, jobs } from './job-store';

export function useJob<M = unknown, R = unknown>(key: string, store: JobStore = jobs): JobState<M, R> {
  return useSyncExternalStore(
    (fn) => store.subscribe(fn),
    () => store.state<M, R>(key),
  );
}
