import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MockHost } from '../../src/host/mock.ts';
import { setHost } from '../../src/host/index.ts';
import {
  type MeetingFacts, classifyInput, quickMatch, readAutomation, readClassifyReply, sourceOfId, speakerNames,
} from '../../src/features/automations/match.ts';
import { DEFERRED_KEY, TagAutomations, type AutomationCloud, type EngineDeps } from '../../src/features/automations/engine.ts';
import { MemoryStore } from './memory-store.ts';

const facts = (over: Partial<MeetingFacts> = {}): MeetingFacts => ({
  id: 'm1', title: 'Daily Standup notes', source: 'desktop', startedAt: '2026-01-14T08:30:00.000Z',
  attendees: [{ name: 'Ana Lopez', email: 'Ana@Example.com' }], speakerNames: ['Sales Desk'], transcriptExcerpt: '', ...over,
});

test('quick match: conditions are alternatives, a window restricts, no condition never matches', () => {
  const cases: [string, Record<string, unknown>, Partial<MeetingFacts>, boolean][] = [
    ['title keyword', { title_keywords: [' standup '] }, {}, true],
    ['blank keyword is no condition', { title_keywords: ['  '] }, {}, false],
    ['missing keyword', { title_keywords: ['retro'] }, {}, false],
    ['email equal, any case', { attendee_emails: ['ana@example.COM'] }, {}, true],
    ['email must be whole', { attendee_emails: ['ana@example'] }, {}, false],
    ['name within a speaker label', { attendee_names: ['sales'] }, {}, true],
    ['name within an attendee', { attendee_names: ['lopez'] }, {}, true],
    ['source', { sources: ['teams', 'desktop'] }, {}, true],
    ['other source', { sources: ['teams'] }, {}, false],
    ['any one of several', { title_keywords: ['retro'], sources: ['desktop'] }, {}, true],
    ['only a window', { schedule_window: { days: [3], start_hhmm: '00:00', end_hhmm: '23:59', utc_offset_minutes: 0 } }, {}, false],
    ['window day and time (Wed 09:30 at +60)', { sources: ['desktop'], schedule_window: { days: [3], start_hhmm: '09:00', end_hhmm: '09:30', utc_offset_minutes: 60 } }, {}, true],
    ['window end is inclusive, one minute later is out', { sources: ['desktop'], schedule_window: { start_hhmm: '09:00', end_hhmm: '09:29', utc_offset_minutes: 60 } }, {}, false],
    ['window on another day', { sources: ['desktop'], schedule_window: { days: [1, 2], utc_offset_minutes: 60 } }, {}, false],
  ];
  for (const [what, match, over, want] of cases) assert.equal(quickMatch(match, facts(over)), want, what);
});

test('a window saved in Berlin winter still means Berlin hours in summer', () => {
  // 09:00–17:00 saved in January (offset +60). 17:30 in July in Berlin is 15:30 UTC.
  const window = { start_hhmm: '09:00', end_hhmm: '17:00', utc_offset_minutes: 60 };
  const july = facts({ startedAt: '2026-07-15T15:30:00.000Z' });
  assert.equal(quickMatch({ sources: ['desktop'], schedule_window: window }, july), true, 'the offset alone lets it through');
  assert.equal(quickMatch({ sources: ['desktop'], schedule_window: { ...window, tz: 'Europe/Berlin' } }, july), false);
  assert.equal(quickMatch({ sources: ['desktop'], schedule_window: { ...window, tz: 'Europe/Berlin' } }, facts({ startedAt: '2026-07-15T14:30:00.000Z' })), true);
  // An unknown zone from another device falls back to the stored offset.
  assert.equal(quickMatch({ sources: ['desktop'], schedule_window: { ...window, tz: 'Nowhere/Else' } }, july), true);
});

