import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MockHost } from '../../src/host/mock.ts';
import { setHost } from '../../src/host/index.ts';
import type { FullMeeting } from '../../src/bridge/records.ts';
import {
  BRIEF_INSTRUCTION, TRANSCRIPT_LIMIT, WIKI_INSTRUCTION, briefInput, parseWikiReply, refreshKnowledge, wikiInput,
} from '../../src/features/wiki/refresh.ts';
import { groupWikiPages, pageBody, sourceCount, sourceLabel } from '../../src/features/wiki/pages.ts';

const FACT = { quote: 'We ship on Friday.', t_ms: 62_000 };
const page = (extra: Record<string, unknown> = {}) => ({
  kind: 'project', title: 'Atlas', summary_line: 'The launch', tags: ['launch'], content_md: 'Ships Friday.', facts: [FACT], ...extra,
});
const reply = (...pages: unknown[]) => JSON.stringify({ pages });

test('wiki replies: what is kept, what is made storable, what yields nothing', () => {
  const stored = (extra: Record<string, unknown> = {}) => ({ ...page(extra), links: [] });
  const cases: [string, string, unknown[]][] = [
    ['plain', reply(page()), [stored()]],
    ['fenced with words around it', `Here you go:\n\`\`\`json\n${reply(page())}\n\`\`\`\nDone.`, [stored()]],
    ['a page without facts is left out', reply(page({ facts: [] }), page({ title: 'Kept' })), [stored({ title: 'Kept' })]],
    ['a page whose facts are not a list', reply(page({ facts: 'many' })), []],
    ['no text title or body', reply(page({ title: 7 }), page({ content_md: null })), []],
    ['a time as "m:ss" becomes no time', reply(page({ facts: [{ quote: 'q', t_ms: '1:02' }] })), [stored({ facts: [{ quote: 'q', t_ms: null }] })]],
    ['negative, fractional and missing times become none',
      reply(page({ facts: [{ quote: 'a', t_ms: -5 }, { quote: 'b', t_ms: 1.5 }, { quote: 'c' }, { quote: 'd', t_ms: 0 }] })),
      [stored({ facts: [{ quote: 'a', t_ms: null }, { quote: 'b', t_ms: null }, { quote: 'c', t_ms: null }, { quote: 'd', t_ms: 0 }] })]],
    ['facts without a text quote are dropped', reply(page({ facts: [{ t_ms: 5 }, { quote: '  ' }, { quote: 3 }, FACT] })), [stored()]],
    ['a page left without a quoted fact is left out', reply(page({ facts: [{ quote: null, t_ms: 1 }] })), []],
    ['mistyped side fields are cleaned', reply(page({ kind: 4, summary_line: null, tags: ['a', 2], links: 'x' })),
      [stored({ kind: 'topic', summary_line: '', tags: ['a'] })]],
    ['unreadable', '{"pages": [ {', []],
    ['no object at all', 'I could not find anything durable.', []],
    ['pages not a list', '{"pages": {"title": "x"}}', []],
    ['empty pages', '{"pages": []}', []],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(parseWikiReply(text), want, name);
});

const meeting = (extra: Partial<FullMeeting> = {}): FullMeeting => ({
  id: 'm1', title: 'Launch sync', project_id: 'p1', created_at: new Date(2026, 2, 9, 14, 30).getTime(), dir_path: null,
  segments: [{ t0_ms: 62_000, t1_ms: 64_000, speaker: 'Ana', text: 'We ship on Friday.' }] as FullMeeting['segments'],
  notes: '', summary: '', enhanced_notes: '', images: [], attendees: null, ...extra,
});

test('the extraction input: header, summary when there is one, transcript cut at the limit', () => {
  assert.equal(wikiInput(meeting(), ' Shipping Friday. '),
    'MEETING: Launch sync — Mar 9, 2026, 2:30 PM\n\nSUMMARY:\n Shipping Friday. \n\nTRANSCRIPT:\n[1:02] Ana: We ship on Friday.');
  assert.equal(wikiInput(meeting(), '  '), 'MEETING: Launch sync — Mar 9, 2026, 2:30 PM\n\nTRANSCRIPT:\n[1:02] Ana: We ship on Friday.');
  const long = meeting({ segments: [{ t0_ms: 0, t1_ms: 1, speaker: 'A', text: 'x'.repeat(30_000) }] as FullMeeting['segments'] });
  assert.equal(wikiInput(long, '').split('TRANSCRIPT:\n')[1].length, TRANSCRIPT_LIMIT);
  assert.ok(WIKI_INSTRUCTION.includes('Respond with ONLY a JSON object, no code fences:\n{"pages":[{"kind":"person|project|topic"'));
});

test('the brief input: newest blocks with summaries, open actions only; none without summaries', () => {
  const at = new Date(2026, 2, 9, 9, 5).getTime();
  const items = [
    { title: 'Send deck', assignee_name: 'Ana', status: 'open' },
    { title: 'Book room', assignee_name: null, status: 'in_progress' },
    { title: 'Old', assignee_name: 'Bo', status: 'done' },
  ];
  assert.equal(briefInput([{ title: 'B', created_at: at, summary: 'Second.' }, { title: 'A', created_at: at, summary: ' ' }], items),
    'MEETING SUMMARIES (newest first):\n\n### B — Mar 9, 2026, 9:05 AM\nSecond.\n\nOPEN ACTION ITEMS:\n- Send deck (Ana)\n- Book room');
  assert.equal(briefInput([{ title: 'B', created_at: at, summary: 'x' }], [items[2]]), 'MEETING SUMMARIES (newest first):\n\n### B — Mar 9, 2026, 9:05 AM\nx');
  assert.equal(briefInput([{ title: 'A', created_at: at, summary: '' }], items), null);
  assert.ok(BRIEF_INSTRUCTION.includes('exactly these sections:\n\n## State\n2-4 sentences'));
});

function backend(mock: MockHost, folderMeetings: { id: string; title: string; has_summary: boolean; summary?: string }[]) {
  mock.handle('list_meetings', () => folderMeetings.map((m, i) => ({
    id: m.id, title: m.title, project_id: 'p1', created_at: 1000 - i, has_summary: m.has_summary, snippet: '', is_favorite: false,
  })));
  mock.handle('get_meeting', ({ id }) => meeting({ id: id as string, summary: folderMeetings.find((m) => m.id === id)?.summary ?? '' }));
  mock.answer('list_action_items', [
    { id: 'a1', meeting_id: 'm2', title: 'Send deck', assignee_name: 'Ana', status: 'open', project_id: 'p1' },
    { id: 'a2', meeting_id: 'x', title: 'Elsewhere', assignee_name: null, status: 'open', project_id: 'p2' },
  ]);
  mock.handle('upsert_wiki_pages', ({ pages }) => (pages as unknown[]).length);
  mock.answer('set_project_brief', null);
}

test('a refresh stores the pages and rewrites the brief; the fresh summary counts before it is stored', async () => {
  const mock = new MockHost();
  setHost(mock);
  backend(mock, [{ id: 'm1', title: 'Launch sync', has_summary: false }, { id: 'm2', title: 'Kickoff', has_summary: true, summary: 'Started.' }]);
  const asked: [string, string, unknown][] = [];
  const generate = async (user: string, system: string, model: string, opts?: unknown) => {
    asked.push([system === WIKI_INSTRUCTION ? 'wiki' : 'brief', model, opts]);
    return system === WIKI_INSTRUCTION ? `\`\`\`json\n${reply(page({ facts: [{ quote: 'We ship on Friday.', t_ms: '1:02' }] }))}\n\`\`\`` : '  ## State\nGood.  ';
  };
  await refreshKnowledge(meeting(), 'Shipping Friday.', { generate, defaultModel: () => 'cloud:x' });
  assert.deepEqual(asked.map(([k, m, o]) => [k, m, o]).sort(), [['brief', 'cloud:x', { interactive: false }], ['wiki', 'cloud:x', { interactive: false }]]);
  const [upsert] = mock.callsOf('upsert_wiki_pages');
  assert.equal(upsert.meetingId, 'm1');
  assert.deepEqual((upsert.pages as { facts: unknown }[])[0].facts, [{ quote: 'We ship on Friday.', t_ms: null }]);
  assert.deepEqual(mock.callsOf('set_project_brief'), [{ projectId: 'p1', content: '## State\nGood.' }]);
});

test('failures and empty answers end quietly and change nothing', async () => {
  const cases: [string, (user: string, system: string) => Promise<string>, { id: string; title: string; has_summary: boolean }[], string][] = [
    ['unreadable reply, blank brief', async (_u, s) => (s === WIKI_INSTRUCTION ? 'no json here' : '  \n '), [{ id: 'm1', title: 'L', has_summary: false }], 'S'],
    ['the model fails', async () => { throw new Error('offline'); }, [{ id: 'm1', title: 'L', has_summary: false }], 'S'],
    ['no summary anywhere in the folder', async (_u, s) => (s === WIKI_INSTRUCTION ? '{"pages": []}' : 'brief'), [{ id: 'm1', title: 'L', has_summary: false }], ''],
  ];
  for (const [name, generate, folder, summary] of cases) {
    const mock = new MockHost();
    setHost(mock);
    backend(mock, folder);
    await refreshKnowledge(meeting(), summary, { generate: async (u, s) => generate(u, s), defaultModel: () => 'm' });
    assert.deepEqual(mock.callsOf('upsert_wiki_pages'), [], name);
    assert.deepEqual(mock.callsOf('set_project_brief'), [], name);
  }
  // A meeting outside any folder has no brief to write.
  const mock = new MockHost();
  setHost(mock);
  backend(mock, []);
  await refreshKnowledge(meeting({ project_id: null }), 'S', { generate: async () => 'x', defaultModel: () => 'm' });
  assert.deepEqual(mock.callsOf('list_meetings'), []);
});

test('wiki list and page texts', () => {
  const row = (id: string, kind: string) => ({ id, kind, title: id, summary_line: '', tags: [], links: [], updated_at: 0, fact_count: 1 });
  assert.deepEqual(groupWikiPages([row('t', 'topic'), row('p', 'person'), row('o', 'other'), row('q', 'person')])
    .map((g) => [g.label, g.pages.map((p) => p.id)]), [['People', ['p', 'q']], ['Topics', ['t']], ['other', ['o']]]);
  assert.deepEqual([sourceCount(1), sourceCount(2), sourceCount(0)], ['1 source', '2 sources', '0 sources']);
  assert.equal(sourceLabel({ meeting_title: 'Kickoff', t_ms: 62_500 }), 'Kickoff · 1:02');
  assert.equal(sourceLabel({ meeting_title: 'Kickoff', t_ms: 3_723_000 }), 'Kickoff · 62:03');
  assert.equal(sourceLabel({ meeting_title: 'Kickoff', t_ms: null }), 'Kickoff');
  assert.equal(pageBody({ title: 'Atlas', summary_line: 'Launch', content_md: '# Atlas\n\n_Launch_\n\nBody\n' }), 'Body\n');
  assert.equal(pageBody({ title: 'Atlas', summary_line: 'Launch', content_md: 'Body only' }), 'Body only');
});
