// The page's local storage belongs to its origin, and the browser host's
// origin changes with its port: the host keeps a copy of it. Before the page
// renders, keys the copy has and this origin lacks are put back; afterwards
// every change is sent again as a whole (shortly after, so a burst of
// writes is one message). Where the host is the window, WebKit keeps the
// storage and none of this runs.
import type { KeyValueStore } from './kv-store';

export interface PageStorageHost {
  get(): Promise<Record<string, string>>;
  set(items: Record<string, string>): Promise<void>;
}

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
 * Puts back what this origin lacks. What it already holds stays: it is this
 * origin's own, newer than a copy a page on another port left. Then the
 * merged whole becomes the copy. A host that cannot answer changes nothing.
 */
export async function restorePageStorage(store: KeyValueStore, kept: PageStorageHost): Promise<void> {
  let copy: Record<string, string>;
  try { copy = await kept.get(); } catch { return; }
  for (const [key, value] of Object.entries(copy ?? {})) {
    if (typeof value === 'string' && store.getItem(key) === null) store.setItem(key, value);
  }
  await kept.set(snapshot(store)).catch(() => {});
}

/**
 * The store the page writes through: each change reaches the copy once
 * `schedule` runs; `changed()` tells of writes made elsewhere (other pages
 * of the origin), `flush()` sends a pending change at once.
 */
export function mirroredStore(store: KeyValueStore, kept: PageStorageHost, schedule: (fn: () => void) => void): KeyValueStore & { flush(): void; changed(): void } {
  let pending = false;
  const flush = () => {
    pending = false;
    void kept.set(snapshot(store)).catch(() => {});
  };
  const changed = () => {
    if (pending) return;
    pending = true;
    schedule(() => { if (pending) flush(); });
  };
  return {
    getItem: (key) => store.getItem(key),
    setItem: (key, value) => { store.setItem(key, value); changed(); },
    removeItem: (key) => { store.removeItem(key); changed(); },
    key: (index) => store.key(index),
    get length() { return store.length; },
    flush: () => { if (pending) flush(); },
    changed,
  };
}

/** The browser host's copy, through its host operations. */
export function hostPageStorage(invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>): PageStorageHost {
  return {
    get: async () => {
      const v = await invoke('host:page_storage_get', {});
      return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, string>) : {};
    },
    set: async (items) => { await invoke('host:page_storage_set', { items }); },
  };
}
