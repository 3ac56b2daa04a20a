import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MockHost } from '../../src/host/mock.ts';
import { setHost } from '../../src/host/index.ts';
import { formatDateTime } from '../../src/bridge/format.ts';
import {
  ageText, allMeetingsContext, cutEnd, cutStart, folderContext, historyText, liveContext, meetingContext, threadTitle,
  userText, withCitations,
} from '../../src/features/chat/context.ts';
import { ask, clampIndex, pickerEntries, stepsHint, storeExchange, workflowAnswer, type Question } from '../../src/features/chat/ask.ts';

const T1 = Date.UTC(2026, 10, 3, 9, 0);
const T2 = Date.UTC(2026, 10, 4, 14, 30);
const seg = (t0_ms: number, speaker: string, text: string) => ({ t0_ms, t1_ms: t0_ms + 1000, speaker, text });

function meeting(id: string, over: Record<string, unknown> = {}) {
  return {
    id, title: `Meeting ${id}`, project_id: null, created_at: T1, dir_path: null, notes: '', summary: '', enhanced_notes: '',
    images: [], attendees: null, segments: [seg(0, 'Ana', `hello from ${id}`)], ...over,
  };
}

/** A host with the given meetings readable by id and the other answers scripted. */
function host(meetings: ReturnType<typeof meeting>[], answers: Record<string, unknown> = {}, failing: string[] = []) {
  const mock = new MockHost();
  const byId = new Map(meetings.map((m) => [m.id, m]));
  mock.handle('get_meeting', ({ id }) => {
    const m = byId.get(id as string);
    if (!m) throw `meeting not found: ${id}`;
    return m;
  });
  for (const [cmd, value] of Object.entries(answers)) mock.answer(cmd, value);
  for (const cmd of failing) mock.fail(cmd, `${cmd} failed`);
  setHost(mock);
  return mock;
}

const metas = (ids: string[]) => ids.map((id) => ({ id, title: `Meeting ${id}`, project_id: null, created_at: T1, has_summary: false, snippet: '', is_favorite: false }));

test('all meetings: excerpts from the hits, then digests of the first six; summary wins over transcript', async () => {
  const ms = Array.from({ length: 7 }, (_v, i) => meeting(`m${i}`, i === 1 ? { summary: 'Agreed to ship Friday.' } : {}));
  const mock = host(ms, {
    search_meetings: [],
    list_meetings: metas(ms.map((m) => m.id)),
    search_transcripts: [
      { meeting_id: 'm1', title: 'Launch review', snippet: 'we **ship** on Friday', created_at: T2 },
      { meeting_id: 'm2', title: 'Pricing', snippet: 'enterprise tier', created_at: T1 },
    ],
  });
  const text = await allMeetingsContext('when do we ship');
  const d1 = formatDateTime(T1);
  const want = [
    'RETRIEVED EXCERPTS (verbatim matches for this question):',
    `- **Launch review** (${formatDateTime(T2)}): …we **ship** on Friday…`,
    `- **Pricing** (${d1}): …enterprise tier…`,
    '',
    `### Meeting m0 — ${d1}\n[0:00] Ana: hello from m0`,
    '',
    `### Meeting m1 — ${d1}\nAgreed to ship Friday.`,
    '',
    ...[2, 3, 4, 5].flatMap((i) => [`### Meeting m${i} — ${d1}\n[0:00] Ana: hello from m${i}`, '']),
  ].join('\n').replace(/\n$/, '');
  assert.equal(text, want);
  assert.deepEqual(mock.callsOf('search_transcripts'), [{ query: 'when do we ship', projectId: null, limit: 6 }]);
  assert.deepEqual(mock.callsOf('list_meetings'), [{ projectId: null }]);
  assert.equal(mock.callsOf('get_meeting').length, 6);
});

