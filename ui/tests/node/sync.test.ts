import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { HostedClient } from '../../src/features/account/hosted.ts';
import { HostedSync } from '../../src/features/sync/engine.ts';
import { imageContentType } from '../../src/features/sync/library-client.ts';
import { LEDGER_PREFIX } from '../../src/features/sync/sync-core.ts';
import { fingerprintText, isMeetingId, legacyConnectorId, meetingFingerprint, ownedConnectorId } from '../../src/features/sync/ids.ts';
import {
  classifySyncError, failureOf, isLongFailure, outcomeMessage, readOutcome, recordFailure, recordSuccess, skippedText,
} from '../../src/features/sync/outcome.ts';
import { HostedRest, MALFORMED } from '../../src/features/sync/rest.ts';
import { HostedFake, type FakeUser } from './hosted-fake.ts';
import { MemoryStore } from './memory-store.ts';
import { Device } from './sync-device.ts';

interface Rig { sync: HostedSync; device: Device; store: MemoryStore; sleeps: number[]; logs: string[] }

function rig(fake: HostedFake, user: FakeUser, o: { device?: Device; timeoutMs?: number; fetch?: typeof fetch; store?: MemoryStore } = {}): Rig {
  const device = o.device ?? new Device();
  const store = o.store ?? new MemoryStore();
  const sleeps: number[] = [];
  const logs: string[] = [];
  const rest = new HostedRest({
    base: fake.url, key: 'sb_publishable_test', token: () => user.token, refresh: async () => false,
    timeoutMs: o.timeoutMs ?? 5000, fetch: o.fetch,
  });
  const sync = new HostedSync({
    rest, local: device, store, now: () => Date.UTC(2026, 2, 1), sleep: async (ms) => { sleeps.push(ms); },
    log: (...p) => logs.push(p.map(String).join(' ')),
  });
  return { sync, device, store, sleeps, logs };
}

async function withFake(fn: (fake: HostedFake) => Promise<void>) {
  const fake = new HostedFake();
  await fake.start();
  try { await fn(fake); } finally { await fake.stop(); }
}

const row = (fake: HostedFake, table: string, id: string) => fake.rows(table).find((r) => r.id === id);

test('sync errors fall into four classes', () => {
  const cases: [Parameters<typeof classifySyncError>[0], string][] = [
    [{ message: 'Failed to fetch' }, 'offline'],
    [{ message: 'fetch failed: ECONNREFUSED' }, 'offline'],
    [{ message: 'getaddrinfo ENOTFOUND x' }, 'offline'],
    [{ message: 'Request timeout' }, 'offline'],
    [{ message: 'timeout', status: 504 }, 'server'],
    [{ message: 'anything', code: '42501' }, 'denied'],
    [{ message: 'new row violates row-level security policy', status: 400 }, 'denied'],
    [{ message: 'permission denied for table meetings' }, 'denied'],
    [{ message: 'x', status: 401 }, 'auth'],
    [{ message: 'x', status: 403 }, 'auth'],
    [{ message: 'JWT expired', status: 400 }, 'auth'],
    [{ message: 'Invalid API key' }, 'auth'],
    [{ message: 'Invalid Refresh Token: Refresh Token Not Found' }, 'auth'],
    [{ message: 'Auth session missing!' }, 'auth'],
    [{ message: 'Internal server error', status: 500 }, 'server'],
    [{}, 'server'],
  ];
  for (const [input, want] of cases) assert.equal(classifySyncError(input), want, JSON.stringify(input));
});

