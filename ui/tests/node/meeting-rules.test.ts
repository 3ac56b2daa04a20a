import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ageText, authorLabel, enhancementInput, notesText } from '../../src/features/meeting/notes.ts';
import { attendeeChoices, renameStart, searchMatches, seekIndex, stepMatch, transcriptItems } from '../../src/features/recording/transcript.ts';
import { assigneeOptions, chooseAssignee, popupPlacement } from '../../src/features/tasks/assignee.ts';
import type { NoteEntry } from '../../src/bridge/records.ts';

const entry = (text: string, author_id: string | null = null, author_name = ''): NoteEntry =>
  ({ id: text, meeting_id: 'm', author_id, author_name, text, created_at: 0, updated_at: 0 });
const seg = (t: number, speaker: string, text: string) => ({ t0_ms: t, t1_ms: t + 1, speaker, text });

test('the notes text joins non-blank entries with an empty line, in the given order', () => {
  assert.equal(notesText([entry('a'), entry('  '), entry('b\nc'), entry('')]), 'a\n\nb\nc');
  assert.equal(notesText([]), '');
});

test('entry authors and ages', () => {
  const cases: [NoteEntry, string | null, string][] = [
    [entry('x'), null, 'You'], [entry('x', 'u1', 'Me'), 'u1', 'You'], [entry('x', 'u2', 'Tess'), 'u1', 'Tess'], [entry('x', 'u2', ''), 'u1', 'Teammate'],
  ];
  for (const [e, user, want] of cases) assert.equal(authorLabel(e, user), want);
  const now = Date.UTC(2026, 11, 16, 12);
  const ages: [number, string][] = [[44_000, 'just now'], [45_000, '1m ago'], [89 * 60_000, '1h ago'], [59 * 60_000, '59m ago'], [23 * 3600_000, '23h ago'], [36 * 3600_000, '2d ago'], [6 * 86400_000, '6d ago']];
  for (const [ago, want] of ages) assert.equal(ageText(now - ago, now), want, String(ago));
  assert.equal(ageText(now - 8 * 86400_000, now), new Date(now - 8 * 86400_000).toLocaleDateString());
});

test('the enhancer input: trimmed notes, then the transcript cut to 24000 characters', () => {
  const long = Array.from({ length: 1000 }, (_, i) => seg(i * 1000, 'Me', 'x'.repeat(40)));
  const input = enhancementInput('  - decide venue \n', long);
  const [head, notes, blank, tHead, ...rest] = input.split('\n');
  assert.match(head, /^=== ROUGH NOTES — the ONLY source of top-level bullets\./);
  assert.equal(notes, '- decide venue');
  assert.equal(blank, '');
  assert.match(tHead, /^=== TRANSCRIPT — REFERENCE ONLY\./);
  assert.equal(rest.join('\n').length, 24000);
  assert.match(rest[0], /^\[0:00\] Me: x/);
});

test('transcript items: by time, a segment before an image at the same time', () => {
  const items = transcriptItems([seg(0, 'A', 'a'), seg(2000, 'B', 'b')], [{ id: 'i1', t_ms: 2000, rel_path: 'p', caption: '' }, { id: 'i0', t_ms: 1000, rel_path: 'q', caption: '' }]);
  assert.deepEqual(items.map((i) => i.key), ['s0', 'i0', 's1', 'i1']);
});

