// How a hosted-sync failure is classed, and the last outcome kept for the
// settings card and the top bar's warning.
import type { KeyValueStore } from '../../services/kv-store';

export type SyncErrorClass = 'offline' | 'denied' | 'auth' | 'server';

export interface SyncErrorInput { message?: string | null; code?: string | null; status?: number | null }

const OFFLINE_WORDS = ['failed to fetch', 'networkerror', 'network request failed', 'load failed', 'dns', 'enotfound',
  'econnrefused', 'econnreset', 'etimedout', 'offline', 'unreachable', 'timeout'];
const DENIED_WORDS = ['row-level security', 'violates row level security', 'permission denied'];

export function classifySyncError({ message, code, status }: SyncErrorInput): SyncErrorClass {
  const text = (message || 'Unknown error').toLowerCase();
  if (!status && OFFLINE_WORDS.some((w) => text.includes(w))) return 'offline';
  if (code === '42501' || DENIED_WORDS.some((w) => text.includes(w))) return 'denied';
  if (status === 401 || status === 403 || /jwt|not authenticated|unauthoriz|invalid.*(api key|token)|refresh token|session.*(expired|missing)/.test(text)) {
    return 'auth';
  }
  return 'server';
}

/** A write refused because the row under that id belongs to another account. */
export const isForeignIdError = (e: SyncErrorInput) =>
  e.code === '42501' && /USING expression/.test(e.message ?? '');

/** Any refused write: forbidden, or stopped by the row-level rules. */
export const isRefusedWrite = (e: SyncErrorInput) =>
  e.status === 403 || e.code === '42501' || DENIED_WORDS.some((w) => (e.message ?? '').toLowerCase().includes(w));

export const OUTCOME_KEY = 'sonvel.sync.lastOutcome';
export const LONG_FAILURE_MS = 1_800_000;

export interface StoredOutcome {
  ok: boolean;
  at: number;
  error: string | null;
  code: string | null;
  errorClass: SyncErrorClass | null;
  failingSince: number | null;
  skipped: number;
}

export interface OutcomeDeps { store: KeyValueStore; now: () => number; notify: (event: 'sonvel:sync-outcome-changed') => void }

export function readOutcome(store: KeyValueStore): StoredOutcome | null {
  try {
    const v = JSON.parse(store.getItem(OUTCOME_KEY) ?? 'null') as StoredOutcome | null;
    return v && typeof v === 'object' && typeof v.ok === 'boolean' && typeof v.at === 'number' ? v : null;
  } catch {
    return null;
  }
}

function write(d: OutcomeDeps, o: StoredOutcome): void {
  d.store.setItem(OUTCOME_KEY, JSON.stringify(o));
  d.notify('sonvel:sync-outcome-changed');
}

export function recordSuccess(d: OutcomeDeps, skipped = 0): void {
  write(d, { ok: true, at: d.now(), error: null, code: null, errorClass: null, failingSince: null, skipped });
}

export function recordFailure(d: OutcomeDeps, e: SyncErrorInput): void {
  const prev = readOutcome(d.store);
  const at = d.now();
  write(d, {
    ok: false, at, error: e.message || 'Unknown error', code: e.code ?? null, errorClass: classifySyncError(e),
    failingSince: prev && !prev.ok && typeof prev.failingSince === 'number' ? prev.failingSince : at, skipped: 0,
  });
}

export function outcomeMessage(o: Pick<StoredOutcome, 'errorClass'>, device = 'computer'): string {
  switch (o.errorClass) {
    case 'auth': return 'You\'re signed out of Sonvel cloud — sign in again to resume syncing.';
    case 'offline': return 'Sonvel cloud unreachable — check your internet connection.';
    case 'denied': return `Sonvel cloud refused some meetings (no permission to write them) — they're safe on this ${device}.`;
    default: return `Sonvel cloud isn't responding — your meetings are safe on this ${device} and will sync once it's back.`;
  }
}

/** Failing for more than half an hour: the top bar warns. */
export function isLongFailure(o: StoredOutcome | null, now: number): boolean {
  return !!o && !o.ok && typeof o.failingSince === 'number' && now - o.failingSince > LONG_FAILURE_MS;
}

export function skippedText(n: number): string {
  return n === 1 ? '1 meeting or folder belongs to another Sonvel account and wasn\'t uploaded.'
    : `${n} meetings or folders belong to other Sonvel accounts and weren't uploaded.`;
}

/** What a full push that failed reports: its last error, else the count. */
export function failureOf(r: { failed: number; lastError: SyncErrorInput | null }): SyncErrorInput {
  return r.lastError ?? { message: `${r.failed} item${r.failed > 1 ? 's' : ''} failed to sync` };
}