test('a meeting found by the question is used instead of the whole list', async () => {
  const mock = host([meeting('a'), meeting('b')], { search_meetings: metas(['b']), search_transcripts: [] });
  assert.equal(await allMeetingsContext('b?'), `### Meeting b — ${formatDateTime(T1)}\n[0:00] Ana: hello from b`);
  assert.equal(mock.callsOf('list_meetings').length, 0);
});

test('the digest text without a summary is the transcript cut to 1500 characters', async () => {
  const long = 'x'.repeat(2000);
  host([meeting('a', { segments: [seg(0, 'Bo', long)] })], { search_meetings: metas(['a']), search_transcripts: [] });
  const text = await allMeetingsContext('q');
  assert.equal(text.split('\n')[1].length, 1500);
});

test('failing reads count as nothing found, and the model is told so', async () => {
  host([], {}, ['search_meetings', 'list_meetings', 'search_transcripts', 'list_meetings_in', 'search_transcripts_in']);
  assert.equal(await allMeetingsContext('anything'), '');
  assert.equal(await folderContext('anything', 'f1', ['f1', 'f2']), '');
  assert.equal(userText('', '', 'anything'), 'MEETING CONTEXT:\n(no meetings found)\n\nQUESTION: anything');
});

test('folder context: subfolder ids go to the "in" commands; a blank question skips the excerpts; eight digests', async () => {
  const ms = Array.from({ length: 9 }, (_v, i) => meeting(`f${i}`));
  const hit = [{ meeting_id: 'f0', title: 'Meeting f0', snippet: 'budget', created_at: T1 }];
  const cases: { q: string; ids: string[] | null; lists: string; searches: string | null }[] = [
    { q: 'budget?', ids: ['p1', 'p2'], lists: 'list_meetings_in', searches: 'search_transcripts_in' },
    { q: 'budget?', ids: null, lists: 'list_meetings', searches: 'search_transcripts' },
    { q: '  ', ids: null, lists: 'list_meetings', searches: null },
  ];
  for (const c of cases) {
    const mock = host(ms, {
      list_meetings: metas(ms.map((m) => m.id)), list_meetings_in: metas(ms.map((m) => m.id)),
      search_transcripts: hit, search_transcripts_in: hit,
    });
    const text = await folderContext(c.q, 'p1', c.ids);
    assert.equal(mock.callsOf('get_meeting').length, 8, c.lists);
    assert.equal(mock.callsOf(c.lists).length, 1, c.lists);
    assert.equal(text.startsWith('RETRIEVED EXCERPTS'), c.searches !== null, c.q);
    if (c.searches === 'search_transcripts_in') assert.deepEqual(mock.callsOf(c.searches), [{ query: 'budget?', projectIds: ['p1', 'p2'], limit: 6 }]);
    if (c.searches === 'search_transcripts') assert.deepEqual(mock.callsOf(c.searches), [{ query: 'budget?', projectId: 'p1', limit: 6 }]);
  }
});

test('one meeting: heading, summary, notes, workflow outputs and the start of a long transcript', async () => {
  const segments = [seg(0, 'Ana', 'a'.repeat(15000)), seg(65000, 'Bo', 'b'.repeat(15000))];
  const m = meeting('m1', { title: 'Launch', summary: 'Ship Friday.', notes: 'Book venue', segments });
  host([], {
    list_workflows: [{ id: 'w1', name: 'Follow-up', blocks: [{ id: 'b1', name: 'Email', input: 'transcript', prompt_text: '' }] }],
    get_workflow_outputs: [{ block_id: 'b1', output: 'Dear all', updated_at: 0 }, { block_id: 'gone', output: 'Orphan', updated_at: 0 }, { block_id: 'b1', output: '  ', updated_at: 0 }],
  });
  const text = await meetingContext(m as never);
  const transcript = `[0:00] Ana: ${'a'.repeat(15000)}\n[1:05] Bo: ${'b'.repeat(15000)}`.slice(0, 24000);
  assert.equal(text, [
    `### Launch — ${formatDateTime(T1)}`, 'SUMMARY:\nShip Friday.', 'NOTES:\nBook venue',
    'WORKFLOW OUTPUT (Follow-up — Email):\nDear all', 'WORKFLOW OUTPUT (Follow-up — block):\nOrphan', `TRANSCRIPT:\n${transcript}`,
  ].join('\n\n'));

  host([], { get_workflow_outputs: [] }, ['list_workflows']);
  assert.equal(await meetingContext(meeting('m2') as never), `### Meeting m2 — ${formatDateTime(T1)}\n\nTRANSCRIPT:\n[0:00] Ana: hello from m2`);
});

