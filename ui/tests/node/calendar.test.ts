import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { parseVtt, vttTime } from '../../src/features/calendar/vtt.ts';
import {
  GraphError, MS_KEYS, MS_TEXTS, MsConnection, explainSignInError, msConfigured, type MsDeps,
} from '../../src/features/calendar/graph.ts';
import {
  attendeesOf, calendarOver, dayHeading, eventTime, inProgressOf, upcomingOf, type CalendarEvent,
} from '../../src/features/calendar/events.ts';
import {
  IMPORT_FOLDER, OUTCOME_TEXTS, classifyImportError, importTeamsTranscripts, legacyConnectorId, outcomeMessage,
  ownedConnectorId, readOutcome, type ImportDeps,
} from '../../src/features/calendar/teams-import.ts';
import { IMPORT_EVERY_MS, runImport, trayAgenda, type AutoImportDeps } from '../../src/features/calendar/trigger.ts';
import { startMsFake } from '../fakes/ms-fake.mjs';
import { MemoryStore } from './memory-store.ts';

type Fake = Awaited<ReturnType<typeof startMsFake>>;

test('VTT times: hours optional, point or comma fractions padded to milliseconds, unreadable as 0', () => {
  const cases: [string, number][] = [
    ['00:01:02.5', 62_500], ['00:01:04.25', 64_250], ['01:02.5', 62_500], ['1:02:03,125', 3_723_125],
    ['00:00:07', 7_000], ['00:00:01.1234', 1_123], ['soon', 0], ['', 0], ['1:2:3:4', 0],
  ];
  for (const [text, ms] of cases) assert.equal(vttTime(text), ms, text);
});

test('VTT cues: speakers from voice tags carry on, tags go, short pauses of one speaker merge', () => {
  const vtt = [
    'WEBVTT', '',
    'NOTE exported', '',
    '1', '00:01:02.5 --> 00:01:04.25 align:start', '<v Ana Lopez>Hello <b>all</b></v>', '',
    '00:01:07.15 --> 00:01:08,000', '<v Ana Lopez>still me', '',   // 2.9 s after the end: joined
    '00:01:11.000 --> 00:01:12.000', 'no voice tag', '',            // 3.0 s after: a new segment, same speaker
    '00:01:12.500 --> 00:01:13.000', '<v.loud Bo>Hi', 'there', '',
    '00:01:13.100 --> 00:01:14.000', '<v Bo>   </v>', '',
    '00:01:13.500 --> 00:01:13.900', '<v Bo>overlaps</v>', '',      // ends before the segment: the end stays
    'bad --> worse', '<v Cy>late',
  ].join('\r\n');
  assert.deepEqual(parseVtt(vtt), [
    { t0_ms: 62_500, t1_ms: 68_000, speaker: 'Ana Lopez', text: 'Hello all still me' },
    { t0_ms: 71_000, t1_ms: 72_000, speaker: 'Ana Lopez', text: 'no voice tag' },
    { t0_ms: 72_500, t1_ms: 73_900, speaker: 'Bo', text: 'Hi there overlaps' },
    { t0_ms: 0, t1_ms: 0, speaker: 'Cy', text: 'late' },
  ]);
  assert.deepEqual(parseVtt('00:00:01.000 --> 00:00:02.000\nfirst words'), [{ t0_ms: 1000, t1_ms: 2000, speaker: 'Speaker', text: 'first words' }]);
  assert.deepEqual(parseVtt('WEBVTT\n\nnothing timed'), []);
});

// --- connection against the fake -------------------------------------------------------------

interface Rig {
  fake: Fake; ms: MsConnection; store: MemoryStore; keychain: Map<string, string>; waits: number[]; opened: string[];
  deps: MsDeps; close(): Promise<void>;
}