test('the outcome keeps when failures began; past 30 minutes they count as long; a success clears them', () => {
  const store = new MemoryStore();
  let now = 1_000_000;
  const events: string[] = [];
  const d = { store, now: () => now, notify: (e: string) => events.push(e) };
  recordFailure(d, { message: 'Failed to fetch' });
  now += 31 * 60_000;
  recordFailure(d, { message: 'Internal server error', status: 500, code: 'XX000' });
  const o = readOutcome(store)!;
  assert.deepEqual({ ok: o.ok, since: o.failingSince, cls: o.errorClass, code: o.code, at: o.at }, { ok: false, since: 1_000_000, cls: 'server', code: 'XX000', at: now });
  assert.equal(isLongFailure(o, now), true);
  assert.equal(isLongFailure(o, 1_000_000 + 30 * 60_000), false);
  assert.equal(outcomeMessage(o), 'Sonvel cloud isn\'t responding — your meetings are safe on this computer and will sync once it\'s back.');
  assert.equal(outcomeMessage({ errorClass: 'denied' }), 'Sonvel cloud refused some meetings (no permission to write them) — they\'re safe on this computer.');
  recordSuccess(d, 2);
  assert.deepEqual({ ...readOutcome(store)!, at: 0 }, { ok: true, at: 0, error: null, code: null, errorClass: null, failingSince: null, skipped: 2 });
  assert.equal(isLongFailure(readOutcome(store), now + 3_600_000), false);
  assert.deepEqual(events, Array(3).fill('sonvel:sync-outcome-changed'));
  assert.equal(skippedText(1), '1 meeting or folder belongs to another Sonvel account and wasn\'t uploaded.');
  assert.equal(skippedText(3), '3 meetings or folders belong to other Sonvel accounts and weren\'t uploaded.');
  assert.deepEqual(failureOf({ failed: 1, lastError: null }), { message: '1 item failed to sync' });
  assert.deepEqual(failureOf({ failed: 2, lastError: null }), { message: '2 items failed to sync' });
});

test('fingerprints leave out the write time; owned ids hash the user id and the whole legacy id', async () => {
  assert.equal(fingerprintText(''), '811c9dc5.0');
  assert.equal(fingerprintText('a'), 'e40c292c.1');
  assert.equal(fingerprintText('é'), `${fingerprintText('é').split('.')[0]}.1`);
  const row = { id: 'm', title: 't' };
  assert.equal(meetingFingerprint({ ...row, updated_at: 'x' }, []), meetingFingerprint({ ...row, updated_at: 'y' }, []));
  assert.notEqual(meetingFingerprint(row, []), meetingFingerprint({ ...row, title: 'u' }, []));
  const sha = (s: string) => createHash('sha1').update(s).digest('hex').slice(0, 16);
  const legacy = await legacyConnectorId('teams', 'meeting-1:transcript-1');
  assert.equal(legacy, `conn-teams-${sha('meeting-1:transcript-1')}`);
  assert.equal(await ownedConnectorId('user-a', legacy), `conn-teams-${sha(`user-a:${legacy}`)}`);
  assert.notEqual(await ownedConnectorId('user-a', legacy), await ownedConnectorId('user-b', legacy));
  assert.deepEqual(['a.png', 'b.WEBP', 'c.jpg', 'noext'].map(imageContentType), ['image/png', 'image/webp', 'image/jpeg', 'image/png']);
});

