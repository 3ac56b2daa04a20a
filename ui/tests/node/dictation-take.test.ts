import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NEW_TAKE, decide, levelPercent, pinnedAt, takeLook, withState } from '../../src/features/dictation/take.ts';

test('a take is decided once; a reset state starts a new one', () => {
  const decided = decide(NEW_TAKE)!;
  assert.equal(decided.decided, true);
  assert.equal(decide(decided), null);
  assert.equal(decide(withState(decided, 'transcribing')), null);
  const busy = { ...decided, partial: 'words', notice: 'n', error: 'e', pinned: false };
  for (const s of ['listening', 'preparing', 'starting']) {
    assert.deepEqual(withState(busy, s), { ...NEW_TAKE, state: s }, s);
  }
  assert.deepEqual(withState(busy, 'transcribing'), { ...busy, state: 'transcribing' });
});

test('level bar share and pinning distance', () => {
  for (const [level, want] of [[0.456, 46], [1.7, 100], [-0.2, 0], [Number.NaN, 0], [0.005, 1]] as const) {
    assert.equal(levelPercent(level), want, String(level));
  }
  assert.equal(pinnedAt(92, 100, 199), true);
  assert.equal(pinnedAt(91, 100, 199), false);
});

test('title, dot and text of a take', () => {
  const cases: [Partial<typeof NEW_TAKE>, ReturnType<typeof takeLook>][] = [
    [{}, { title: 'Listening', dot: 'danger-pulse', text: 'Speak now…', placeholder: true }],
    [{ state: 'starting' }, { title: 'Getting ready…', dot: 'danger-pulse', text: 'Speak now…', placeholder: true }],
    [{ state: 'transcribing' }, { title: 'Transcribing…', dot: 'accent', text: 'Finishing up…', placeholder: true }],
    [{ state: 'transcribing', partial: 'hi' }, { title: 'Transcribing…', dot: 'accent', text: 'hi', placeholder: false }],
    [{ state: 'odd', partial: 'hi' }, { title: 'Listening', dot: 'danger-pulse', text: 'hi', placeholder: false }],
    [{ error: 'no mic', partial: 'hi' }, { title: 'Couldn’t start', dot: 'danger', text: 'no mic', placeholder: false }],
  ];
  for (const [over, want] of cases) assert.deepEqual(takeLook({ ...NEW_TAKE, ...over }), want, JSON.stringify(over));
});