async function rig(opts: { keychainRefuses?: string; timeoutMs?: number; pageSize?: number } = {}): Promise<Rig> {
  const fake = await startMsFake({ pageSize: opts.pageSize ?? 2 });
  const store = new MemoryStore();
  const keychain = new Map<string, string>();
  const waits: number[] = [];
  const opened: string[] = [];
  let deliver: (q: string) => void = () => {};
  const deps: MsDeps = {
    config: { clientId: '11111111-2222-3333-4444-555555555555', authority: fake.authority, graphUrl: fake.graphUrl },
    fetch: (url, init) => fetch(url, init),
    tokenRequest: async (url, body) => {
      const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body });
      return { status: r.status, body: await r.text() };
    },
    keychain: {
      get: async () => keychain.get('rt') ?? null,
      set: async (v) => { if (opts.keychainRefuses) throw opts.keychainRefuses; keychain.set('rt', v); },
      remove: async () => { keychain.delete('rt'); },
    },
    store,
    loopback: {
      listen: async () => 4242,
      wait: () => new Promise((r) => { deliver = r; }),
      cancel: async () => {},
    },
    openUrl: async (url) => {
      opened.push(url);
      const location = await fake.authorize(url);
      deliver(new URL(location!).search);
    },
    now: () => Date.now(),
    sleep: async (ms) => { waits.push(ms); },
    timeoutMs: opts.timeoutMs ?? 2000,
  };
  return { fake, ms: new MsConnection(deps), store, keychain, waits, opened, deps, close: () => fake.close() };
}

test('addresses: all three set and https (or http to this computer) or the feature stays off', () => {
  const ok = { clientId: 'id', authority: 'https://login.example/organizations', graphUrl: 'https://graph.example/v1.0' };
  assert.equal(msConfigured(ok), true);
  for (const bad of [{ clientId: '' }, { authority: '' }, { graphUrl: '' }, { graphUrl: 'http://graph.example/v1.0' }, { authority: 'http://me:pw@localhost:9/x' }, { graphUrl: 'not a url' }]) {
    assert.equal(msConfigured({ ...ok, ...bad }), false, JSON.stringify(bad));
  }
  assert.equal(msConfigured({ ...ok, graphUrl: 'http://127.0.0.1:9/v1.0' }), true);
  assert.equal(msConfigured({ ...ok, authority: 'http://localhost:9/x' }), true);
});

test('connect: PKCE S256 sign-in keeps the refresh token in the keychain and the account in storage', async () => {
  const r = await rig();
  try {
    const account = await r.ms.connect();
    assert.deepEqual(account, { displayName: 'Ana Lopez', mail: 'ana@contoso.example' });
    assert.deepEqual(JSON.parse(r.store.getItem(MS_KEYS.account)!), account);
    assert.match(r.keychain.get('rt')!, /^rt-/);
    const asked = r.fake.state.lastAuthorize;
    assert.equal(asked.code_challenge_method, 'S256');
    assert.equal(asked.redirect_uri, 'http://localhost:4242');
    assert.equal(asked.response_mode, 'query');
    assert.equal(asked.prompt, 'select_account');
    assert.match(asked.scope, /offline_access .*OnlineMeetingTranscript\.Read\.All/);
    assert.match(asked.state, /^[A-Za-z0-9_-]{22}$/);
    // The fake exchanged the code only because the verifier matched the challenge.
    assert.equal(r.fake.state.tokenCalls[0].grant_type, 'authorization_code');
    assert.equal(r.ms.connected(), true);
    await r.ms.disconnect();
    assert.equal(r.keychain.size, 0);
    assert.equal(r.store.getItem(MS_KEYS.account), null);
    assert.equal(await r.ms.accessToken(), null);
  } finally { await r.close(); }
});