test('a push from one computer is pulled into another: folders by name, images, note entries', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example', 'Ana');
  const a = rig(fake, ana);
  a.device.projects.push({ id: 'p-team', name: 'Team', created_at: 1, parent_id: null }, { id: 'p-sub', name: 'Weekly', created_at: 2, parent_id: 'p-team' });
  a.device.meeting({ id: 'm1', project_id: 'p-sub', title: 'Standup', dir_path: '/d/m1', notes: 'my notes',
    images: [{ id: 'i1', t_ms: 5, rel_path: 'images/shot.webp', caption: '' }] });
  a.device.files.set('/d/m1/images/shot.webp', Uint8Array.from([1, 2, 3]));
  a.device.notes.push({ id: 'n1', meeting_id: 'm1', author_id: null, author_name: '', text: 'entry', created_at: 10, updated_at: 10 });
  const up = await a.sync.syncUp(ana.id);
  assert.deepEqual({ ...up, lastError: null }, { pushed: 1, failed: 0, skipped: 0, unchanged: 0, lastError: null });
  assert.equal(row(fake, 'meetings', 'm1')?.owner_id, ana.id);
  assert.equal(fake.objects.get('meeting-images/m1/shot.webp')?.type, 'image/webp');
  assert.equal(fake.rows('meeting_note_entries')[0].author_name, 'Ana');
  assert.equal(fake.rows('meetings')[0].updated_at, '2026-03-01T00:00:00.000Z');

  // Second computer: a folder named like the hosted one already exists and is reused.
  const b = rig(fake, ana);
  b.device.projects.push({ id: 'p-other', name: ' team ', created_at: 1, parent_id: null });
  const seen: string[][] = [];
  assert.equal(await b.sync.syncDown(ana.id, (ids) => seen.push(ids)), 1);
  assert.deepEqual(seen, [['m1']]);
  const pulled = b.device.meetings.get('m1')!;
  const sub = b.device.projects.find((p) => p.name === 'Weekly')!;
  assert.equal(sub.parent_id, 'p-other');
  assert.deepEqual({ f: pulled.project_id, t: pulled.title, n: pulled.notes, at: pulled.created_at, dir: pulled.dir_path },
    { f: sub.id, t: 'Standup', n: 'my notes', at: Date.UTC(2026, 0, 5), dir: null });
  assert.deepEqual([...b.device.files.get('m1:images/shot.webp')!], [1, 2, 3]);
  assert.deepEqual(b.device.notes.map((e) => e.text), ['entry']);
  assert.equal(await b.sync.syncDown(ana.id), 0);
  assert.equal(b.device.projects.length, 2);

  // Unchanged since the last push: not sent again; an edit is.
  const before = fake.requests.filter((r) => r.method === 'POST' && r.path === '/rest/v1/meetings').length;
  assert.equal((await a.sync.syncUp(ana.id)).unchanged, 1);
  a.device.meetings.get('m1')!.title = 'Standup (edited)';
  assert.equal((await a.sync.syncUp(ana.id)).pushed, 1);
  assert.equal(fake.requests.filter((r) => r.method === 'POST' && r.path === '/rest/v1/meetings').length, before + 1);
  assert.ok(a.store.getItem(LEDGER_PREFIX + ana.id));
}));

test('hosted meeting ids that could leave an object name are neither pulled nor used for images', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  const images = [{ id: 'i1', t_ms: 5, rel_path: 'images/shot.png', caption: '' }];
  for (const id of ['../u-bob/m1', 'm2/../../u-bob', '%2e%2e']) {
    fake.tables.get('meetings')!.push({ id, owner_id: ana.id, title: 'T', created_at: '2026-01-05T00:00:00Z', images });
  }
  fake.tables.get('meetings')!.push({ id: 'ok-1', owner_id: ana.id, title: 'Fine', created_at: '2026-01-05T00:00:00Z', images });
  const b = rig(fake, ana);
  const seen: string[][] = [];
  assert.equal(await b.sync.syncDown(ana.id, (ids) => seen.push(ids)), 1);
  assert.deepEqual(seen, [['ok-1']]);
  assert.deepEqual([...b.device.meetings.keys()], ['ok-1']);
  const storage = fake.requests.filter((r) => r.path.startsWith('/storage/')).map((r) => decodeURIComponent(r.path));
  assert.deepEqual(storage, ['/storage/v1/object/authenticated/meeting-images/ok-1/shot.png']);
  assert.deepEqual(['mtg-1', 'conn-teams-0123456789abcdef', 'web-42', '..', 'a/b', 'a%2Fb', ''].map(isMeetingId), [true, true, true, false, false, false, false]);
}));

test('a second full push joins the running one; a full request runs after it; another user waits', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  const a = rig(fake, ana);
  a.device.meeting({ id: 'm1' });
  const first = a.sync.syncUp(ana.id);
  const joined = a.sync.syncUp(ana.id);
  const full = a.sync.syncUp(ana.id, { full: true });
  assert.equal(joined, first);
  assert.notEqual(full, first);
  const [r1, r2, r3] = await Promise.all([first, joined, full]);
  assert.equal(r1, r2);
  assert.equal(r1.pushed, 1);
  assert.equal(r3.pushed, 1, 'a full push sends unchanged meetings too');
  assert.equal(fake.requests.filter((r) => r.method === 'POST' && r.path === '/rest/v1/meetings').length, 2);


  // Another user's push waits for the running one: nothing is sent while it hangs.
  let release!: () => void;
  const gate = new Promise<void>((r) => { release = r; });
  let sent = 0;
  const gated: typeof fetch = async (input, init) => { if (++sent === 1) await gate; return fetch(input, init); };
  const g = rig(fake, ana, { fetch: gated, device: a.device });
  const running = g.sync.syncUp(ana.id, { full: true });
  const other = g.sync.syncUp('u-bo');
  assert.notEqual(other, running);
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(sent, 1);
  release();
  await Promise.all([running, other]);
  assert.ok(sent >= 3, `both pushes ran (${sent} requests)`);
}));

