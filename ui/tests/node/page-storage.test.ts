import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mirroredStore, restorePageStorage, snapshot, type PageStorageHost } from '../../src/services/page-storage.ts';
import { MemoryStore } from './memory-store.ts';

function keptCopy(initial: Record<string, string> = {}, failing = false) {
  const kept = { items: { ...initial }, sets: 0 };
  const host: PageStorageHost = {
    get: async () => { if (failing) throw 'host unreachable'; return { ...kept.items }; },
    set: async (items) => { kept.sets += 1; kept.items = { ...items }; },
  };
  return { kept, host };
}

test('a new origin gets the kept copy back; what it holds itself stays', async () => {
  const store = new MemoryStore();
  store.setItem('sonvel.onboarded', 'false');
  const { kept, host } = keptCopy({ 'sonvel.onboarded': 'true', 'sonvel.liveNotesDraft': 'Ask Bo', 'sonvel.systemAudio.enabled': 'true' });
  await restorePageStorage(store, host);
  assert.deepEqual(snapshot(store), { 'sonvel.onboarded': 'false', 'sonvel.liveNotesDraft': 'Ask Bo', 'sonvel.systemAudio.enabled': 'true' });
  // The merged whole becomes the copy.
  assert.deepEqual(kept.items, snapshot(store));
});

test('a host that cannot answer leaves the storage as it was and writes nothing', async () => {
  const store = new MemoryStore();
  store.setItem('a', '1');
  const { kept, host } = keptCopy({ b: '2' }, true);
  await restorePageStorage(store, host);
  assert.deepEqual(snapshot(store), { a: '1' });
  assert.equal(kept.sets, 0);
});

test('changes reach the copy once per burst, removals included; flush sends a pending one at once', async () => {
  const store = new MemoryStore();
  const { kept, host } = keptCopy();
  const queued: (() => void)[] = [];
  const mirrored = mirroredStore(store, host, (fn) => { queued.push(fn); });
  mirrored.setItem('a', '1');
  mirrored.setItem('b', '2');
  mirrored.removeItem('a');
  assert.equal(queued.length, 1);
  queued.shift()!();
  await Promise.resolve();
  assert.deepEqual(kept.items, { b: '2' });
  assert.equal(kept.sets, 1);
  // Writes made elsewhere (another tab) are told with changed().
  store.setItem('c', '3');
  mirrored.changed();
  mirrored.flush();
  await Promise.resolve();
  assert.deepEqual(kept.items, { b: '2', c: '3' });
  // The timer of the flushed change finds nothing left to send.
  queued.shift()!();
  assert.equal(kept.sets, 2);
});
