import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
// @ts-expect-error plain JavaScript fake shared with the page tests
import { FAKE_TOKEN, limitFor, startWebApp } from '../fakes/web-app.mjs';
import type { ActionItem, FullMeeting } from '../../src/bridge/records.ts';
import { SummaryJobs } from '../../src/services/ai/summary-jobs.ts';
import { TITLE_INSTRUCTION } from '../../src/services/ai/title.ts';
import {
  type CloudActionItem, type PackCloud, type SendDeps, SEND_TEXTS, Sends, actionItemChanges, notConnectedCloud, sendMessage,
} from '../../src/features/sharing/sends.ts';
import { NETWORK_FAILURE, NOT_SET_UP, safeBase } from '../../src/features/account/web-app.ts';
import { AiConsentError, NoAiError } from '../../src/services/ai/errors.ts';

type Fake = Awaited<ReturnType<typeof startWebApp>>;
let web: Fake;
before(async () => { web = await startWebApp(); });
after(async () => { await web.close(); });
beforeEach(() => web.reset());

const SEGMENTS = [
  { t0_ms: 0, t1_ms: 4000, speaker: 'Ana', text: 'Let us ship the beta on Friday.' },
  { t0_ms: 4000, t1_ms: 8000, speaker: 'Ben', text: 'I will write the release notes.' },
];

function meeting(over: Partial<FullMeeting> = {}): FullMeeting {
  return {
    id: 'm1', title: 'Meeting · 17 Dec 09:00', project_id: 'p1', created_at: 0, dir_path: null, segments: SEGMENTS,
    notes: 'my notes', summary: '', enhanced_notes: '', images: [], attendees: null, ...over,
  };
}

function item(id: string, over: Partial<ActionItem> = {}): ActionItem {
  return {
    id, meeting_id: 'm1', title: `Item ${id}`, assignee_name: null, assignee_uid: null, status: 'approved', due: null,
    created_at: 0, updated_at: 0, meeting_title: 'Beta plan', project_id: 'p1', ...over,
  };
}

interface World {
  sends: Sends;
  tracked: [string, Record<string, unknown> | undefined][];
  meetings: Map<string, FullMeeting>;
  saved: FullMeeting[];
  prompts: [string, string][];
  cloudCalls: unknown[][];
  requests: () => { method: string; path: string; body: Record<string, unknown> | null; auth: string | null; type: string | null }[];
}

type WorldOptions = Partial<Omit<SendDeps, 'cloud'>> & { local?: ActionItem[]; cloudRows?: CloudActionItem[]; cloud?: Partial<PackCloud> };

function world(options: WorldOptions = {}): World {
  const { local, cloudRows, cloud: cloudOver, ...over } = options;
  const tracked: World['tracked'] = [];
  const meetings = new Map([['m1', meeting()]]);
  const saved: FullMeeting[] = [];
  const prompts: [string, string][] = [];
  const cloudCalls: unknown[][] = [];
  const cloud: PackCloud = {
    pushMeeting: async (id) => { cloudCalls.push(['push', id]); },
    readActionItems: async (id) => { cloudCalls.push(['read', id]); return cloudRows ?? []; },
    insertActionItems: async (items, owner) => { cloudCalls.push(['insert', items.map((i) => i.id), owner]); },
    updateActionItem: async (id, patch) => { cloudCalls.push(['update', id, patch]); },
    ...cloudOver,
  };
  const deps: SendDeps = {
    baseUrl: () => web.base,
    accessToken: async () => FAKE_TOKEN,
    timeoutMs: 5000,
    track: (e, p) => tracked.push([e, p]),
    timeZone: () => 'Europe/Berlin',
    userId: () => 'u1',
    jobs: new SummaryJobs({ track: () => {}, lastRequest: () => null }),
    getMeeting: async (id) => structuredClone(meetings.get(id)!),
    updateMeeting: async (m) => {
      const next = { ...meetings.get(m.id)!, title: m.title, notes: m.notes, summary: m.summary, project_id: m.projectId };
      meetings.set(m.id, next);
      saved.push(next);
      return next;
    },
    localActionItems: async () => local ?? [],
    generate: async (user, system) => {
      prompts.push([user, system]);
      return system === TITLE_INSTRUCTION ? '“Beta launch plan.”' : '## Summary\nShip Friday.';
    },
    summaryPrompt: () => 'Summarise the meeting.',
    autogenModel: () => 'local:small.gguf',
    responseLength: () => 'standard',
    isNoAi: (e) => e instanceof NoAiError,
    isConsent: (e) => e instanceof AiConsentError,
    cloud,
    ...over,
  };
  return { sends: new Sends(deps), tracked, meetings, saved, prompts, cloudCalls, requests: () => web.state.calls };
}