test('an edit queued behind a slow write is dropped when the meeting is deleted', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  let release!: () => void;
  const gate = new Promise<void>((r) => { release = r; });
  let held = false;
  const gated: typeof fetch = async (input, init) => {
    if (!held && init?.method === 'POST' && String(input).includes('/rest/v1/meetings')) { held = true; await gate; }
    return fetch(input, init);
  };
  const a = rig(fake, ana, { fetch: gated });
  const m = a.device.meeting({ id: 'm1', title: 'v1' });
  const first = a.sync.pushMeeting(ana.id, m);
  while (!held) await new Promise((r) => setTimeout(r, 5));
  const edit = a.sync.pushMeeting(ana.id, { ...m, title: 'v2' });
  const deleted = a.sync.deleteMeeting(ana.id, 'm1');
  release();
  assert.equal(await first, 'dropped', 'the write in flight lands, but its images and entries are not sent');
  assert.equal(await edit, 'dropped');
  await deleted;
  assert.equal(row(fake, 'meetings', 'm1'), undefined, 'the delete ran after the write in flight');
  assert.equal(fake.requests.filter((r) => r.method === 'POST' && r.path === '/rest/v1/meetings').length, 1);
}));

test('two accounts with the same outside meeting never overwrite each other', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  const bo = fake.addUser('u-bo', 'bo@corp.example');
  const legacy = await legacyConnectorId('teams', 'online-1:transcript-1');
  const a = rig(fake, ana);
  a.device.meeting({ id: legacy, title: 'Ana copy' });
  await a.sync.syncUp(ana.id);

  const b = rig(fake, bo);
  b.device.meeting({ id: legacy, title: 'Bo copy' });
  // Refused under the shared id, Bo's copy moves to his own id and goes up there.
  const up = await b.sync.syncUp(bo.id);
  const owned = await ownedConnectorId(bo.id, legacy);
  assert.deepEqual([up.pushed, up.skipped, up.failed], [1, 0, 0]);
  assert.deepEqual([...b.device.meetings.keys()], [owned]);
  assert.deepEqual({ o: row(fake, 'meetings', legacy)?.owner_id, t: row(fake, 'meetings', legacy)?.title }, { o: ana.id, t: 'Ana copy' });
  assert.deepEqual({ o: row(fake, 'meetings', owned)?.owner_id, t: row(fake, 'meetings', owned)?.title }, { o: bo.id, t: 'Bo copy' });
  assert.ok(b.logs.some((l) => l.startsWith(`sync: re-keyed ${legacy} → ${owned}`)));
  assert.equal((await b.sync.syncUp(bo.id)).unchanged, 1);

  // A meeting that is not an outside one is refused and counted, never re-keyed.
  const d = rig(fake, bo);
  await rig(fake, ana).sync.pushMeeting(ana.id, new Device().meeting({ id: 'plain-1', title: 'Ana plain' }));
  d.device.meeting({ id: 'plain-1', title: 'Bo plain' });
  assert.deepEqual([(await d.sync.syncUp(bo.id)).skipped, (await d.sync.syncUp(bo.id)).skipped], [1, 1]);
  assert.equal(row(fake, 'meetings', 'plain-1')?.title, 'Ana plain');

  // A single push re-keys the same way.
  const c = rig(fake, bo);
  c.device.meeting({ id: legacy, title: 'Bo laptop' });
  await c.sync.pushMeeting(bo.id, c.device.meetings.get(legacy)!);
  assert.ok(c.device.meetings.has(owned));
  assert.equal(row(fake, 'meetings', legacy)?.title, 'Ana copy');
}));

