// Recoveries and background transcriptions as every page sees them. The
// backend is asked once when the page loads (a page opened later still learns
// what runs and how far), then the recovery events keep the answer current.
// One store for the page: rows, the meeting page and the banner share it.
import { useSyncExternalStore } from 'react';
import { recoveryStatus } from '../bridge/commands.gen';
import { onRecoveryDone, onRecoveryProgress } from '../bridge/events';

export interface LateTranscriptions {
  /** Meeting id -> percent done, for each recording whose words are still being transcribed. */
  running: ReadonlyMap<string, number>;
  /** The last meeting whose words all arrived while this page was open. */
  lastDone: string | null;
  /** Notes drafts that recovered meetings hold. */
  recoveredNotes: readonly string[];
}

interface StatusAnswer {
  running?: { meeting_id?: unknown; processed_ms?: unknown; total_ms?: unknown }[];
  recovered?: { meeting_id?: unknown; notes?: unknown }[];
}

/** What a meeting's row and page say while its words are still being transcribed. */
export function lateTranscriptionText(pct: number): string {
  return `Transcribing the rest of the recording… ${pct}%`;
}

export function percentOf(processed: unknown, total: unknown): number {
  if (typeof processed !== 'number' || typeof total !== 'number' || total <= 0) return 0;
  return Math.min(100, Math.floor((processed / total) * 100));
}

let state: LateTranscriptions = { running: new Map(), lastDone: null, recoveredNotes: [] };
const listeners = new Set<() => void>();
let started = false;
let loaded: Promise<LateTranscriptions> | null = null;

function set(next: LateTranscriptions) {
  state = next;
  for (const l of listeners) l();
}

function start() {
  if (started) return;
  started = true;
  void onRecoveryProgress((p) => {
    if (!p) return;
    const running = new Map(state.running);
    running.set(p.meeting_id, percentOf(p.processed_ms, p.total_ms));
    set({ ...state, running });
  }).catch(() => {});
  void onRecoveryDone((p) => {
    if (!p) return;
    const running = new Map(state.running);
    running.delete(p.meeting_id);
    set({ ...state, running, lastDone: p.meeting_id });
  }).catch(() => {});
  loadStatus();
}

/** Asks the backend what runs now; the answer merges with events that came first. */
export function loadStatus(): Promise<LateTranscriptions> {
  loaded = recoveryStatus<StatusAnswer>().then((answer) => {
    const running = new Map(state.running);
    for (const r of answer?.running ?? []) {
      if (typeof r.meeting_id === 'string' && !running.has(r.meeting_id)) running.set(r.meeting_id, percentOf(r.processed_ms, r.total_ms));
    }
    const recoveredNotes = (answer?.recovered ?? []).flatMap((r) => (typeof r.notes === 'string' ? [r.notes] : []));
    set({ ...state, running, recoveredNotes });
    return state;
  }, () => state);
  return loaded;
}

/** The answer of the load, for a page that must know it before it decides (the notes draft offer). */
export function lateTranscriptionsLoaded(): Promise<LateTranscriptions> {
  start();
  return loaded ?? Promise.resolve(state);
}

export function useLateTranscriptions(): LateTranscriptions {
  start();
  return useSyncExternalStore((l) => { listeners.add(l); return () => { listeners.delete(l); }; }, () => state);
}