const sentEvents = (w: World) => w.tracked.filter(([e]) => e === 'meeting_sent').map(([, p]) => p);

test('each destination posts its own body and the answer becomes the line shown', async () => {
  const deal = { type: 'deal' as const, id: 'd7', name: 'Acme renewal' };
  const product = { type: 'product' as const, id: 'pr2', name: 'Mobile app' };
  const cases: [string, Record<string, unknown>, string, Record<string, unknown>, string][] = [
    ['kestrin', { target: deal }, '/api/crm/push', { meetingId: 'm1', target: deal, timeZone: 'Europe/Berlin' }, 'Sent to Pavondi CRM.'],
    ['kestrin_lead_flow', {}, '/api/crm/leadflow', { meetingId: 'm1', timeZone: 'Europe/Berlin' }, 'Created lead “Ada Lovelace”. 2 to-dos added.'],
    ['dovmer', {}, '/api/delivery/push', { meetingId: 'm1' }, 'Sent to Dovmer Delivery. 3 tickets created.'],
    ['tarvish', { target: product }, '/api/insights/push', { meetingId: 'm1', target: product }, 'Sent to Tarvish Product HQ.'],
  ];
  for (const [destination, extra, path, body, line] of cases) {
    web.reset();
    const w = world();
    const result = await w.sends.send('m1', { destination, mode: 'auto', ...extra }, true);
    assert.equal(sendMessage(destination, result), line, destination);
    const [call] = w.requests();
    assert.deepEqual({ path: call.path, body: call.body, auth: call.auth, type: call.type },
      { path, body, auth: `Bearer ${FAKE_TOKEN}`, type: 'application/json' }, destination);
    assert.deepEqual(sentEvents(w), [{ destination, trigger: 'manual', success: true }]);
  }
});

test('an existing lead is linked, and a 409 is an earlier send, not a failure', async () => {
  const w = world();
  assert.equal(sendMessage('kestrin_lead_flow', await w.sends.send('m-known', { destination: 'kestrin_lead_flow' })),
    'Linked to existing lead “Ada Lovelace”. 2 to-dos added.');
  web.fail('/api/delivery/push', { status: 409, body: { error: 'already sent' } });
  const again = await w.sends.send('m1', { destination: 'dovmer' });
  assert.equal(again.alreadySent, true);
  assert.equal(sendMessage('dovmer', again), 'Already sent to Dovmer Delivery earlier.');
  assert.deepEqual(sentEvents(w), [{ destination: 'kestrin_lead_flow', trigger: 'automation', success: true }]);
});

test('sends that cannot go out fail before any request', async () => {
  const cases: [string, Partial<SendDeps>, Record<string, unknown>, string][] = [
    ['signed out', { userId: () => null }, { destination: 'dovmer' }, SEND_TEXTS.signIn],
    ['deal without target', {}, { destination: 'kestrin' }, SEND_TEXTS.needsDeal],
    ['deal target without id', {}, { destination: 'kestrin', target: { type: 'deal', id: '', name: 'x' } }, SEND_TEXTS.needsDeal],
    ['product without target', {}, { destination: 'tarvish', target: null }, SEND_TEXTS.needsProduct],
    ['unknown destination', {}, { destination: 'slack' }, 'Unknown destination slack.'],
    ['inherited name', {}, { destination: 'toString' }, 'Unknown destination toString.'],
    ['pack signed out', { userId: () => null }, { destination: 'dovmer_pack' }, SEND_TEXTS.signIn],
    ['no web app address', { baseUrl: () => '' }, { destination: 'dovmer' }, NOT_SET_UP],
    ['plain http to another host', { baseUrl: () => 'http://example.test' }, { destination: 'dovmer' }, NOT_SET_UP],
  ];
  for (const [name, deps, send, message] of cases) {
    let fetched = 0;
    const w = world({ ...deps, fetch: async () => { fetched++; throw new Error('no request expected'); } });
    await assert.rejects(w.sends.send('m1', send as never), { message }, name);
    assert.equal(fetched, 0, name);
  }
  assert.equal(web.state.calls.length, 0);
});

