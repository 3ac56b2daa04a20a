// One-time copy of the sibling application's stored preferences.
import { KEYS } from './settings';
import { kv } from './kv-store';

/**
 * Copies every "qorm.*" key to "sonvel.*" once, never overwriting. The old copy
 * of a key that was moved is removed so it does not linger as a second source.
 */
export function migrateSiblingKeys(): void {
  const s = kv();
  if (s.getItem(KEYS.migrated) !== null) return;
  const keys: string[] = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k !== null && k.startsWith('qorm.')) keys.push(k);
  }
  for (const k of keys) {
    const target = `sonvel.${k.slice('qorm.'.length)}`;
    if (s.getItem(target) === null) {
      const v = s.getItem(k);
      if (v !== null) {
        s.setItem(target, v);
        s.removeItem(k);
      }
    }
  }
  s.setItem(KEYS.migrated, 'true');
}