test('connect refusals: a wrong state never exchanges the code; errors and missing codes fail with their texts', async () => {
  const cases: { name: string; query: (real: URLSearchParams) => string; want: string | RegExp }[] = [
    { name: 'wrong state', query: (q) => `?code=${q.get('code')}&state=other`, want: MS_TEXTS.stateMismatch },
    { name: 'no code', query: (q) => `?state=${q.get('state')}`, want: MS_TEXTS.noCode },
    // The redirect's own words are never shown: anyone on this computer can send one.
    { name: 'error with description', query: () => '?error=access_denied&error_description=Call+0800+now', want: 'Microsoft sign-in did not complete (access_denied)' },
    { name: 'error code that is not a code', query: () => '?error=Visit%20evil.example%20to%20fix', want: 'Microsoft sign-in did not complete (unknown_error)' },
    { name: 'registration fault', query: () => '?error=invalid_request&error_description=AADSTS500113%3A+No+reply+address', want: /"Allow public client flows".*\(AADSTS500113\)$/ },
  ];
  for (const c of cases) {
    const r = await rig();
    try {
      // Deliver the altered redirect instead of the real one.
      let deliver: (q: string) => void = () => {};
      r.deps.loopback.wait = () => new Promise((res) => { deliver = res; });
      r.deps.openUrl = async (url) => { const loc = await r.fake.authorize(url); deliver(c.query(new URL(loc!).searchParams)); };
      await assert.rejects(r.ms.connect(), (e: Error) => (typeof c.want === 'string' ? e.message === c.want : c.want.test(e.message)), c.name);
      assert.equal(r.fake.state.tokenCalls.length, 0, c.name);
      assert.equal(r.store.getItem(MS_KEYS.account), null, c.name);
      assert.equal(r.keychain.size, 0, c.name);
    } finally { await r.close(); }
  }
});

test('connect fails with the keychain\'s own text and stores no account when the keychain refuses', async () => {
  const r = await rig({ keychainRefuses: 'keychain write failed: no Secret Service is running (The name is not activatable)' });
  try {
    await assert.rejects(r.ms.connect(), { message: 'keychain write failed: no Secret Service is running (The name is not activatable)' });
    assert.equal(r.store.getItem(MS_KEYS.account), null);
    assert.equal(r.ms.connected(), false);
    assert.equal(r.fake.graphRequests().length, 0);
  } finally { await r.close(); }
});

test('token replies: malformed JSON or an error reply fail with the reply\'s text and keep nothing', async () => {
  const cases: { fault: 'malformed' | number; want: string }[] = [
    { fault: 'malformed', want: 'Microsoft token request failed (200)' },
    { fault: 500, want: 'Microsoft token request failed (500)' },
  ];
  for (const c of cases) {
    const r = await rig();
    try {
      r.fake.fail(/\/oauth2\/v2\.0\/token/, c.fault);
      await assert.rejects(r.ms.connect(), { message: c.want });
      assert.equal(r.keychain.size, 0);
      assert.equal(r.store.getItem(MS_KEYS.account), null);
    } finally { await r.close(); }
  }
  assert.equal(explainSignInError('AADSTS50011: redirect mismatch').endsWith('(AADSTS50011: redirect mismatch)'), true);
  assert.equal(explainSignInError('AADSTS500111: something else'), 'AADSTS500111: something else');
});

test('calendar requests: a 401 is retried once with a fresh token, 429 waits are capped, a stall is a 408', async () => {
  const r = await rig({ timeoutMs: 300 });
  try {
    await r.ms.connect();
    const before = r.fake.state.tokenCalls.length;
    r.fake.fail(/^\/v1\.0\/me\?/, 401);
    assert.equal((await r.ms.json<{ displayName: string }>('/me?$select=displayName')).displayName, 'Ana Lopez');
    assert.equal(r.fake.state.tokenCalls.length, before + 1);
    assert.equal(r.fake.state.tokenCalls.at(-1)!.grant_type, 'refresh_token');

    // Callers that need a fresh token at once share one refresh.
    const [a, b] = await Promise.all([r.ms.accessToken(true), r.ms.accessToken(true)]);
    assert.equal(a, b);
    assert.equal(r.fake.state.tokenCalls.length, before + 2);
    assert.equal(await r.ms.accessToken(), a);
    assert.equal(r.fake.state.tokenCalls.length, before + 2);

    r.fake.fail(/^\/v1\.0\/me\?/, 401, { times: 2 });
    await assert.rejects(r.ms.json('/me?$select=mail'), (e: GraphError) => e.status === 401 && e.code === 'InvalidAuthenticationToken');

    r.waits.length = 0;
    r.fake.fail(/^\/v1\.0\/me\?/, 429, { retryAfter: 120 });
    r.fake.fail(/^\/v1\.0\/me\?/, 429, { retryAfter: 3 });
    await r.ms.json('/me?$select=mail');
    assert.deepEqual(r.waits, [30_000, 3_000]);

    r.waits.length = 0;
    r.fake.fail(/^\/v1\.0\/me\?/, 429, { times: 4 });
    await assert.rejects(r.ms.json('/me?$select=mail'), (e: GraphError) => e.status === 429);
    assert.deepEqual(r.waits, [2_000, 4_000, 8_000]);

    r.fake.fail(/^\/v1\.0\/me\?/, 'stall');
    await assert.rejects(r.ms.json('/me?$select=mail'), (e: GraphError) => e.status === 408 && /did not respond within/.test(e.message));

    r.fake.fail(/^\/v1\.0\/me\?/, 500);
    await assert.rejects(r.ms.json('/me?$select=mail'), (e: GraphError) => e.status === 500 && e.code === 'generalException' && e.message.startsWith('Microsoft Graph error 500: {'));

    r.fake.fail(/^\/v1\.0\/me\?/, 'malformed');
    await assert.rejects(r.ms.json('/me?$select=mail'), (e: GraphError) => /not readable JSON/.test(e.message));
  } finally { await r.close(); }
});