test('live context: nothing yet, or the last 24000 characters', () => {
  assert.equal(liveContext([]), 'LIVE TRANSCRIPT (recording in progress):\n(nothing transcribed yet)');
  const long = [seg(0, 'Ana', 'start '.repeat(3000)), seg(60000, 'Bo', 'end '.repeat(3000))];
  const body = liveContext(long).split('\n').slice(1).join('\n');
  assert.equal(body.length, 24000);
  assert.ok(body.endsWith('end '));
});

test('history keeps the last four shown messages; the user text carries it before the question', () => {
  const shown = [
    { role: 'user' as const, content: 'q1' }, { role: 'assistant' as const, content: 'a1' },
    { role: 'user' as const, content: 'q2' }, { role: 'assistant' as const, content: 'a2' },
    { role: 'user' as const, content: 'q3' }, { role: 'assistant' as const, content: 'a3' },
  ];
  const history = historyText(shown);
  assert.equal(history, 'User: q2\nSonvel: a2\nUser: q3\nSonvel: a3');
  assert.equal(userText('CTX', history, 'q4'), `MEETING CONTEXT:\nCTX\n\nCONVERSATION SO FAR:\n${history}\n\nQUESTION: q4`);
});

test('thread titles: one line, 60 UTF-16 units, never half an emoji', () => {
  const cases: [string, string][] = [
    ['x'.repeat(200), 'x'.repeat(60)],
    ['What did\n\nwe   decide?', 'What did we decide?'],
    [`${'a'.repeat(59)}🚀 launch`, 'a'.repeat(59)],
    [`${'a'.repeat(58)}🚀 launch`, `${'a'.repeat(58)}🚀`],
  ];
  for (const [q, want] of cases) {
    const title = threadTitle(q);
    assert.equal(title, want, q);
    assert.doesNotThrow(() => encodeURIComponent(title), q);
  }
  assert.equal(cutStart('ab🚀', 3), 'ab');
  assert.equal(cutEnd('🚀ab', 3), 'ab');
  assert.equal(cutEnd('🚀ab', 4), '🚀ab');
});

test('connections used are listed once each, with their distinct tools, in first-seen order', () => {
  const citations = [
    { connectionName: 'CRM', tool: 'search' }, { connectionName: 'Docs', tool: 'read' },
    { connectionName: 'CRM', tool: 'lookup' }, { connectionName: 'CRM', tool: 'search' },
  ];
  assert.equal(withCitations('Answer', citations), 'Answer\n\n---\n*Connections used: **CRM** (search, lookup) · **Docs** (read)*');
  assert.equal(withCitations('Answer', []), 'Answer');
});

test('thread ages', () => {
  const now = Date.UTC(2026, 0, 10, 12);
  const cases: [number, string][] = [
    [30_000, 'just now'], [5 * 60_000, '5m ago'], [3 * 3_600_000, '3h ago'], [26 * 3_600_000, 'yesterday'], [4 * 86_400_000, '4d ago'],
  ];
  for (const [ago, want] of cases) assert.equal(ageText(now - ago, now), want);
});

