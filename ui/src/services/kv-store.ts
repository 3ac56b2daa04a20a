// The storage the pages keep preferences in: the host's copy in a page (set
// by page-storage.ts before the first render), local storage under the test
// host, a stand-in in node tests. Typed readers and the change notice live
// here too.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  key(index: number): string | null;
  readonly length: number;
}

let store: KeyValueStore | null = null;
export function setSettingsStore(s: KeyValueStore | null): void { store = s; }
export function kv(): KeyValueStore {
  return store ?? (globalThis as unknown as { localStorage: KeyValueStore }).localStorage;
}

export const readKey = (key: string) => kv().getItem(key);
export const writeKey = (key: string, value: string) => kv().setItem(key, value);

/** Tells other parts of the page that a preference changed (no-op outside a page). */
export function notify(event: string): void {
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') {
    window.dispatchEvent(new Event(event));
  }
}

/** A stored JSON value, or the fallback when absent, unreadable or of the wrong shape. */
export function readJson<T>(key: string, valid: (v: unknown) => v is T, fallback: () => T): T {
  const raw = readKey(key);
  if (raw === null) return fallback();
  try {
    const v = JSON.parse(raw);
    return valid(v) ? v : fallback();
  } catch {
    return fallback();
  }
}