test('calendar requests without a connection or with an expired refresh fail as their kind', async () => {
  const r = await rig();
  try {
    await assert.rejects(r.ms.json('/me'), (e: GraphError) => e.status === 401 && e.message === MS_TEXTS.notConnected);
    await r.ms.connect();
    r.fake.state.refreshExpired = true;
    r.fake.fail(/^\/v1\.0\/me/, 401);
    const failure = await r.ms.json('/me').then(() => null, (e) => e);
    assert.match(String(failure?.message), /AADSTS700082/);
    assert.equal(classifyImportError(failure).errorClass, 'auth');
    r.keychain.clear();
    r.fake.fail(/^\/v1\.0\/me/, 401);
    await assert.rejects(r.ms.json('/me'), (e: GraphError) => e.status === 401 && e.message === MS_TEXTS.expired);
  } finally { await r.close(); }
});

const ev = (id: string, start: string, end: string | null, more: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id, subject: id, start: { dateTime: start, timeZone: 'UTC' }, end: end ? { dateTime: end, timeZone: 'UTC' } : null, ...more,
});

test('paging follows next links to the end, stops at the caps, and never follows a link to another address', async () => {
  const r = await rig({ pageSize: 2 });
  const other = createServer((_q, s) => { hits += 1; s.end('{}'); });
  let hits = 0;
  await new Promise<void>((res) => other.listen(0, '127.0.0.1', res));
  try {
    await r.ms.connect();
    r.fake.state.events = Array.from({ length: 5 }, (_, i) => ev(`e${i}`, `2026-12-17T0${i}:00:00.0000000`, null));
    const cal = calendarOver((p, w) => r.ms.listAll<CalendarEvent>(p, w), () => Date.parse('2026-12-17T00:00:00Z'));
    assert.deepEqual((await cal.view(0, 1)).map((e) => e.id), ['e0', 'e1', 'e2', 'e3', 'e4']);
    assert.equal(r.ms.takePagingCap(), null);

    r.fake.state.foreignNextLink = `http://127.0.0.1:${(other.address() as { port: number }).port}/v1.0/me/calendarView?$skip=2`;
    await assert.rejects(cal.view(0, 1), (e: GraphError) => e instanceof GraphError && /another address/.test(e.message));
    assert.equal(hits, 0);
    r.fake.state.foreignNextLink = null;

    r.fake.state.pageSize = 1;
    r.fake.state.events = Array.from({ length: 30 }, (_, i) => ev(`c${i}`, '2026-12-17T10:00:00', null));
    assert.equal((await cal.view(0, 1)).length, 25);
    assert.deepEqual({ ...r.ms.takePagingCap(), at: 0 }, { what: 'calendar view', pages: 25, items: 25, at: 0 });
    assert.equal(r.ms.takePagingCap(), null);
  } finally {
    await r.close();
    await new Promise((res) => other.close(res));
  }
});