test('asking: connections only with a cloud model and at least one connection', async () => {
  host([], {});
  const base: Question = {
    text: 'q', before: [], context: () => 'CTX', system: 'SYS', model: 'cloud/model', length: 'detailed',
    connections: [{ id: 'c1', label: 'CRM' }], useConnections: true,
  };
  const cases: { over: Partial<Question>; via: 'generate' | 'connections' }[] = [
    { over: {}, via: 'connections' },
    { over: { model: 'local:tiny.gguf' }, via: 'generate' },
    { over: { model: 'apple:foundation' }, via: 'generate' },
    { over: { connections: [] }, via: 'generate' },
    { over: { useConnections: false }, via: 'generate' },
  ];
  for (const c of cases) {
    const seen: unknown[] = [];
    const answer = await ask({ ...base, ...c.over }, {
      generate: async (user, system, model, opts) => { seen.push({ user, system, model, opts }); return 'generated'; },
      chatWithConnections: async (user, system, model, ids) => { seen.push({ user, system, model, ids }); return { content: 'consulted', citations: [] }; },
    });
    assert.equal(answer, c.via === 'generate' ? 'generated' : 'consulted', JSON.stringify(c.over));
    const call = seen[0] as Record<string, unknown>;
    assert.equal(call.user, 'MEETING CONTEXT:\nCTX\n\nQUESTION: q');
    if (c.via === 'generate') assert.deepEqual(call.opts, { length: 'detailed', interactive: true });
    else assert.deepEqual(call.ids, ['c1']);
  }
});

test('storing an exchange: a new thread titled from the question, both messages; a failure keeps the old id', async () => {
  const mock = host([], {});
  mock.handle('create_chat_thread', () => ({ id: 't9' }));
  mock.answer('append_chat_message', {});
  const q = `${'a'.repeat(59)}🚀 and more`;
  assert.equal(await storeExchange('folder', 'p1', null, q, 'A'), 't9');
  assert.deepEqual(mock.callsOf('create_chat_thread'), [{ scope: 'folder', scopeId: 'p1', title: 'a'.repeat(59) }]);
  assert.deepEqual(mock.callsOf('append_chat_message'), [
    { threadId: 't9', role: 'user', content: q }, { threadId: 't9', role: 'assistant', content: 'A' },
  ]);
  assert.equal(await storeExchange('global', null, 't1', 'q', 'A'), 't1');
  assert.equal(mock.callsOf('create_chat_thread').length, 1);
  mock.fail('append_chat_message', 'database is locked');
  assert.equal(await storeExchange('global', null, null, 'q', 'A'), null);
  assert.equal(await storeExchange('global', null, 't1', 'q', 'A'), 't1');
});

test('the "/" picker: name filter, step hint, highlight clamp, workflow answers', () => {
  const prompts = [{ id: 'a', name: 'Action items only', text: 'A' }, { id: 'b', name: 'Detailed minutes', text: 'B' }];
  const wf = (name: string, blocks: unknown[]) => ({ id: name, name, blocks }) as never;
  const workflows = [wf('Follow-up email', [{}]), wf('Deal notes', [{}, {}])];
  const names = (input: string, w: typeof workflows | null) => {
    const e = pickerEntries(input, prompts, w);
    return [...e.prompts.map((p) => p.name), ...e.workflows.map((x: { name: string }) => x.name)];
  };
  assert.deepEqual(names('/', workflows), ['Action items only', 'Detailed minutes', 'Follow-up email', 'Deal notes']);
  assert.deepEqual(names('/DE', workflows), ['Detailed minutes', 'Deal notes']);
  assert.deepEqual(names('/de', null), ['Detailed minutes']);
  assert.deepEqual(names('/zzz', workflows), []);
  assert.deepEqual([stepsHint(1), stepsHint(2)], ['1 step', '2 steps']);
  assert.deepEqual([clampIndex(5, 2), clampIndex(-1, 2), clampIndex(3, 0)], [1, 0, 0]);
  assert.equal(workflowAnswer(wf('Plain', [{ type: 'prompt' }])), 'Ran workflow **Plain** — see the **Workflows** tab for the full output.');
  assert.equal(workflowAnswer(wf('Sends', [{ type: 'send', send: { destination: 'dovmer', mode: 'ask' } }])),
    'Ran workflow **Sends** — see the **Workflows** tab for the full output.\n\nSends that ask for approval were skipped — open the **Workflows** tab to approve them.');
});