test('sources from ids, speaker names, classification prompt and replies', () => {
  const ids: [string, string][] = [['conn-teams-9', 'teams'], ['web-1', 'web'], ['conn-Fathom-x', 'fathom'], ['conn-', 'desktop'], ['abc', 'desktop']];
  for (const [id, want] of ids) assert.equal(sourceOfId(id), want, id);
  const seg = (speaker: string) => ({ t0_ms: 0, t1_ms: 1, speaker, text: '' });
  assert.deepEqual(speakerNames(['Speaker 1', 'speaker', 'Me', 'Others', 'you', ' Ana ', 'Ana', '', 'Bo'].map(seg)), ['Ana', 'Bo']);
  assert.equal(classifyInput('sales calls', facts({ attendees: [], speakerNames: [] })),
    'Category description: sales calls\n\nMeeting title: Daily Standup notes\nSource: desktop · Started: 2026-01-14T08:30:00.000Z\nParticipants: unknown\n\nTranscript excerpt:\n(no transcript)');
  const replies: [string, boolean][] = [['{"match": true}', true], ['Sure: {"match":true} and {"match":false}', true],
    ['{"match": "true"}', false], ['{"match": false}', false], ['{"match": tru}', false], ['no', false]];
  for (const [r, want] of replies) assert.equal(readClassifyReply(r), want, r);
  assert.deepEqual(readAutomation({ tag_id: 't', enabled: true, match_json: '{', ai_classify_json: 'null', actions_json: '[]' }),
    { tag_id: 't', enabled: true, match: {}, ai_classify: { enabled: false }, actions: {} });
});

// --- engine over an in-memory backend --------------------------------------------------------

const consentError = () => Object.assign(new Error('Cloud AI needs your permission first.'), { name: 'AiConsentError' });

function setup(automation: Record<string, unknown>, opts: { meetings?: Record<string, Record<string, unknown>>; reply?: () => Promise<string> } = {}) {
  const mock = new MockHost();
  setHost(mock);
  const runs: { meeting_id: string; tag_id: string; action: string; status: string; detail_json: string }[] = [];
  const tags: string[] = [];
  const meetings = opts.meetings ?? {
    m1: { id: 'm1', title: 'Daily Standup notes', created_at: Date.UTC(2026, 0, 14, 8, 30), project_id: null, notes: '', summary: '', attendees: null,
      segments: [{ t0_ms: 0, t1_ms: 1000, speaker: 'Ana', text: 'Let us plan.' }] },
  };
  mock.handle('list_automations', () => [{
    tag_id: 't1', enabled: true, match_json: JSON.stringify(automation.match ?? {}),
    ai_classify_json: JSON.stringify(automation.ai_classify ?? { enabled: false }), actions_json: JSON.stringify(automation.actions ?? {}),
  }]);
  mock.handle('get_meeting', ({ id }) => { const m = meetings[String(id)]; if (!m) throw `meeting not found: ${id}`; return structuredClone(m); });
  mock.handle('has_automation_run', ({ meetingId, tagId, action }) => runs.some((r) => r.meeting_id === meetingId && r.tag_id === tagId && r.action === action));
  mock.handle('record_automation_run', ({ run }) => {
    const r = run as (typeof runs)[number];
    if (!runs.some((x) => x.meeting_id === r.meeting_id && x.tag_id === r.tag_id && x.action === r.action)) runs.push(r);
    return null;
  });
  mock.handle('add_meeting_tag', ({ meetingId, tagId, addedBy }) => { tags.push(`${meetingId} ${tagId} ${addedBy}`); return null; });
  mock.handle('move_meeting_to_project', ({ meetingId, projectId }) => { meetings[String(meetingId)].project_id = projectId; return null; });
  mock.handle('update_meeting', ({ id, title, notes, summary, projectId }) => {
    Object.assign(meetings[String(id)], { title, notes, summary, project_id: projectId });
    return structuredClone(meetings[String(id)]);
  });
  const store = new MemoryStore();
  const tracked: unknown[] = [];
  let reply = opts.reply ?? (async () => 'A summary.');
  const deps: EngineDeps = {
    generate: () => reply(), track: (e, p) => tracked.push([e, p]), defaultModel: () => 'openai/gpt-4o-mini',
    autogenModel: () => 'openai/gpt-4o-mini', store, isConsentError: (e) => (e as Error)?.name === 'AiConsentError',
  };
  const engine = new TagAutomations(deps);
  return { mock, runs, tags, meetings, store, tracked, engine, setReply: (r: () => Promise<string>) => { reply = r; } };
}

async function liveOn(s: ReturnType<typeof setup>, id = 'm1', only?: string) {
  const { meetingFacts } = await import('../../src/features/automations/match.ts');
  return s.engine.liveRun(meetingFacts(s.meetings[id] as never), only);
}