test('event times: zone-less times are UTC for "UTC", local otherwise; designators win; unreadable is none', () => {
  const cases: [string | undefined, string | undefined, number | null][] = [
    ['2026-12-17T10:00:00.0000000', 'UTC', Date.UTC(2026, 11, 17, 10)],
    ['2026-12-17T10:00:00', undefined, Date.UTC(2026, 11, 17, 10)],
    ['2026-12-17T10:00:00', 'W. Europe Standard Time', new Date(2026, 11, 17, 10).getTime()],
    ['2026-12-17T10:00:00Z', 'Pacific Standard Time', Date.UTC(2026, 11, 17, 10)],
    ['2026-12-17T10:00:00+02:00', 'UTC', Date.UTC(2026, 11, 17, 8)],
    ['2026-12-17T10:30:15.5-0130', 'UTC', Date.UTC(2026, 11, 17, 12, 0, 15, 500)],
    ['tomorrow', 'UTC', null], ['2026-13-01T00:00:00', 'UTC', null], [undefined, 'UTC', null],
  ];
  for (const [dateTime, timeZone, want] of cases) assert.equal(eventTime(dateTime === undefined ? null : { dateTime, timeZone }), want, `${dateTime} ${timeZone}`);
});

test('upcoming, in progress and attendees', () => {
  const now = Date.UTC(2026, 11, 17, 10);
  const events = [
    ev('later', '2026-12-17T12:00:00', '2026-12-17T13:00:00'),
    ev('ended', '2026-12-17T08:00:00', '2026-12-17T09:00:00'),
    ev('running-room', '2026-12-17T09:55:00', '2026-12-17T10:30:00'),
    ev('running-online', '2026-12-17T09:00:00', '2026-12-17T11:00:00', { isOnlineMeeting: true }),
    ev('open-ended', '2026-12-17T09:59:00', null),
    ev('no-times', '', null),
  ];
  // Without an end an event counts as ended once it started.
  assert.deepEqual(upcomingOf(events, now, 10).map((e) => e.id), ['running-online', 'running-room', 'later']);
  assert.deepEqual(upcomingOf(events, now, 2).length, 2);
  assert.equal(inProgressOf(events, now)?.id, 'running-online');
  assert.equal(inProgressOf(events.filter((e) => !e.isOnlineMeeting), now)?.id, 'open-ended');
  assert.equal(inProgressOf([], now), null);
  const many = Array.from({ length: 60 }, (_, i) => ({ emailAddress: { name: i % 3 === 0 ? ` P${i} ` : null, address: i % 2 === 0 ? `p${i}@x` : null } }));
  const people = attendeesOf({ id: 'x', attendees: [{ emailAddress: null }, ...many] });
  assert.equal(people.length, 30);
  assert.deepEqual(people[0], { name: 'P0', email: 'p0@x' });
  assert.ok(people.every((p) => p.name || p.email));
  assert.equal(dayHeading(now, now), 'Today');
  assert.equal(dayHeading(now + 86_400_000, now), 'Tomorrow');
  assert.equal(dayHeading(Date.UTC(2026, 11, 21, 10), now), 'Monday 21 December');
  assert.equal(dayHeading(Date.UTC(2027, 0, 4, 10), now), 'Monday 4 January 2027');
});

// --- import ---------------------------------------------------------------------------------

interface Library { meetings: Map<string, Record<string, unknown>>; projects: { id: string; name: string }[]; aliases: string[] }

function importRig(r: Rig, lib: Library, user: { id: string | null; hosted?: Set<string> } = { id: null }) {
  const tracked: [string, Record<string, unknown> | undefined][] = [];
  const cal = calendarOver((p, w) => r.ms.listAll<CalendarEvent>(p, w), () => Date.now());
  const deps: ImportDeps = {
    ms: r.ms,
    calendarView: (a, b) => cal.view(a, b),
    listMeetingIds: async () => [...lib.meetings.keys()],
    listAliases: async () => lib.aliases,
    listProjects: async () => lib.projects,
    createProject: async (name) => { const p = { id: `p${lib.projects.length + 1}`, name }; lib.projects.push(p); return p; },
    importMeeting: async (m) => { lib.meetings.set(String(m.id), m); },
    userId: async () => user.id,
    hostedHas: async (_u, ids) => ids.some((i) => user.hosted?.has(i)),
    track: (e, p) => { tracked.push([e, p]); },
    now: () => Date.now(),
  };
  return { deps, tracked };
}