test('a single push leaves another account\'s row alone even where the backend would allow the write', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example', 'Ana');
  const bo = fake.addUser('u-bo', 'bo@corp.example', 'Bo');
  const a = rig(fake, ana);
  const folder = { id: 'p1', name: 'Launch', created_at: 5, parent_id: null };
  a.device.projects.push(folder);
  a.device.meeting({ id: 'm1', project_id: 'p1', title: 'Ana' });
  await a.sync.shareFolder(ana.id, folder, bo.email, 'editor');
  fake.allowForeignWrites = true;
  const b = rig(fake, bo);
  await b.sync.pullMeeting(bo.id, 'm1');
  const mine = { ...b.device.meetings.get('m1')!, title: 'Bo' };
  await assert.rejects(b.sync.pushMeeting(bo.id, mine), (e: { code?: string }) => e.code === '42501');
  assert.deepEqual({ o: row(fake, 'meetings', 'm1')?.owner_id, t: row(fake, 'meetings', 'm1')?.title }, { o: ana.id, t: 'Ana' });
  assert.equal(JSON.parse(b.store.getItem(LEDGER_PREFIX + bo.id)!).foreign.m1, 1);
  // The full push skips it the same way.
  assert.deepEqual([(await b.sync.syncUp(bo.id)).skipped, row(fake, 'meetings', 'm1')?.owner_id], [1, ana.id]);
}));

test('a pulled automation replaces the local one only while that is unchanged since its last mirror', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  const auto = (tag: string, keyword: string) => ({ tag_id: tag, enabled: true, match_json: JSON.stringify({ title: [keyword] }), ai_classify_json: '{}', actions_json: '{}' });
  const a = rig(fake, ana);
  await a.sync.pushAutomation(ana.id, auto('t1', 'standup'));
  await a.sync.pushAutomation(ana.id, auto('t2', 'budget'));
  const b = rig(fake, ana);
  await b.sync.syncDown(ana.id);
  assert.deepEqual(b.device.automations.map((x) => x.match_json), ['{"title":["standup"]}', '{"title":["budget"]}']);

  // Elsewhere both change; here only t2 was edited since.
  await a.sync.pushAutomation(ana.id, auto('t1', 'daily'));
  await a.sync.pushAutomation(ana.id, auto('t2', 'finance'));
  await b.device.upsertAutomation(auto('t2', 'money'));
  await b.sync.syncDown(ana.id);
  const local = Object.fromEntries(b.device.automations.map((x) => [x.tag_id, JSON.parse(x.match_json).title[0]]));
  assert.deepEqual(local, { t1: 'daily', t2: 'money' });
  assert.deepEqual(fake.rows('automations').find((r) => r.tag_id === 't2')?.match, { title: ['money'] }, 'the kept local one was pushed');
}));

test('a pulled note entry that would overwrite an unpushed local edit keeps both texts', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example', 'Ana');
  const a = rig(fake, ana);
  const m = a.device.meeting({ id: 'm1' });
  a.device.notes.push({ id: 'n1', meeting_id: 'm1', author_id: ana.id, author_name: 'Ana', text: 'first', created_at: 1, updated_at: 1 },
    { id: 'n2', meeting_id: 'm1', author_id: ana.id, author_name: 'Ana', text: 'second', created_at: 1, updated_at: 1 });
  await a.sync.pushMeeting(ana.id, m);
  const b = rig(fake, ana);
  await b.sync.syncDown(ana.id);
  // Elsewhere both entries change; here n1 was edited and not pushed yet.
  for (const e of fake.rows('meeting_note_entries')) { e.text = `${e.text} (laptop)`; e.updated_at = new Date(50).toISOString(); }
  b.device.notes.find((e) => e.id === 'n1')!.text = 'first (desk)';
  b.device.notes.find((e) => e.id === 'n1')!.updated_at = 40;
  await b.sync.pullMeeting(ana.id, 'm1');
  assert.deepEqual(b.device.notes.map((e) => e.text), ['first (desk)\n\nfirst (laptop)', 'second (laptop)']);
}));