test('a match tags once, files, writes a summary, queues an ask send; a second run does nothing', async () => {
  const s = setup({ match: { title_keywords: ['standup'] }, actions: {
    project_id: 'p9', summary_prompt_text: 'Summarise', sends: [{ destination: 'dovmer', mode: 'ask' }, { destination: 'kestrin', mode: 'auto' }],
  } });
  const first = await liveOn(s);
  assert.deepEqual(first, { matched: 1, executed: 2, queued: 2, failed: 0, deferred: 0 });
  assert.deepEqual(s.tags, ['m1 t1 rule']);
  assert.deepEqual(s.runs.map((r) => [r.action, r.status]), [
    ['tag', 'done'], ['move', 'done'], ['summary', 'done'], ['send:dovmer', 'pending_approval'], ['send:kestrin', 'pending_approval'],
  ]);
  assert.equal(s.meetings.m1.summary, 'A summary.');
  assert.equal(s.meetings.m1.project_id, 'p9');
  const second = await liveOn(s);
  assert.deepEqual(second, { matched: 1, executed: 0, queued: 0, failed: 0, deferred: 0 });
  assert.equal(s.runs.length, 5);
});

/** A summary automation whose generation waits until `edit` has changed the stored meeting. */
async function editDuringSummary(edit: (m: Record<string, unknown>) => void) {
  let release!: () => void;
  const gate = new Promise<void>((r) => { release = r; });
  const s = setup({ match: { title_keywords: ['standup'] }, actions: { summary_prompt_text: 'Summarise' } },
    { reply: async () => { await gate; return 'Generated.'; } });
  const running = liveOn(s);
  await new Promise((r) => setTimeout(r, 20));
  edit(s.meetings.m1);
  release();
  return { s, counts: await running };
}

test('a title edited while the summary was generated survives, and no summary is written over a new one', async () => {
  const { s } = await editDuringSummary((m) => { m.title = 'Standup (edited)'; m.notes = 'my notes'; });
  assert.deepEqual([s.meetings.m1.title, s.meetings.m1.notes, s.meetings.m1.summary], ['Standup (edited)', 'my notes', 'Generated.']);
  const { s: t, counts } = await editDuringSummary((m) => { m.summary = 'Written by hand.'; });
  assert.equal(t.meetings.m1.summary, 'Written by hand.');
  assert.equal(counts.executed, 0);
  assert.equal(JSON.parse(t.runs.find((r) => r.action === 'summary')!.detail_json).generated, false);
});

test('a classification waiting for consent is kept and runs once consent is granted', async () => {
  const s = setup({ ai_classify: { enabled: true, hint: 'planning meetings' } }, { reply: async () => { throw consentError(); } });
  const first = await liveOn(s);
  assert.deepEqual(first, { matched: 0, executed: 0, queued: 0, failed: 0, deferred: 1 });
  assert.deepEqual(JSON.parse(s.store.getItem(DEFERRED_KEY)!), ['m1\u0000t1']);
  assert.equal(s.runs.length, 0);
  s.setReply(async () => '{"match": true}');
  await s.engine.replayDeferred();
  assert.deepEqual(s.tags, ['m1 t1 ai']);
  assert.deepEqual(JSON.parse(s.store.getItem(DEFERRED_KEY)!), []);
  // A pair that does not match after all leaves the set too.
  const t = setup({ ai_classify: { enabled: true, hint: 'x' } }, { reply: async () => { throw consentError(); } });
  await liveOn(t);
  t.setReply(async () => '{"match": false}');
  await t.engine.replayDeferred();
  assert.deepEqual(JSON.parse(t.store.getItem(DEFERRED_KEY)!), []);
  assert.deepEqual(t.tags, []);
});

