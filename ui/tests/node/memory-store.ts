// In-memory stand-in for the pages' local storage.
import type { KeyValueStore } from '../../src/services/kv-store.ts';

export class MemoryStore implements KeyValueStore {
  private map = new Map<string, string>();
  constructor(init: Record<string, string> = {}) { for (const [k, v] of Object.entries(init)) this.map.set(k, v); }
  getItem(k: string) { return this.map.has(k) ? this.map.get(k)! : null; }
  setItem(k: string, v: string) { this.map.set(k, String(v)); }
  removeItem(k: string) { this.map.delete(k); }
  key(i: number) { return [...this.map.keys()][i] ?? null; }
  get length() { return this.map.size; }
  entries() { return Object.fromEntries(this.map); }
}