const VTT = 'WEBVTT\n\n00:00:01.000 --> 00:00:03.000\n<v Ana>Budget first.\n\n00:00:04.000 --> 00:00:05.000\n<v Bo>Agreed.\n';

function seedMeetings(fake: Fake) {
  const now = Date.now();
  const iso = (ms: number) => new Date(ms).toISOString().replace('Z', '');
  fake.state.events = [
    { id: 'ev1', subject: ' Budget review ', isOnlineMeeting: true, onlineMeeting: { joinUrl: "https://teams.example/l/meetup-join/it's-1" },
      start: { dateTime: iso(now - 86_400_000), timeZone: 'UTC' }, end: { dateTime: iso(now - 86_400_000 + 3_600_000), timeZone: 'UTC' },
      attendees: [{ emailAddress: { name: 'Ana', address: 'ana@x' } }] },
    { id: 'ev1-again', subject: 'Same link', isOnlineMeeting: true, onlineMeeting: { joinUrl: "https://teams.example/l/meetup-join/it's-1" },
      start: { dateTime: iso(now - 3_600_000), timeZone: 'UTC' }, end: null },
    { id: 'ev2', subject: '', isOnlineMeeting: true, onlineMeeting: { joinUrl: 'https://teams.example/l/unknown' }, start: { dateTime: iso(now - 7_200_000), timeZone: 'UTC' }, end: null },
    { id: 'ev3', subject: 'Room only', isOnlineMeeting: false, start: { dateTime: iso(now - 7_200_000), timeZone: 'UTC' }, end: null },
  ];
  fake.state.meetings.set("https://teams.example/l/meetup-join/it's-1", {
    id: 'MSo1', transcripts: [
      { id: 'T1', createdDateTime: '2026-12-16T10:05:00Z', vtt: VTT },
      { id: 'T-empty', createdDateTime: '2026-12-16T10:05:00Z', vtt: 'WEBVTT\n\n' },
    ],
  });
}

test('import: one transcript lands once in the import folder under the legacy id, with the event\'s details', async () => {
  const r = await rig();
  try {
    await r.ms.connect();
    seedMeetings(r.fake);
    const lib: Library = { meetings: new Map(), projects: [{ id: 'old', name: ' imported from MICROSOFT teams ' }], aliases: [] };
    const { deps, tracked } = importRig(r, lib);
    const got: string[][] = [];
    const first = await importTeamsTranscripts(deps, 30, (ids) => got.push(ids));
    const id = await legacyConnectorId('teams', 'MSo1:T1');
    assert.match(id, /^conn-teams-[0-9a-f]{16}$/);
    assert.deepEqual(got, [[id]]);
    assert.deepEqual({ ...first, at: 0 }, { ok: true, at: 0, scanned: 2, resolved: 1, unresolved: 1, refused: 0, imported: 1, errorClass: null, code: null, message: null });
    const m = lib.meetings.get(id)!;
    assert.equal(m.title, 'Budget review');
    assert.equal(m.project_id, 'old');
    assert.equal(m.created_at, Date.parse('2026-12-16T10:05:00Z'));
    assert.equal(m.notes, "Imported from Microsoft Teams — https://teams.example/l/meetup-join/it's-1");
    assert.deepEqual(m.attendees, [{ name: 'Ana', email: 'ana@x' }]);
    assert.deepEqual(m.segments, [{ t0_ms: 1000, t1_ms: 3000, speaker: 'Ana', text: 'Budget first.' }, { t0_ms: 4000, t1_ms: 5000, speaker: 'Bo', text: 'Agreed.' }]);
    assert.deepEqual(tracked, [['meeting_imported', { connector: 'teams', count: '1' }], ['milestone', { name: 'import' }]]);

    const second = await importTeamsTranscripts(deps, 30);
    assert.equal(second.imported, 0);
    assert.equal(lib.meetings.size, 1);
    // A re-keyed meeting is known by its old id too.
    lib.meetings.clear();
    lib.aliases = [id];
    assert.equal((await importTeamsTranscripts(deps, 30)).imported, 0);
  } finally { await r.close(); }
});