test('a workflow step waiting for consent is deferred; the replay runs it', async () => {
  const s = setup({ match: { title_keywords: ['standup'] }, actions: { workflow_id: 'w1' } }, { reply: async () => { throw consentError(); } });
  s.mock.answer('list_workflows', [{ id: 'w1', name: 'Notes', blocks: [{ id: 'b1', name: 'B', prompt_text: 'Do', input: 'transcript' }] }]);
  const outputs: unknown[] = [];
  s.mock.handle('set_workflow_output', (a) => { outputs.push(a); return null; });
  assert.deepEqual(await liveOn(s), { matched: 1, executed: 0, queued: 0, failed: 0, deferred: 1 });
  assert.deepEqual(s.runs.map((r) => r.action), ['tag']);
  s.setReply(async () => 'block output');
  await s.engine.replayDeferred();
  assert.deepEqual(s.runs.map((r) => [r.action, r.status]), [['tag', 'done'], ['workflow', 'done']]);
  assert.deepEqual(outputs, [{ meetingId: 'm1', workflowId: 'w1', blockId: 'b1', output: 'block output' }]);
  assert.deepEqual(JSON.parse(s.store.getItem(DEFERRED_KEY)!), []);
});

test('a workflow step maps retired block models, skips ask sends and sends automatic ones through the workflow sender', async () => {
  const s = setup({ match: { title_keywords: ['standup'] }, actions: { workflow_id: 'w1', actions_model: 'vendor/actions' } });
  s.mock.answer('list_workflows', [{ id: 'w1', name: 'Notes', blocks: [
    { id: 'b1', name: 'Old', type: 'prompt', prompt_text: 'Do', input: 'transcript', model: 'anthropic/claude-sonnet-4.5' },
    { id: 'b2', name: 'Plain', type: 'prompt', prompt_text: 'Then', input: 'b1', model: null },
    { id: 's1', name: 'Ask', type: 'send', prompt_text: '', input: 'transcript', send: { destination: 'dovmer', mode: 'ask' } },
    { id: 's2', name: 'Auto', type: 'send', prompt_text: '', input: 'transcript', send: { destination: 'kestrin_lead_flow', mode: 'auto' } },
  ] }]);
  const outputs: Record<string, unknown> = {};
  s.mock.handle('set_workflow_output', (a) => { outputs[String(a.blockId)] = a.output; return null; });
  const models: string[] = [];
  const sent: string[] = [];
  const remap: Record<string, string> = { 'anthropic/claude-sonnet-4.5': 'anthropic/claude-sonnet-5.5' };
  const engine = new TagAutomations({
    generate: async (_u, _s, model) => { models.push(model); return `by ${model}`; }, track: () => {},
    defaultModel: () => 'vendor/default', autogenModel: () => 'vendor/default', store: s.store,
    isConsentError: () => false, mapModel: (id) => remap[id] ?? id,
    workflowSender: async (block, meetingId) => { sent.push(`${block.id} ${meetingId}`); return { alreadySent: true }; },
  });
  const { meetingFacts } = await import('../../src/features/automations/match.ts');
  assert.deepEqual(await engine.liveRun(meetingFacts(s.meetings.m1 as never)), { matched: 1, executed: 1, queued: 0, failed: 0, deferred: 0 });
  assert.deepEqual(models, ['anthropic/claude-sonnet-5.5', 'vendor/actions']);
  assert.deepEqual(sent, ['s2 m1']);
  assert.deepEqual(outputs, {
    b1: 'by anthropic/claude-sonnet-5.5', b2: 'by vendor/actions', s1: 'Skipped — this ask-mode send needs confirmation.',
    s2: 'Already sent to Pavondi CRM (create lead) earlier.',
  });
});

test('another device tagged first: the tag is added, the actions do not run here', async () => {
  const s = setup({ match: { title_keywords: ['standup'] }, actions: { project_id: 'p9' } });
  const cloud: AutomationCloud = {
    signedIn: () => true, hasRun: async () => false, insertRun: async () => false, addMeetingTag: async () => {}, pushMeeting: async () => {},
  };
  s.engine.setCloud(cloud);
  await liveOn(s);
  assert.deepEqual(s.tags, ['m1 t1 rule']);
  assert.deepEqual(s.runs.map((r) => r.action), ['tag']);
  assert.equal(s.meetings.m1.project_id, null);
});

