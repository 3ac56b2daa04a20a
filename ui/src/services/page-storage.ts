// The pages keep their preferences and drafts in the data folder, through
// the host, not in the origin's own storage: the browser host's origin is
// 127.0.0.1 and a port, which anyone may serve once Sonvel stops, and the
// window and the browser pages then share one copy. The page holds the copy
// in memory; each change goes to the host key by key (the writes of one task
// in one message), and reaches the other pages as an event.
import type { Host } from '../host/contract';
import type { KeyValueStore } from './kv-store';

export type PageStorageChanges = Record<string, string | null>;

export interface PageStorageHost {
  get(): Promise<Record<string, string>>;
  update(changes: PageStorageChanges): Promise<void>;
}

/** Told to every page after one of them changed the copy. */
export const PAGE_STORAGE_CHANGED = 'page-storage://changed';

export function snapshot(store: KeyValueStore): Record<string, string> {
  const items: Record<string, string> = {};
  for (let i = 0; i < store.length; i++) {
    const key = store.key(i);
    if (key === null) continue;
    const value = store.getItem(key);
    if (value !== null) items[key] = value;
  }
  return items;
}

/**
 * What the origin's own storage still holds (earlier versions kept
 * everything there) joins the copy where the copy lacks it, once: the
 * origin's storage is emptied when the host has it. A host that cannot take
 * it leaves both as they are. Returns the copy as the page should start.
 */
export async function adoptOriginStorage(origin: KeyValueStore, copy: Record<string, string>, kept: PageStorageHost): Promise<Record<string, string>> {
  const found = snapshot(origin);
  if (Object.keys(found).length === 0) return copy;
  const adopted: Record<string, string> = {};
  for (const [key, value] of Object.entries(found)) if (!(key in copy)) adopted[key] = value;
  try {
    if (Object.keys(adopted).length > 0) await kept.update(adopted);
  } catch {
    return { ...found, ...copy };
  }
  for (const key of Object.keys(found)) origin.removeItem(key);
  return { ...copy, ...adopted };
}

/**
 * The store the page reads and writes: the copy in memory. `schedule` runs
 * the sending of pending changes (a microtask in the page); `apply` takes
 * changes another page made; `flush` sends what is pending at once.
 */
export function keptStore(initial: Record<string, string>, kept: PageStorageHost, schedule: (fn: () => void) => void,
  sent: (changes: PageStorageChanges) => void = () => {}): KeyValueStore & { apply(changes: PageStorageChanges): void; flush(): void } {
  const items = new Map(Object.entries(initial));
  let pending: PageStorageChanges | null = null;
  const flush = () => {
    if (!pending) return;
    const changes = pending;
    pending = null;
    void kept.update(changes).then(() => sent(changes), (e) => console.error('[ui] page storage not kept', e));
  };
  const change = (key: string, value: string | null) => {
    if (!pending) {
      pending = {};
      schedule(flush);
    }
    pending[key] = value;
  };
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => {
      const text = String(value);
      if (items.get(key) === text) return;
      items.set(key, text);
      change(key, text);
    },
    removeItem: (key) => {
      if (!items.delete(key)) return;
      change(key, null);
    },
    key: (index) => [...items.keys()][index] ?? null,
    get length() { return items.size; },
    apply: (changes) => {
      for (const [key, value] of Object.entries(changes)) {
        // A change of this page still on its way is newer.
        if (pending && key in pending) continue;
        if (typeof value === 'string') items.set(key, value);
        else if (value === null) items.delete(key);
      }
    },
    flush,
  };
}

/** The host's copy, through its host operations. */
export function hostPageStorage(invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>): PageStorageHost {
  return {
    get: async () => {
      const v = await invoke('host:page_storage_get', {});
      if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
      const items: Record<string, string> = {};
      for (const [key, value] of Object.entries(v)) if (typeof value === 'string') items[key] = value;
      return items;
    },
    update: async (changes) => { await invoke('host:page_storage_update', { changes }); },
  };
}

/**
 * Before a page renders: its store becomes the host's copy (with what the
 * origin still held adopted). Test hosts keep the origin's storage. A page
 * that cannot read the copy (Sonvel is gone) starts empty rather than from
 * the origin.
 */
export async function startPageStorage(h: Host, win: Window, install: (store: KeyValueStore) => void): Promise<void> {
  if (h.kind === 'mock') return;
  const kept = hostPageStorage((cmd, args) => h.invoke(cmd, args));
  let copy: Record<string, string> = {};
  let reachable = true;
  try { copy = await kept.get(); } catch { reachable = false; }
  if (reachable) copy = await adoptOriginStorage(win.localStorage, copy, kept);
  const source = Math.random().toString(36).slice(2);
  const store = keptStore(copy, kept, (fn) => queueMicrotask(fn),
    (changes) => { void h.emit(PAGE_STORAGE_CHANGED, { source, changes }).catch(() => {}); });
  void h.listen(PAGE_STORAGE_CHANGED, (payload) => {
    const p = payload as { source?: unknown; changes?: unknown } | null;
    if (!p || p.source === source || !p.changes || typeof p.changes !== 'object') return;
    store.apply(p.changes as PageStorageChanges);
  });
  win.addEventListener('pagehide', () => store.flush());
  install(store);
}