test('tokens only go to https or to this computer', () => {
  const cases: [string, string | null][] = [
    ['https://app.example/', 'https://app.example'],
    ['https://app.example/base//', 'https://app.example/base'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
    ['http://localhost:8080', 'http://localhost:8080'],
    ['http://localhost.app.example:8080', null],
    ['http://app.example', null],
    ['https://user:pw@app.example', null],
    ['ftp://app.example', null],
    ['not a url', null],
    ['', null],
  ];
  for (const [url, want] of cases) assert.equal(safeBase(url), want, url);
});

test('web-app failures give the answer\'s error or the status, and are recorded as failed', async () => {
  const cases: [string, Record<string, unknown>, string][] = [
    ['401', { status: 401, body: { error: 'Session expired.' } }, 'Session expired.'],
    ['429', { status: 429, body: {}, headers: { 'Retry-After': '30' } }, 'Send failed (429).'],
    ['500 malformed', { status: 500, raw: '<html>oops' }, 'Send failed (500).'],
    ['500 cut short', { status: 500, cut: true }, 'Send failed (500).'],
    ['stalled', { stall: true }, NETWORK_FAILURE],
  ];
  for (const [name, trouble, message] of cases) {
    web.reset();
    web.fail('/api/delivery/push', trouble);
    const w = world({ timeoutMs: limitFor(trouble) });
    await assert.rejects(w.sends.send('m1', { destination: 'dovmer' }), { message }, name);
    assert.deepEqual(sentEvents(w), [{ destination: 'dovmer', trigger: 'automation', success: false }], name);
  }
});

test('a malformed success answer is an empty result', async () => {
  web.fail('/api/insights/push', { status: 200, raw: '{"kind":' });
  const w = world();
  const r = await w.sends.send('m1', { destination: 'tarvish', target: { type: 'product', id: 'p', name: 'P' } });
  assert.deepEqual(r, {});
  assert.equal(sendMessage('tarvish', r), 'Sent to Tarvish Product HQ.');
});

test('connected connectors: known ids with a working account, their own labels; any failure lists none', async () => {
  web.state.providers = [
    { id: 'kestrin', name: 'Kestrin', account: { status: 'active' } },
    { id: 'dovmer', name: 'Dovmer', account: { status: 'error' } },
    { id: 'tarvish', name: 'Tarvish', account: null },
    { id: 'yurtle', name: 'Yurtle', account: { status: 'pending' } },
    { id: 'slack', name: 'Slack', account: { status: 'active' } },
    'junk',
  ];
  assert.deepEqual(await world().sends.connectors(), [{ id: 'kestrin', name: 'Pavondi CRM' }, { id: 'yurtle', name: 'Yurtle Vault' }]);
  assert.equal(web.state.calls[0].method, 'GET');
  for (const trouble of [{ status: 500, body: {} }, { status: 200, raw: 'nope' }, { status: 200, body: { providers: 'x' } }, { stall: true }]) {
    web.fail('/api/connectors', trouble);
    assert.deepEqual(await world({ timeoutMs: limitFor(trouble) }).sends.connectors(), []);
  }
  const before = web.state.calls.length;
  assert.deepEqual(await world({ userId: () => null }).sends.connectors(), []);
  assert.equal(web.state.calls.length, before);
});

test('a pack send without summary generates title and summary first, then syncs and posts', async () => {
  const w = world({ local: [item('a1'), item('a2', { status: 'suggested' }), item('a3', { due: '2026-12-20' })], cloudRows: [{ id: 'a3', title: 'Item a3', due: null, meeting_title: 'Beta plan', project_id: 'p1' }] });
  const r = await w.sends.send('m1', { destination: 'dovmer_pack', includeTranscript: true }, false);
  assert.equal(r.summaryGenerated, true);
  assert.equal(typeof r.pushedAt, 'string');
  const m = w.meetings.get('m1')!;
  assert.equal(m.title, 'Beta launch plan');
  assert.equal(m.summary, '## Summary\nShip Friday.');
  assert.equal(w.prompts[1][1], 'Summarise the meeting.');
  assert.deepEqual(w.cloudCalls, [['push', 'm1'], ['read', 'm1'], ['insert', ['a1'], 'u1'], ['update', 'a3', { due: '2026-12-20' }]]);
  const [call] = w.requests();
  assert.deepEqual(call.body, { meetingId: 'm1', includeTranscript: true, resend: false, timezone: 'Europe/Berlin' });
  assert.deepEqual(w.tracked, [
    ['feature_used', { feature: 'dovmer_send', action: 'used' }],
    ['meeting_sent', { destination: 'dovmer_pack', trigger: 'automation', success: true }],
  ]);
  // The same meeting again: the web app already has it.
  const again = await w.sends.sendPack('m1', {});
  assert.equal(again.alreadySent, true);
  assert.equal(again.pushedAt, r.pushedAt);
  assert.equal(sendMessage('dovmer_pack', again), 'Already sent to Dovmer earlier.');
  assert.equal((await w.sends.sendPack('m1', { resend: true })).summaryGenerated, false);
});

test('a slow summary job keeps notes and a typed title edited meanwhile', async () => {
  let release!: () => void;
  const gate = new Promise<void>((r) => { release = r; });
  const cases: [string, Partial<FullMeeting>, string][] = [
    ['notes edited', { notes: 'typed during generation' }, 'Beta launch plan'],
    ['title typed', { title: 'Board sync', notes: 'typed during generation' }, 'Board sync'],
  ];
  for (const [name, edit, title] of cases) {
    const w = world();
    const slow = world({
      generate: async (_u, system) => { await gate; return system === TITLE_INSTRUCTION ? 'Beta launch plan' : 'S'; },
      getMeeting: async (id) => structuredClone(w.meetings.get(id)!),
      updateMeeting: async (m) => { const next = { ...w.meetings.get(m.id)!, title: m.title, notes: m.notes, summary: m.summary, project_id: m.projectId }; w.meetings.set(m.id, next); return next; },
    });
    const sending = slow.sends.sendPack('m1', {});
    await new Promise((r) => setTimeout(r, 20));
    w.meetings.set('m1', { ...w.meetings.get('m1')!, ...edit });
    release();
    await sending;
    const m = w.meetings.get('m1')!;
    assert.deepEqual({ notes: m.notes, title: m.title, summary: m.summary }, { notes: 'typed during generation', title, summary: 'S' }, name);
  }
});

test('a pack send that cannot get a summary says why and posts nothing', async () => {
  const cases: [string, Partial<SendDeps>, RegExp | string, string?][] = [
    ['no transcript', { getMeeting: async () => meeting({ segments: [{ t0_ms: 0, t1_ms: 1, speaker: 'A', text: '  ' }] }) }, SEND_TEXTS.packNoTranscript],
    ['no model', { generate: async () => { throw new NoAiError(); } }, SEND_TEXTS.packNoModel],
    ['model failed', { generate: async () => { throw new Error('router answered 500'); } }, 'Couldn\'t generate the summary Dovmer needs: router answered 500'],
    ['consent', { generate: async () => { throw new AiConsentError('undecided'); } }, 'consent', 'AiConsentError'],
    ['empty summary saved', { updateMeeting: async () => { throw new Error('disk full'); } }, 'Couldn\'t generate the summary Dovmer needs.'],
  ];
  for (const [name, deps, message, errorName] of cases) {
    web.reset();
    const w = world(deps);
    const e = await w.sends.sendPack('m1', {}).then(() => null, (x: unknown) => x as Error);
    assert.ok(e, name);
    if (errorName) assert.equal(e.name, errorName, name);
    else assert.equal(e.message, message, name);
    assert.equal(web.state.calls.length, 0, name);
    assert.deepEqual(sentEvents(w), [{ destination: 'dovmer_pack', trigger: 'automation', success: false }], name);
  }
});

test('a pack send waits for a summary job already running and uses its result', async () => {
  const w = world();
  let release!: (s: string) => void;
  // @ts-expect-error reaching the jobs the world wired in
  const jobs: SummaryJobs = w.sends.deps.jobs;
  jobs.start('m1', () => new Promise<string>((r) => { release = r; }), {
    onSuccess: async (s) => { w.meetings.set('m1', { ...w.meetings.get('m1')!, summary: s }); },
  });
  const sending = w.sends.sendPack('m1', {});
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(web.state.calls.length, 0);
  release('From the view');
  const r = await sending;
  assert.equal(r.summaryGenerated, false);
  assert.equal(w.prompts.length, 0);
});

test('pack sync failures name the stage and nothing reaches the web app', async () => {
  const boom = async () => { throw new Error('42501 denied'); };
  const cases: [string, WorldOptions, string][] = [
    ['push', { cloud: { pushMeeting: boom } }, SEND_TEXTS.packPushFailed('42501 denied')],
    ['not connected', { cloud: notConnectedCloud }, SEND_TEXTS.packPushFailed('Syncing to your Sonvel cloud isn\'t available in this version yet.')],
    ['read local', { localActionItems: boom }, SEND_TEXTS.packItemsFailed('read local', '42501 denied')],
    ['read cloud', { local: [item('a1')], cloud: { readActionItems: boom } }, SEND_TEXTS.packItemsFailed('read cloud', '42501 denied')],
    ['insert', { local: [item('a1')], cloud: { insertActionItems: boom } }, SEND_TEXTS.packItemsFailed('insert', '42501 denied')],
    ['update', { local: [item('a1', { title: 'new' })], cloudRows: [{ id: 'a1', title: 'old' }], cloud: { updateActionItem: boom } }, SEND_TEXTS.packItemsFailed('update', '42501 denied')],
  ];
  for (const [name, over, message] of cases) {
    web.reset();
    const w = world({ ...over, getMeeting: async () => meeting({ summary: 'Done already' }) });
    await assert.rejects(w.sends.sendPack('m1', {}), { message }, name);
    assert.equal(web.state.calls.length, 0, name);
  }
});

test('pack post failures: the answer\'s error, the status, or the network text', async () => {
  const cases: [Record<string, unknown>, string][] = [
    [{ status: 402, body: { error: 'Plan required.' } }, 'Plan required.'],
    [{ status: 500, raw: 'not json' }, 'Send to Dovmer failed (500).'],
    [{ status: 503, cut: true }, 'Send to Dovmer failed (503).'],
    [{ stall: true }, NETWORK_FAILURE],
  ];
  for (const [trouble, message] of cases) {
    web.reset();
    web.fail('/api/actions-pack/send', trouble);
    const w = world({ timeoutMs: limitFor(trouble), getMeeting: async () => meeting({ summary: 'Done already' }) });
    await assert.rejects(w.sends.sendPack('m1', {}), { message });
    assert.deepEqual(w.tracked, [['meeting_sent', { destination: 'dovmer_pack', trigger: 'automation', success: false }]]);
  }
  const unreachable = world({ baseUrl: () => 'http://127.0.0.1:9', getMeeting: async () => meeting({ summary: 'x' }) });
  await assert.rejects(unreachable.sends.sendPack('m1', {}), { message: NETWORK_FAILURE });
});

test('hosted action-item rows: new ones inserted, changed fields patched, missing values as null', () => {
  const local = [
    item('new'),
    item('due', { due: '2026-12-20' }),
    item('same', { due: null, project_id: null }),
    item('title', { title: 'Renamed', meeting_title: 'Beta plan' }),
    item('cleared', { due: null }),
  ];
  const cloud: CloudActionItem[] = [
    { id: 'due', title: 'Item due', due: '2026-12-19', meeting_title: 'Beta plan', project_id: 'p1' },
    { id: 'same', title: 'Item same', meeting_title: 'Beta plan' },
    { id: 'title', title: 'Old', due: null, meeting_title: 'Beta plan', project_id: 'p1' },
    { id: 'cleared', title: 'Item cleared', due: '2026-01-01', meeting_title: 'Beta plan', project_id: 'p1' },
    { id: 'elsewhere', title: 'not local' },
  ];
  const { inserts, patches } = actionItemChanges(local, cloud);
  assert.deepEqual(inserts.map((i) => i.id), ['new']);
  assert.deepEqual(patches, [
    { id: 'due', patch: { due: '2026-12-20' } },
    { id: 'title', patch: { title: 'Renamed' } },
    { id: 'cleared', patch: { due: null } },
  ]);
});

test('send lines for answers the web app shapes differently', () => {
  const cases: [string, Record<string, unknown>, string][] = [
    ['kestrin_lead_flow', { kind: 'lead', name: '', existed: true }, 'Sent to Pavondi CRM.'],
    ['kestrin_lead_flow', { kind: 'lead', name: 'Bo', existed: 'yes' }, 'Created lead “Bo”.'],
    ['dovmer', { todosMessage: '' }, 'Sent to Dovmer Delivery.'],
    ['dovmer', { todosMessage: 42 }, 'Sent to Dovmer Delivery.'],
    ['dovmer_pack', { alreadySent: true, pushedAt: 'x' }, 'Already sent to Dovmer earlier.'],
  ];
  for (const [destination, result, line] of cases) assert.equal(sendMessage(destination, result), line, JSON.stringify(result));
});