test('malformed or cut answers fail with a readable text and store nothing half-way', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  const a = rig(fake, ana);
  a.device.meeting({ id: 'm1' });
  a.device.meeting({ id: 'm2' });
  await a.sync.syncUp(ana.id);
  const rowRead = (_m: string, p: string) => p === '/rest/v1/meetings';
  for (const kind of ['malformed', 'cut'] as const) {
    // The listing itself: the pull fails as a whole.
    const b = rig(fake, ana);
    fake.fail(kind, (m, p) => m === 'GET' && p === '/rest/v1/meetings');
    await assert.rejects(b.sync.syncDown(ana.id), (e: { message: string; status: number }) => {
      assert.equal(e.message, MALFORMED);
      assert.equal(classifySyncError(e), 'server');
      return true;
    });
    assert.equal(b.device.meetings.size, 0);
    // One meeting's row: that one is skipped, the other comes through whole.
    let n = 0;
    fake.fail(kind, (m, p) => rowRead(m, p) && ++n === 2);
    assert.equal(await b.sync.syncDown(ana.id), 1);
    assert.equal(b.device.meetings.size, 1);
    const [only] = b.device.meetings.values();
    assert.equal(only.segments.length, 1);
  }
}));

test('401 renews once; an expired refresh is "auth"; 429, 500 and stalls are reported, offline writes retried twice', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  const kept = new MemoryStore();
  const session = { access_token: ana.token, refresh_token: ana.refresh, expires_at: 4_000_000_000, user: { id: ana.id, email: ana.email } };
  const client = new HostedClient(fake.url, 'sb_publishable_test', {
    load: async () => kept.getItem('s'), save: async (v) => kept.setItem('s', v), clear: async () => kept.removeItem('s'),
  });
  kept.setItem('s', JSON.stringify(session));
  await client.restore();
  const rest = new HostedRest({ base: fake.url, key: 'k', token: () => client.current()?.access_token ?? null, refresh: () => client.refresh(), timeoutMs: 10_000 });
  const sync = new HostedSync({ rest, local: new Device(), store: new MemoryStore(), now: () => 0, sleep: async () => {}, log: () => {} });
  // Access token expired, refresh fine: renewed and retried.
  fake.expire(ana.id);
  assert.equal(await sync.syncDown(ana.id), 0);
  assert.equal(client.current()?.access_token, ana.token);
  // Both expired: signed out, classed "auth".
  fake.expire(ana.id, true);
  await assert.rejects(sync.syncDown(ana.id), (e: object) => classifySyncError(e) === 'auth');
  assert.equal(client.current(), null);

  const bo = fake.addUser('u-bo', 'bo@corp.example');
  const b = rig(fake, bo, { timeoutMs: 10_000 });
  const stalling = rig(fake, bo, { timeoutMs: 300 });
  const cases: [Parameters<HostedFake['fail']>[0], Rig, string, number][] = [
    ['429', b, 'Too many requests', 429], ['500', b, 'Internal server error', 500], ['stall', stalling, 'cloud write timed out after 300 ms', 0],
  ];
  for (const [kind, r, message, status] of cases) {
    fake.fail(kind, (m, p) => m === 'GET' && p === '/rest/v1/projects');
    await assert.rejects(r.sync.syncDown(bo.id), (e: { message: string; status: number }) => e.message === message && e.status === status && classifySyncError(e) === 'server', kind);
  }

  const gone = new HostedFake();
  const url = await gone.start();
  await gone.stop();
  const off = new HostedSync({ rest: new HostedRest({ base: url, key: 'k', token: () => 't', refresh: async () => false, timeoutMs: 10_000 }),
    local: new Device(), store: new MemoryStore(), now: () => 0, sleep: async (ms) => { b.sleeps.push(ms); }, log: () => {} });
  await assert.rejects(off.pushFolder('u', { id: 'p', name: 'P', created_at: 0 }), (e: object) => classifySyncError(e) === 'offline');
  assert.deepEqual(b.sleeps, [750, 2500]);

  // Tokens never travel in clear to another machine.
  const plain = new HostedRest({ base: 'http://hosted.example', key: 'k', token: () => 't', refresh: async () => false, timeoutMs: 1000,
    fetch: async () => { throw new Error('sent'); } });
  assert.equal((await plain.select('projects')).error?.message, 'The Sonvel account service is not set up in this build.');
}));

