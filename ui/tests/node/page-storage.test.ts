import { test } from 'node:test';
import assert from 'node:assert/strict';
import { adoptOriginStorage, keptStore, snapshot, type PageStorageChanges, type PageStorageHost } from '../../src/services/page-storage.ts';
import { MemoryStore } from './memory-store.ts';

function keptCopy(initial: Record<string, string> = {}, failing = false) {
  const kept = { items: { ...initial }, updates: [] as PageStorageChanges[] };
  const host: PageStorageHost = {
    get: async () => ({ ...kept.items }),
    update: async (changes) => {
      if (failing) throw 'host unreachable';
      kept.updates.push(changes);
      for (const [k, v] of Object.entries(changes)) {
        if (v === null) delete kept.items[k];
        else kept.items[k] = v;
      }
    },
  };
  return { kept, host };
}

test('what the origin still holds joins the copy where it lacks it, and leaves the origin', async () => {
  const origin = new MemoryStore();
  origin.setItem('sonvel.onboarded', 'false');
  origin.setItem('sonvel.liveNotesDraft', 'Ask Bo');
  const { kept, host } = keptCopy({ 'sonvel.onboarded': 'true' });
  const start = await adoptOriginStorage(origin, { ...kept.items }, host);
  assert.deepEqual(start, { 'sonvel.onboarded': 'true', 'sonvel.liveNotesDraft': 'Ask Bo' });
  assert.deepEqual(kept.items, start);
  assert.equal(origin.length, 0);
  // Once: a second start finds nothing to adopt and sends nothing.
  assert.deepEqual(await adoptOriginStorage(origin, { ...kept.items }, host), start);
  assert.equal(kept.updates.length, 1);
});

test('a host that cannot take the adopted keys leaves the origin as it was', async () => {
  const origin = new MemoryStore();
  origin.setItem('a', '1');
  const { host } = keptCopy({ b: '2' }, true);
  assert.deepEqual(await adoptOriginStorage(origin, { b: '2' }, host), { a: '1', b: '2' });
  assert.deepEqual(snapshot(origin), { a: '1' });
});

test('changes reach the copy key by key, once per burst; other pages\' changes apply unless one of ours is pending', async () => {
  const { kept, host } = keptCopy({ a: '0' });
  const queued: (() => void)[] = [];
  const sent: PageStorageChanges[] = [];
  const store = keptStore({ a: '0' }, host, (fn) => { queued.push(fn); }, (c) => sent.push(c));
  store.setItem('a', '1');
  store.setItem('b', '2');
  store.removeItem('a');
  store.setItem('b', '2');
  assert.equal(queued.length, 1);
  assert.deepEqual(snapshot(store), { b: '2' });
  // Another page's change to a key of ours on its way loses; others land.
  store.apply({ b: 'theirs', c: '3', gone: null });
  assert.deepEqual(snapshot(store), { b: '2', c: '3' });
  queued.shift()!();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(kept.updates, [{ a: null, b: '2' }]);
  assert.deepEqual(sent, [{ a: null, b: '2' }]);
  // Writing what is already there sends nothing; flush sends at once.
  store.setItem('c', '3');
  assert.equal(queued.length, 0);
  store.setItem('d', '4');
  store.flush();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(kept.updates.at(-1), { d: '4' });
  queued.shift()!();
  assert.equal(kept.updates.length, 2);
  store.apply({ b: 'theirs' });
  assert.equal(store.getItem('b'), 'theirs');
});
