import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  dayKey, dayLabel, folderAndSubfolders, folderTree, groupByDay, isMediaFile, speakerColor, speakerColorIndex,
  transcriptText, transcriptTime,
} from '../../src/bridge/format.ts';

test('transcript times', () => {
  for (const [ms, text] of [[0, '0:00'], [999, '0:00'], [61_500, '1:01'], [3_600_000, '60:00'], [3_725_000, '62:05']] as const) {
    assert.equal(transcriptTime(ms), text, String(ms));
  }
});

test('transcript text is one line per segment', () => {
  assert.equal(
    transcriptText([
      { t0_ms: 1_000, speaker: 'Me', text: 'Hello' },
      { t0_ms: 75_000, speaker: 'Speaker 1', text: 'Hi there' },
    ]),
    '[0:01] Me: Hello\n[1:15] Speaker 1: Hi there',
  );
  assert.equal(transcriptText([]), '');
});

test('speaker colours: Me is fixed, others hash to one of five, stably', () => {
  assert.equal(speakerColor('Me'), 'var(--color-speaker-me)');
  // h("A") = 65 -> 65 % 5 + 1 = 1; h("AB") = 65*31+66 = 2081 -> 2
  assert.equal(speakerColorIndex('A'), 1);
  assert.equal(speakerColorIndex('AB'), 2);
  // A long label overflows 32 bits and still lands in 1..5, the same every time.
  const long = 'Speaker with a rather long name that overflows';
  const i = speakerColorIndex(long);
  assert.ok(i >= 1 && i <= 5);
  assert.equal(speakerColor(long), `var(--color-speaker-${i})`);
  assert.equal(speakerColor(long), speakerColor(long));
  assert.notEqual(speakerColor('me'), 'var(--color-speaker-me)');
});

test('day labels under a fixed clock', () => {
  // TZ is Europe/Berlin for this run.
  const now = new Date(2026, 2, 15, 8, 30); // Sunday 15 March 2026, 08:30 local
  const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).getTime();
  assert.equal(dayLabel(at(2026, 2, 15, 0), now), 'Today');
  // Yesterday evening: less than 24 hours ago, still "Yesterday".
  assert.equal(dayLabel(at(2026, 2, 14, 21), now), 'Yesterday');
  assert.equal(dayLabel(at(2026, 2, 13), now), 'Friday 13 March');
  assert.equal(dayLabel(at(2025, 2, 15), now), 'Saturday, 15 March 2025');
  // Across a month boundary.
  assert.equal(dayLabel(at(2026, 1, 28), new Date(2026, 2, 1, 9)), 'Yesterday');
  assert.equal(dayKey(at(2026, 0, 5)), '2026-01-05');
});

test('group by day keeps the order of first appearance', () => {
  const now = new Date(2026, 2, 15, 12);
  const items = [
    { id: 'a', t: new Date(2026, 2, 15, 9).getTime() },
    { id: 'b', t: new Date(2026, 2, 14, 23).getTime() },
    { id: 'c', t: new Date(2026, 2, 15, 7).getTime() },
    { id: 'd', t: new Date(2026, 2, 10, 7).getTime() },
  ];
  const groups = groupByDay(items, (i) => i.t, now);
  assert.deepEqual(groups.map((g) => [g.label, g.items.map((i) => i.id)]), [
    ['Today', ['a', 'c']],
    ['Yesterday', ['b']],
    ['Tuesday 10 March', ['d']],
  ]);
});

test('folder tree: orphans at top level, cycles terminate', () => {
  const projects = [
    { id: 'a', parent_id: null },
    { id: 'b', parent_id: 'a' },
    { id: 'orphan', parent_id: 'gone' },
    { id: 'c', parent_id: 'b' },
    { id: 'x', parent_id: 'y' },
    { id: 'y', parent_id: 'x' },
    { id: 'b2', parent_id: 'a' },
    { id: 'self', parent_id: 'self' },
  ];
  const tree = folderTree(projects);
  assert.deepEqual(tree.map((e) => [e.project.id, e.depth]), [
    ['a', 0], ['b', 1], ['c', 2], ['b2', 1], ['orphan', 0], ['self', 0], ['x', 0], ['y', 1],
  ]);
  assert.deepEqual(folderAndSubfolders(projects, 'a'), ['a', 'b', 'b2', 'c']);
  assert.deepEqual(folderAndSubfolders(projects, 'x'), ['x', 'y']);
  assert.deepEqual(folderAndSubfolders(projects, 'nope'), []);
});

test('audio and video files by extension', () => {
  for (const [name, media] of [
    ['talk.MP4', true], ['a.b.wav', true], ['x.webm', true], ['notes.txt', false], ['mp3', false], ['archive.mp3.zip', false],
  ] as const) {
    assert.equal(isMediaFile(name), media, name);
  }
});