test('sharing a folder: pushes it, invites, tells the invitee; members, roles and the shared list', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example', 'Ana');
  const bo = fake.addUser('u-bo', 'bo@corp.example', 'Bo');
  const a = rig(fake, ana);
  const folder = { id: 'p1', name: 'Launch', created_at: 5, parent_id: null };
  a.device.projects.push(folder);
  a.device.meeting({ id: 'm1', project_id: 'p1', summary: 'x'.repeat(200) });
  a.device.meeting({ id: 'm-private' });
  await a.sync.shareFolder(ana.id, folder, 'bo@corp.example', 'editor');
  assert.equal(row(fake, 'meetings', 'm1')?.owner_id, ana.id);
  assert.equal(row(fake, 'meetings', 'm-private'), undefined);
  const note = fake.rows('notifications')[0];
  assert.deepEqual({ r: note.recipient_id, k: note.kind, t: note.title, b: note.body },
    { r: bo.id, k: 'member_added', t: 'Ana added you to “Launch”', b: 'You can now see its meetings as editor.' });
  assert.deepEqual((await a.sync.members('p1')).map((m) => [m.display_name, m.role]).sort(), [['Ana', 'admin'], ['Bo', 'editor']]);
  await assert.rejects(a.sync.shareFolder(ana.id, folder, 'nobody@corp.example', 'viewer'), /No Sonvel account uses that email address\./);

  const b = rig(fake, bo);
  const shared = await b.sync.sharedWithMe(bo.id);
  assert.deepEqual(shared.meetings.map((m) => [m.id, m.project_name, m.snippet.length, m.has_summary]), [['m1', 'Launch', 160, true]]);
  assert.deepEqual([...await b.sync.sharedFolderIds(bo.id)], ['p1']);
  assert.deepEqual([...await a.sync.sharedFolderIds(ana.id)], ['p1']);
  assert.deepEqual([await b.sync.roleOn(bo.id, 'm1'), await a.sync.roleOn(ana.id, 'm1'), await b.sync.roleOn(bo.id, 'm-none')], ['editor', 'owner', null]);
  assert.equal((await b.sync.notifications()).length, 1);
  assert.equal(await b.sync.pullMeeting(bo.id, 'm1'), true);
  assert.equal(b.device.meetings.get('m1')?.project_id, null);

  await a.sync.updateMember('p1', bo.id, 'viewer');
  assert.equal(await b.sync.roleOn(bo.id, 'm1'), 'viewer');
  await assert.rejects(b.sync.updateMember('p1', bo.id, 'admin'), /permission denied/);
  await b.sync.removeMember('p1', bo.id);
  assert.deepEqual((await b.sync.sharedWithMe(bo.id)).meetings, []);
}));

test('a folder move is mirrored only while the hosted row still holds the expected folder', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  const a = rig(fake, ana);
  const m = a.device.meeting({ id: 'm1', project_id: null });
  await a.sync.pushMeeting(ana.id, m);
  a.device.meetings.get('m1')!.project_id = 'p2';
  await a.sync.moveMeetingFolder(ana.id, 'm1', 'p2', 'p-elsewhere');
  assert.equal(row(fake, 'meetings', 'm1')?.project_id, null);
  await a.sync.moveMeetingFolder(ana.id, 'm1', 'p3', null);
  assert.equal(row(fake, 'meetings', 'm1')?.project_id, null, 'this computer holds another folder');
  await a.sync.moveMeetingFolder(ana.id, 'm1', 'p2', null);
  assert.equal(row(fake, 'meetings', 'm1')?.project_id, 'p2');
}));