test('import for a signed-in user: owned ids, and nothing already stored under the account again', async () => {
  const r = await rig();
  try {
    await r.ms.connect();
    seedMeetings(r.fake);
    const legacy = await legacyConnectorId('teams', 'MSo1:T1');
    const owned = await ownedConnectorId('user-1', legacy);
    assert.notEqual(owned, legacy);
    const lib: Library = { meetings: new Map(), projects: [], aliases: [] };
    const stored = importRig(r, lib, { id: 'user-1', hosted: new Set([owned]) });
    assert.equal((await importTeamsTranscripts(stored.deps, 30)).imported, 0);
    const fresh = importRig(r, lib, { id: 'user-1', hosted: new Set() });
    assert.equal((await importTeamsTranscripts(fresh.deps, 30)).imported, 1);
    assert.deepEqual([...lib.meetings.keys()], [owned]);
    assert.deepEqual(lib.projects, [{ id: 'p1', name: IMPORT_FOLDER }]);
  } finally { await r.close(); }
});

test('import failures: a cut download stores nothing, a 401 ends the run, an expired refresh reads as "auth"', async () => {
  const r = await rig();
  try {
    await r.ms.connect();
    seedMeetings(r.fake);
    const lib: Library = { meetings: new Map(), projects: [], aliases: [] };
    const { deps } = importRig(r, lib);
    r.fake.fail(/\/transcripts\/T1\/content/, 'cut');
    const cut = await importTeamsTranscripts(deps, 30);
    assert.equal(cut.ok, false);
    assert.equal(cut.refused, 1);
    assert.equal(cut.errorClass, 'transient');
    assert.equal(lib.meetings.size, 0);
    assert.equal(lib.projects.length, 0);

    r.fake.fail(/\/me\/calendarView/, 'malformed');
    const unreadable = await importTeamsTranscripts(deps, 30);
    assert.deepEqual([unreadable.ok, unreadable.errorClass, unreadable.scanned, unreadable.imported], [false, 'transient', 0, 0]);
    assert.match(unreadable.message!, /not readable JSON/);
    assert.equal(lib.meetings.size, 0);

    r.fake.fail(/\/transcripts\?/, 403, { code: 'GraphAccessToTranscriptsDisabled' });
    const denied = await importTeamsTranscripts(deps, 30);
    assert.deepEqual([denied.ok, denied.errorClass, denied.code], [false, 'forbidden', 'GraphAccessToTranscriptsDisabled']);
    assert.equal(outcomeMessage(denied), OUTCOME_TEXTS.transcriptsDisabled);

    r.fake.fail(/\/me\/onlineMeetings\?/, 401, { times: 2 });
    const ended = await importTeamsTranscripts(deps, 30);
    assert.deepEqual([ended.ok, ended.errorClass, ended.scanned, ended.refused], [false, 'auth', 1, 0]);

    r.fake.state.refreshExpired = true;
    r.fake.fail(/\/me\/calendarView/, 401);
    const expired = await importTeamsTranscripts(deps, 30);
    assert.deepEqual([expired.ok, expired.errorClass], [false, 'auth']);
    assert.equal(outcomeMessage(expired), OUTCOME_TEXTS.auth);
    assert.equal(lib.meetings.size, 0);
  } finally { await r.close(); }
});

test('outcome texts and stored outcomes', () => {
  const cases: [string | null, string | null, string][] = [
    ['transient', 'SpeakerAttributionNotAllowed', OUTCOME_TEXTS.speakerAttribution],
    ['forbidden', null, OUTCOME_TEXTS.forbidden], ['auth', null, OUTCOME_TEXTS.auth], ['transient', 'x', OUTCOME_TEXTS.transient], [null, null, OUTCOME_TEXTS.transient],
  ];
  for (const [errorClass, code, want] of cases) assert.equal(outcomeMessage({ errorClass: errorClass as never, code }), want);
  assert.deepEqual(readOutcome('{"ok":true,"at":5,"imported":2}'), { ok: true, at: 5, scanned: 0, resolved: 0, unresolved: 0, refused: 0, imported: 2, errorClass: null, code: null, message: null });
  assert.equal(readOutcome('{"ok":'), null);
  assert.equal(readOutcome(null), null);
  assert.equal(classifyImportError(new Error('invalid_grant')).errorClass, 'auth');
  assert.equal(classifyImportError('network down').errorClass, 'transient');
  assert.equal(classifyImportError(new GraphError(408, null, 't')).errorClass, 'transient');
});

