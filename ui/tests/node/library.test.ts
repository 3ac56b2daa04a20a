import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { MeetingMeta, Project } from '../../src/bridge/records.ts';
import {
  dropAction, folderRows, inSubtree, listRows, parseExpanded, subtreeIds, tagsByMeeting,
} from '../../src/features/library/library.ts';

const p = (id: string, parent: string | null = null, fav = false): Project => ({ id, name: id.toUpperCase(), created_at: 0, parent_id: parent, is_favorite: fav });
const tree = [p('a'), p('b', null, true), p('a1', 'a'), p('a2', 'a', true), p('a1x', 'a1'), p('orphan', 'gone')];

test('folder rows: starred first per level, orphans at the top, children only when expanded', () => {
  const rows = (open: string[]) => folderRows(tree, new Set(open)).map((r) => `${r.depth}${r.project.id}${r.hasChildren ? '+' : ''}`);
  assert.deepEqual(rows([]), ['0b', '0a+', '0orphan']);
  assert.deepEqual(rows(['a']), ['0b', '0a+', '1a2', '1a1+', '0orphan']);
  assert.deepEqual(rows(['a', 'a1']), ['0b', '0a+', '1a2', '1a1+', '2a1x', '0orphan']);
});

test('a folder cycle neither hangs the tree nor the drop rule', () => {
  const cycle = [p('x', 'y'), p('y', 'x'), p('z')];
  assert.deepEqual(folderRows(cycle, new Set(['x', 'y'])).map((r) => `${r.depth}${r.project.id}`), ['0z', '0x', '1y']);
  assert.equal(inSubtree(cycle, 'z', 'x'), false);
  assert.equal(inSubtree(cycle, 'x', 'y'), true);
  assert.deepEqual(subtreeIds(cycle, 'x'), ['x', 'y']);
});

test('drop rule', () => {
  const cases: [string | null, { meeting?: string; project?: string }, unknown][] = [
    ['a', { meeting: 'm1' }, { kind: 'move-meeting', meetingId: 'm1', folderId: 'a' }],
    [null, { meeting: 'm1' }, { kind: 'move-meeting', meetingId: 'm1', folderId: null }],
    ['b', { project: 'a' }, { kind: 'reparent', folderId: 'a', parentId: 'b' }],
    [null, { project: 'a1' }, { kind: 'reparent', folderId: 'a1', parentId: null }],
    ['a1x', { project: 'a' }, null],
    ['a', { project: 'a' }, null],
    ['a', {}, null],
  ];
  for (const [target, data, want] of cases) assert.deepEqual(dropAction(tree, target, data), want, `${target} ${JSON.stringify(data)}`);
});

test('stored expanded set: unreadable values read as empty', () => {
  const cases: [string | null, string[]][] = [
    [null, []], ['{oops', []], ['{"a":1}', []], ['["a", 3, "b"]', ['a', 'b']], ['null', []],
  ];
  for (const [raw, want] of cases) assert.deepEqual([...parseExpanded(raw)], want, String(raw));
});

const m = (id: string, at: Date, fav = false): MeetingMeta => ({
  id, title: id, project_id: null, created_at: at.getTime(), has_summary: false, snippet: '', is_favorite: fav,
});

test('list rows: starred only under "Starred", 23:59 and 00:01 in different day groups', () => {
  // TZ is Europe/Berlin; the 31 March 2024 night also crosses the clock change.
  const now = new Date(2024, 2, 31, 12, 0);
  const rows = listRows([
    m('late', new Date(2024, 2, 30, 23, 59)), m('early', new Date(2024, 2, 31, 0, 1)), m('star', new Date(2024, 2, 31, 9), true),
    m('old', new Date(2023, 11, 24, 10)),
  ].sort((a, b) => b.created_at - a.created_at), now);
  assert.deepEqual(rows.map((r) => (r.kind === 'heading' ? `# ${r.label}` : r.meeting.id)),
    ['# Starred', 'star', '# Today', 'early', '# Yesterday', 'late', '# Sunday, 24 December 2023', 'old']);
  assert.deepEqual(listRows([], now), []);
});

test('tags of each meeting; links to unknown tags dropped', () => {
  const map = tagsByMeeting([{ id: 't1', name: 'sales' }], [{ meeting_id: 'm1', tag_id: 't1' }, { meeting_id: 'm1', tag_id: 'gone' }]);
  assert.deepEqual(map.get('m1')?.map((t) => t.name), ['sales']);
  assert.equal(map.get('m2'), undefined);
});
