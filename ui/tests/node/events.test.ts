import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setHost } from '../../src/host/index.ts';
import { MockHost } from '../../src/host/mock.ts';
import {
  onDictationError, onDictationLevel, onDictationNotice, onDictationPartial, onDictationState, onWatchPending,
  subscribeWhileMounted,
} from '../../src/bridge/events.ts';

test('event helpers hand on the payload with the listed defaults', async () => {
  const mock = new MockHost('dictation');
  setHost(mock);
  const got: unknown[] = [];
  const subs = [
    await onDictationState((p) => got.push(['state', p])),
    await onDictationPartial((p) => got.push(['partial', p])),
    await onDictationLevel((p) => got.push(['level', p])),
    await onDictationNotice((p) => got.push(['notice', p])),
    await onDictationError((p) => got.push(['error', p])),
    await onWatchPending((p) => got.push(['pending', p])),
  ];
  for (const e of ['dictation://state', 'dictation://partial', 'dictation://level', 'dictation://notice', 'dictation://error']) {
    mock.fire(e, null);
  }
  mock.fire('dictation://level', 0.4);
  mock.fire('dictation://notice', 'Mic muted');
  mock.fire('watch://pending', { count: 3 });
  assert.deepEqual(got, [
    ['state', 'listening'], ['partial', ''], ['level', 0], ['error', 'Something went wrong'],
    ['level', 0.4], ['notice', 'Mic muted'], ['pending', 3],
  ]);
  subs.forEach((u) => u());
  assert.equal(mock.listenerCount('dictation://state'), 0);
});

test('a subscription ended before it was set up is ended when it arrives; failures are ignored', async () => {
  const mock = new MockHost();
  setHost(mock);
  let open!: () => void;
  mock.listenGate = new Promise<void>((r) => { open = r; });
  const seen: unknown[] = [];
  const stop = subscribeWhileMounted(onDictationState, (p) => seen.push(p));
  stop();
  mock.listenGate = null;
  open();
  await new Promise((r) => setTimeout(r, 0));
  mock.fire('dictation://state', 'processing');
  assert.deepEqual(seen, []);
  assert.equal(mock.listenerCount('dictation://state'), 0);
  const failing = () => Promise.reject(new Error('no host'));
  const stop2 = subscribeWhileMounted(failing, () => {});
  await new Promise((r) => setTimeout(r, 0));
  stop2();
});