test('the meeting page run: one consent question over the enabled automations\' models, a refusal still runs, read failures throw', async () => {
  const s = setup({ match: { title_keywords: ['standup'] }, actions: { workflow_id: 'w1', summary_prompt_text: 'Summarise', summary_model: 'vendor/sum' } },
    { reply: async () => 'out' });
  const stored = (tag_id: string, enabled: boolean, actions: object) =>
    ({ tag_id, enabled, match_json: '{"title_keywords":["standup"]}', ai_classify_json: '{"enabled":false}', actions_json: JSON.stringify(actions) });
  s.mock.handle('list_automations', () => [
    stored('t1', true, { workflow_id: 'w1', summary_prompt_text: 'Summarise', summary_model: 'vendor/sum' }),
    stored('t2', false, { summary_prompt_text: 'Other', summary_model: 'vendor/off' }),
  ]);
  s.mock.answer('list_workflows', [{ id: 'w1', name: 'Notes', blocks: [{ id: 'b1', name: 'B', type: 'prompt', prompt_text: 'Do', input: 'transcript', model: 'vendor/wf' }] }]);
  s.mock.handle('set_workflow_output', () => null);
  const asked: string[][] = [];
  const refuse = async (models: string[]) => { asked.push([...models].sort()); return false; };
  assert.deepEqual(await s.engine.runOnMeeting('m1', refuse), { matched: 1, executed: 2, queued: 0, failed: 0, deferred: 0 });
  assert.deepEqual(asked, [['vendor/sum', 'vendor/wf']]);
  assert.deepEqual(s.tracked.map((x) => (x as [string, { trigger: string }])[1].trigger), ['live']);

  const cases: [string, () => void][] = [
    ['the automations cannot be listed', () => s.mock.fail('list_automations', 'db locked')],
    ['the meeting cannot be read', () => { s.mock.handle('list_automations', () => []); delete s.meetings.m1; }],
  ];
  for (const [what, breakIt] of cases) {
    breakIt();
    await assert.rejects(s.engine.runOnMeeting('m1', refuse), what);
  }
  // No automation that may reach a model: nobody is asked.
  assert.equal(asked.length, 1);
});

test('retro run: batches, progress, abort before the next batch, strict errors', async () => {
  const meetings: Record<string, Record<string, unknown>> = {};
  for (let i = 0; i < 7; i++) meetings[`m${i}`] = { id: `m${i}`, title: i % 2 ? 'Standup' : 'Other', created_at: 0, segments: [], attendees: null, summary: '', notes: '', project_id: null };
  const s = setup({ match: { title_keywords: ['standup'] } }, { meetings });
  const ctrl = new AbortController();
  const seen: number[] = [];
  const r = await s.engine.retroRun('t1', Object.keys(meetings), { concurrency: 9, signal: ctrl.signal, onProgress: (p) => { seen.push(p.evaluated); if (p.evaluated === 5) ctrl.abort(); } });
  assert.deepEqual([r.total, r.evaluated, r.matched], [7, 5, 2]);
  assert.deepEqual(seen, [1, 2, 3, 4, 5]);
  const strict = await s.engine.retroRun('nope', ['m1', 'm2'], { strict: true });
  assert.deepEqual([strict.evaluated, strict.errors], [2, 2]);
  const loose = await s.engine.retroRun('nope', ['m1', 'm2']);
  assert.deepEqual([loose.evaluated, loose.errors], [0, 0]);
  const missing = await s.engine.retroRun('t1', ['gone'], { concurrency: 0 });
  assert.deepEqual([missing.evaluated, missing.errors], [1, 1]);
});

test('tag colours: only "#" and six hex digits reach a style; the palette wraps after eight', async () => {
  const { safeTagColor, nextTagColor } = await import('../../src/features/automations/tags.ts');
  const cases: [unknown, string][] = [
    ['#0ea5e9', '#0ea5e9'], ['#ABCDEF', '#ABCDEF'], ['#abc', '#7c6cf5'], ['0ea5e9', '#7c6cf5'], ['#0ea5e9;background:url(x)', '#7c6cf5'],
    ['red', '#7c6cf5'], [null, '#7c6cf5'], [12, '#7c6cf5'], ['#0ea5e9 ', '#7c6cf5'],
  ];
  for (const [c, want] of cases) assert.equal(safeTagColor(c), want, String(c));
  assert.deepEqual([nextTagColor(0), nextTagColor(1), nextTagColor(8), nextTagColor(9)], ['#7c6cf5', '#0ea5e9', '#7c6cf5', '#0ea5e9']);
});
