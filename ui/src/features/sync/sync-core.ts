// What the four hosted clients share: the deps, the per-user ledger of what
// was mirrored, the per-meeting write queue, retried writes and failing reads
// over the one REST interface, and the user's display name.
import { errorText } from '../../bridge/invoke';
import type { KeyValueStore } from '../../services/kv-store';
import type { LocalStore } from './local';
import { classifySyncError, type SyncErrorInput } from './outcome';
import type { CloudAnswer, CloudError, HostedRest } from './rest';

export const BUCKET = 'meeting-images';
export const LEDGER_PREFIX = 'sonvel.sync.pushed.v1:';
export const OWNER_CHUNK = 150;
export const MEMBER_CHUNK = 200;
export const LEDGER_EVERY = 50;

export class CloudWriteError extends Error {
  constructor(message: string, readonly status: number, readonly code: string | null) {
    super(message);
    this.name = 'CloudWriteError';
  }
  static of(e: CloudError): CloudWriteError { return new CloudWriteError(e.message, e.status, e.code); }
}

/** Any thrown value as the classifier's input. */
export function errorInput(e: unknown): SyncErrorInput {
  if (e && typeof e === 'object') {
    const o = e as { message?: unknown; code?: unknown; status?: unknown };
    return {
      message: errorText(e),
      code: typeof o.code === 'string' ? o.code : null,
      status: typeof o.status === 'number' ? o.status : null,
    };
  }
  return { message: typeof e === 'string' ? e : 'Unknown error', code: null, status: null };
}

export interface Ledger {
  meetings: Record<string, string>;
  images: Record<string, 1>;
  foreign: Record<string, 1>;
  /** Note entry id → its updated_at when last pushed or pulled. */
  notes: Record<string, number>;
  /** Tag id → fingerprint of the automation when last pushed or pulled. */
  automations: Record<string, string>;
}

export interface SyncDeps {
  rest: HostedRest;
  local: LocalStore;
  store: KeyValueStore;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  log?: (...parts: unknown[]) => void;
  /** The user's display name for claimed note entries; defaults to the profile's. */
  displayName?: (userId: string) => Promise<string>;
}

export const iso = (ms: number) => new Date(ms).toISOString();
export const parseTime = (v: unknown, dflt: number) => {
  const t = typeof v === 'number' ? v : Date.parse(String(v ?? ''));
  return Number.isFinite(t) ? t : dflt;
};
export const basename = (p: string) => p.split('/').pop() ?? p;
export const DROPPED = Symbol('dropped');

export class SyncCore {
  private queues = new Map<string, Promise<unknown>>();
  private generations = new Map<string, number>();
  private ledgers = new Map<string, Ledger>();

  constructor(readonly d: SyncDeps) {}

  log(...parts: unknown[]) { (this.d.log ?? console.warn)(...parts); }

  ledger(uid: string): Ledger {
    let l = this.ledgers.get(uid);
    if (!l) {
      let raw: Partial<Ledger> = {};
      try { raw = JSON.parse(this.d.store.getItem(LEDGER_PREFIX + uid) ?? '{}') ?? {}; } catch { raw = {}; }
      l = { meetings: raw.meetings ?? {}, images: raw.images ?? {}, foreign: raw.foreign ?? {}, notes: raw.notes ?? {}, automations: raw.automations ?? {} };
      this.ledgers.set(uid, l);
    }
    return l;
  }

  saveLedger(uid: string) { this.d.store.setItem(LEDGER_PREFIX + uid, JSON.stringify(this.ledger(uid))); }

  generation(id: string) { return this.generations.get(id) ?? 0; }

  /** Runs `fn` after the meeting's earlier writes, unless a delete came in between. */
  enqueue<T>(id: string, fn: (gen: number) => Promise<T>): Promise<T | typeof DROPPED> {
    const gen = this.generation(id);
    const prev = this.queues.get(id) ?? Promise.resolve();
    const next = prev.catch(() => {}).then((): Promise<T | typeof DROPPED> | typeof DROPPED => (this.generation(id) === gen ? fn(gen) : DROPPED));
    this.queues.set(id, next);
    void next.finally(() => { if (this.queues.get(id) === next) this.queues.delete(id); }).catch(() => {});
    return next;
  }

  /** Drops the meeting's queued writes; `fn` waits for the one in flight so its row can't come back. */
  afterDrop(id: string, fn: () => Promise<unknown>): Promise<void> {
    this.generations.set(id, this.generation(id) + 1);
    const prev = this.queues.get(id) ?? Promise.resolve();
    const next = prev.catch(() => {}).then(fn).then(() => {}, () => {});
    this.queues.set(id, next);
    return next;
  }

  /** Writes that fail as offline are tried again after 750 ms and 2.5 s. */
  async write<T>(op: () => Promise<CloudAnswer<T>>): Promise<T> {
    let a = await op();
    for (const wait of [750, 2500]) {
      if (!a.error || classifySyncError(a.error) !== 'offline') break;
      await this.d.sleep(wait);
      a = await op();
    }
    if (a.error) throw CloudWriteError.of(a.error);
    return a.data as T;
  }

  /** Owner of each id that has a hosted row; null when the owners can't be read. */
  async owners(table: 'projects' | 'meetings', ids: string[]): Promise<Map<string, string> | null> {
    const out = new Map<string, string>();
    for (let i = 0; i < ids.length; i += OWNER_CHUNK) {
      const a = await this.d.rest.select<{ id: string; owner_id: string }>(table, { columns: 'id,owner_id', filters: [['id', 'in', ids.slice(i, i + OWNER_CHUNK)]] });
      if (a.error) return null;
      for (const r of a.data) out.set(r.id, r.owner_id);
    }
    return out;
  }

  async mustSelect<T>(table: string, o: Parameters<HostedRest['select']>[1]): Promise<T[]> {
    const a = await this.d.rest.select<T>(table, o);
    if (a.error) throw CloudWriteError.of(a.error);
    return a.data;
  }

  async callProcedure(name: string, args: Record<string, unknown>): Promise<unknown> {
    const a = await this.d.rest.rpc(name, args);
    if (a.error) throw CloudWriteError.of(a.error);
    return a.data;
  }

  async displayName(uid: string): Promise<string> {
    const a = await this.d.rest.select<{ display_name: string | null; email: string | null }>('profiles', { columns: 'display_name,email', filters: [['id', 'eq', uid]] });
    const p = a.error ? null : a.data[0];
    return p?.display_name || p?.email || 'A teammate';
  }

  async displayNameOf(uid: string): Promise<string> {
    return this.d.displayName ? this.d.displayName(uid) : this.displayName(uid);
  }
}