test('action items and stages: an assignee sees items of others\' meetings; refused writes are logged, not thrown', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  const bo = fake.addUser('u-bo', 'bo@corp.example');
  const a = rig(fake, ana);
  const item = { id: 'a1', meeting_id: 'm1', title: 'Send the deck', assignee_name: 'Bo', assignee_uid: bo.id, status: 'todo', due: '2026-03-02', created_at: 1, updated_at: 2, meeting_title: 'Kickoff', project_id: null };
  await a.sync.pushActionItem(ana.id, item);
  await a.sync.pushActionItem(ana.id, { ...item, id: 'a2', assignee_uid: ana.id });
  const b = rig(fake, bo);
  assert.deepEqual((await b.sync.assignedToMe(bo.id)).map((i) => [i.id, i.created_at]), [['a1', 1]]);
  assert.deepEqual(await a.sync.assignedToMe(ana.id), []);
  await a.sync.setActionItemStatus(ana.id, 'a1', 'done');
  assert.equal(fake.rows('action_items')[0].status, 'done');
  await b.sync.pushActionItem(bo.id, { ...item, title: 'taken over' });
  assert.equal(fake.rows('action_items')[0].title, 'Send the deck');
  assert.ok(b.logs.some((l) => l.startsWith('pushActionItem: cloud upsert rejected (non-fatal)')));

  assert.equal(await a.sync.taskStages(ana.id), null);
  await a.sync.pushTaskStages(ana.id, [{ id: 'todo', name: 'To do' }]);
  await a.sync.pushTaskStages(ana.id, [{ id: 'todo', name: 'Next' }]);
  assert.deepEqual(await a.sync.taskStages(ana.id), [{ id: 'todo', name: 'Next' }]);
  assert.equal(await b.sync.taskStages(bo.id), null);

  // The run ledger: one row per (meeting, tag, action); its status can change.
  const run = { meeting_id: 'm1', tag_id: 't1', action: 'tag', status: 'done', detail: { by: 'rule' } };
  assert.deepEqual([await a.sync.insertRun(ana.id, run), await a.sync.insertRun(ana.id, run)], [true, false]);
  assert.equal(await a.sync.hasRun(ana.id, 'm1', 't1', 'tag'), true);
  await a.sync.updateRunStatus(ana.id, 'm1', 't1', 'tag', 'undone');
  assert.deepEqual((await a.sync.listRuns(ana.id, { status: 'undone' })).map((r) => r.tag_id), ['t1']);
  assert.deepEqual(await b.sync.listRuns(bo.id), []);
}));

test('tags, links and runs come down: missing tags made, links kept by who added them, done tag runs applied', () => withFake(async (fake) => {
  const ana = fake.addUser('u-ana', 'ana@corp.example');
  const a = rig(fake, ana);
  const m = a.device.meeting({ id: 'm1' });
  const m2 = a.device.meeting({ id: 'm2' });
  await a.sync.pushMeeting(ana.id, m);
  await a.sync.pushMeeting(ana.id, m2);
  for (const t of [{ id: 't1', name: 'Sales', color: '#f00' }, { id: 't2', name: 'Ops', color: null }, { id: 't3', name: 'Hiring' }]) await a.sync.pushTag(ana.id, t);
  await a.sync.replaceMeetingTags(ana.id, 'm1', ['t1']);
  await a.sync.addMeetingTag(ana.id, 'm1', 't2', 'ai');
  await a.sync.addMeetingTag(ana.id, 'm1', 't2', 'rule');
  await a.sync.insertRun(ana.id, { meeting_id: 'm2', tag_id: 't3', action: 'tag', status: 'done', detail: { matchedBy: 'ai' } });
  await a.sync.insertRun(ana.id, { meeting_id: 'm2', tag_id: 't1', action: 'tag', status: 'done', detail: { matchedBy: 'rule' } });
  await a.sync.insertRun(ana.id, { meeting_id: 'm2', tag_id: 't2', action: 'tag', status: 'failed', detail: null });
  await a.sync.deleteTag(ana.id, 't-none');

  const b = rig(fake, ana);
  b.device.tags.push({ id: 't1', name: 'Sales', color: '#f00' });
  await b.sync.syncDown(ana.id);
  assert.deepEqual(b.device.tags.map((t) => [t.id, t.name, t.color]), [['t1', 'Sales', '#f00'], ['t2', 'Ops', null], ['t3', 'Hiring', null]]);
  const links = b.device.links.map((l) => `${l.meeting_id}/${l.tag_id}/${l.added_by}`).sort();
  assert.deepEqual(links, ['m1/t1/manual', 'm1/t2/ai', 'm2/t1/rule', 'm2/t3/ai']);
  assert.equal(b.device.runs.length, 3);
  await b.sync.syncDown(ana.id);
  assert.equal(b.device.links.length, 4, 'a second pull adds nothing');
}));