test('search, match stepping and seeking', () => {
  const segs = [seg(0, 'Speaker 1', 'hello'), seg(5000, 'Ana', 'speaker notes'), seg(9000, 'Bo', 'bye')];
  assert.deepEqual(searchMatches(segs, '  SPEAKER '), [0, 1]);
  assert.deepEqual(searchMatches(segs, '   '), []);
  assert.deepEqual(searchMatches(segs, 'ana speaker'), [1]);
  const steps: [number, number, 1 | -1, number][] = [[-1, 2, 1, 0], [-1, 2, -1, 1], [0, 2, 1, 1], [1, 2, 1, 0], [0, 2, -1, 1], [-1, 0, 1, -1]];
  for (const [cur, n, dir, want] of steps) assert.equal(stepMatch(cur, n, dir), want, `${cur} ${n} ${dir}`);
  const seeks: [number, number | null][] = [[0, 0], [4999, 0], [5000, 1], [60_000, 2]];
  for (const [ms, want] of seeks) assert.equal(seekIndex(segs, ms), want);
  assert.equal(seekIndex([seg(3000, 'A', 'late')], 1000), 0);
  assert.equal(seekIndex([], 1000), null);
});

test('rename field start and calendar choices', () => {
  assert.deepEqual(['Speaker 3', 'Speaker', 'Speaker 3b', 'Ana'].map(renameStart), ['', 'Speaker', 'Speaker 3b', 'Ana']);
  const segs = [seg(0, 'Speaker 1', ''), seg(1, 'ana', '')];
  assert.deepEqual(attendeeChoices([{ name: ' Bo ' }, { name: 'Ana' }, { name: null }, { name: '  ' }, { name: 'Bo' }], segs), ['Bo']);
  assert.deepEqual(attendeeChoices(null, segs), []);
});

const members = [
  { user_id: 'u1', role: 'editor', email: 'ana@x.com', display_name: 'Ana Lopez' },
  { user_id: 'u2', role: 'editor', email: 'bo@x.com', display_name: null },
];

test('assignee options: unassigned, members, used names, the typed name', () => {
  const labels = (q: string, used: string[] = [], current = { name: null as string | null, uid: null as string | null }) =>
    assigneeOptions(q, members, used, current).map((o) => o.label);
  assert.deepEqual(labels('', ['zed', 'Carl', 'ana', 'bo', 'Carl']), ['Unassigned', 'Ana Lopez', 'bo@x.com', 'Carl', 'zed']);
  assert.deepEqual(labels('un'), ['Unassigned', 'Assign to “un”']);
  assert.deepEqual(labels('CARL', ['Carl']), ['Carl']);
  assert.deepEqual(labels(' Dana '), ['Assign to “Dana”']);
  assert.deepEqual(labels('x.com'), ['Ana Lopez', 'bo@x.com', 'Assign to “x.com”']);
  assert.deepEqual(labels('ana lopez'), ['Ana Lopez']);
  // The current name without a user id is offered; with one it is a member.
  assert.deepEqual(labels('', [], { name: 'Eve', uid: null }), ['Unassigned', 'Ana Lopez', 'bo@x.com', 'Eve']);
  assert.deepEqual(labels('', [], { name: 'Ana Lopez', uid: 'u1' }), ['Unassigned', 'Ana Lopez', 'bo@x.com']);
  const opts = assigneeOptions('dana', members, ['Carl'], { name: null, uid: null });
  assert.deepEqual(chooseAssignee(opts[opts.length - 1]), { assignee_name: 'dana', assignee_uid: null });
  const all = assigneeOptions('', members, ['Carl'], { name: null, uid: null });
  assert.deepEqual(all.map(chooseAssignee), [
    { assignee_name: null, assignee_uid: null }, { assignee_name: 'Ana Lopez', assignee_uid: 'u1' },
    { assignee_name: 'bo@x.com', assignee_uid: 'u2' }, { assignee_name: 'Carl', assignee_uid: null },
  ]);
});

test('the picker popup stays inside the window', () => {
  assert.deepEqual(popupPlacement({ left: 100, bottom: 50, width: 80 }, 1000), { width: 224, left: 100, top: 54 });
  assert.deepEqual(popupPlacement({ left: 900, bottom: 50, width: 300 }, 1000), { width: 300, left: 692, top: 54 });
  assert.deepEqual(popupPlacement({ left: 2, bottom: 0, width: 80 }, 200), { width: 224, left: 8, top: 4 });
});