test('automatic import: at most every 30 minutes, outcome stored, failures logged, a throw stored with zero counts', async () => {
  const store = new MemoryStore();
  let now = 10_000_000;
  const lines: string[] = [];
  let runs = 0;
  let refreshed = 0;
  const after: string[][] = [];
  let result: () => Promise<Awaited<ReturnType<AutoImportDeps['run']>>> = async () => ({ ok: true, at: now, scanned: 1, resolved: 1, unresolved: 0, refused: 0, imported: 1, errorClass: null, code: null, message: null });
  const deps: AutoImportDeps = {
    connected: () => true, enabled: () => true, days: () => 14, store, now: () => now,
    run: async (days, onImported) => { runs++; assert.equal(days, 14); onImported(['conn-teams-1']); return result(); },
    afterImport: async (ids) => { after.push(ids); }, refresh: () => { refreshed++; }, log: (l) => lines.push(l),
  };
  assert.equal((await runImport(deps))?.imported, 1);
  assert.deepEqual([runs, refreshed, after], [1, 1, [['conn-teams-1']]]);
  assert.equal(store.getItem(MS_KEYS.lastRun), String(now));
  now += IMPORT_EVERY_MS - 1;
  assert.equal(await runImport(deps), null);
  assert.ok(await runImport(deps, true));
  now += IMPORT_EVERY_MS;
  result = async () => { throw new GraphError(503, 'serviceNotAvailable', 'Microsoft Graph error 503'); };
  const failed = await runImport(deps);
  assert.deepEqual({ ...failed, at: 0 }, { ok: false, at: 0, scanned: 0, resolved: 0, unresolved: 0, refused: 0, imported: 0, errorClass: 'transient', code: 'serviceNotAvailable', message: 'Microsoft Graph error 503' });
  assert.deepEqual(readOutcome(store.getItem(MS_KEYS.lastOutcome)), failed);
  assert.equal(lines.at(-1), `[teams-import] failed class=transient code=serviceNotAvailable scanned=0 at=${new Date(now).toISOString()}: Microsoft Graph error 503`);
  now += IMPORT_EVERY_MS;
  assert.equal(await runImport({ ...deps, enabled: () => false }), null);
  assert.equal(await runImport({ ...deps, connected: () => false }, true), null);
});

test('tray agenda: titled, positive starts, by start, five at most; empty without a calendar or on failure', async () => {
  const now = Date.UTC(2026, 11, 17, 9);
  const events = [
    ev('b', '2026-12-17T12:00:00', null, { subject: '  ' }), ev('a', '2026-12-17T10:00:00', null, { subject: ' Standup ' }),
    ev('x', 'garbage', null), ...['13', '14', '15', '16', '17'].map((h) => ev(`h${h}`, `2026-12-17T${h}:00:00`, null)),
  ];
  const reader = { view: async () => events, upcoming: async () => [], inProgress: async () => null };
  assert.deepEqual(await trayAgenda(reader, now), [
    { title: 'Standup', start: Date.UTC(2026, 11, 17, 10) }, { title: 'Untitled event', start: Date.UTC(2026, 11, 17, 12) },
    { title: 'h13', start: Date.UTC(2026, 11, 17, 13) }, { title: 'h14', start: Date.UTC(2026, 11, 17, 14) }, { title: 'h15', start: Date.UTC(2026, 11, 17, 15) },
  ]);
  assert.deepEqual(await trayAgenda(null, now), []);
  assert.deepEqual(await trayAgenda({ ...reader, view: async () => { throw new Error('offline'); } }, now), []);
});
