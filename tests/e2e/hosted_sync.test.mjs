// Whole-program test of the hosted mirror: the page's sync logic runs in node
// against two `sonvel --browser` instances (two data folders, the real
// commands) and a fake hosted backend on 127.0.0.1. A meeting pushed from the
// first data folder is pulled into the second, into a folder of the same name.
// A task of one account's meeting, assigned to a teammate, reaches the
// teammate's board and its meeting comes down when opened.
//   env: SONVEL, SONVEL_IPC, UI_DIR; run from UI_DIR with tsx loaded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowserHost, stopSonvel } from './support.mjs';

const ui = (p) => join(process.env.UI_DIR, p);
const { HostedFake } = await import(ui('tests/node/hosted-fake.ts'));
const { MemoryStore } = await import(ui('tests/node/memory-store.ts'));
const { HostedSync } = await import(ui('src/features/sync/engine.ts'));
const { HostedRest } = await import(ui('src/features/sync/rest.ts'));
const { bridgeStore } = await import(ui('src/features/sync/bridge-store.ts'));
const { setHost } = await import(ui('src/host/index.ts'));
const { hostOperations, localFilePath, settleAnswer } = await import(ui('src/host/contract.ts'));
const { TaskMirror } = await import(ui('src/features/tasks/mirror.ts'));
const { setSettingsStore } = await import(ui('src/services/kv-store.ts'));

const dirs = [];
const instances = [];
let fake;

function computer(name) {
  const data = mkdtempSync(join(tmpdir(), `sonvel-sync-e2e-${name}-`));
  const home = mkdtempSync(join(tmpdir(), `sonvel-sync-e2e-${name}-home-`));
  dirs.push(data, home);
  const env = { ...process.env, SONVEL_DATA_DIR: data, HOME: home };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return { env, ipc: (...args) => JSON.parse(execFileSync(process.env.SONVEL_IPC, args, { env }).toString() || 'null') };
}

async function start(c) {
  const started = startBrowserHost(c.env);
  instances.push(started.child);
  const { port, token } = await started.printed;
  const base = `http://127.0.0.1:${port}`;
  const invoke = async (cmd, args) => {
    const res = await fetch(`${base}/ipc/${encodeURIComponent(cmd)}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': token }, body: JSON.stringify(args ?? {}),
    });
    if (res.status !== 200) throw `host answered ${res.status}`;
    return settleAnswer(await res.json());
  };
  // The page's own host contract, spoken from node.
  return {
    kind: 'http', invoke, listen: async () => () => {}, fileUrl: (p) => `${base}${localFilePath(p)}?token=${token}`,
    ...hostOperations(invoke, 'main'),
  };
}

function engine(user) {
  const rest = new HostedRest({ base: fake.url, key: 'sb_publishable_e2e', token: () => user.token, refresh: async () => false, timeoutMs: 10_000 });
  return new HostedSync({ rest, local: bridgeStore, store: new MemoryStore(), now: () => Date.now(), sleep: (ms) => new Promise((r) => setTimeout(r, ms)), log: () => {} });
}

before(async () => {
  fake = new HostedFake();
  await fake.start();
});

after(async () => {
  for (const child of instances) await stopSonvel(child);
  await fake?.stop();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

test('a push from one data folder is pulled into another', async () => {
  const ana = fake.addUser('u-ana', 'ana@corp.example', 'Ana');
  const first = computer('a');
  const folder = first.ipc('create_project', JSON.stringify({ name: 'Customer calls', parentId: null }));
  const saved = first.ipc('save_meeting', JSON.stringify({ input: {
    title: 'Call with Rivet', project_id: folder.id, notes: 'Follow up on pricing.', summary: 'They want a pilot.', images: [], attendees: null,
    segments: [{ t0_ms: 0, t1_ms: 2500, speaker: 'Ana', text: 'Thanks for joining.' }],
  } }));
  const second = computer('b');
  const existing = second.ipc('create_project', JSON.stringify({ name: 'customer calls ', parentId: null }));

  setHost(await start(first));
  const up = await engine(ana).syncUp(ana.id);
  assert.deepEqual([up.pushed, up.failed, up.skipped], [1, 0, 0]);
  assert.equal(fake.rows('meetings')[0].owner_id, ana.id);

  setHost(await start(second));
  const pulledIds = [];
  assert.equal(await engine(ana).syncDown(ana.id, (ids) => pulledIds.push(...ids)), 1);
  assert.deepEqual(pulledIds, [saved.id]);
  const m = second.ipc('get_meeting', JSON.stringify({ id: saved.id }));
  assert.deepEqual(
    { title: m.title, folder: m.project_id, notes: m.notes, summary: m.summary, text: m.segments.map((s) => s.text), at: m.created_at },
    { title: 'Call with Rivet', folder: existing.id, notes: 'Follow up on pricing.', summary: 'They want a pilot.', text: ['Thanks for joining.'], at: saved.created_at },
  );
  // A second pull brings nothing new.
  assert.equal(await engine(ana).syncDown(ana.id), 0);
  assert.equal(second.ipc('list_meetings', '{}').length, 1);
  setHost(null);
});

test('a task assigned to a teammate lands on their board; their move reaches the account', async () => {
  const ana = fake.users.get('u-ana') ?? fake.addUser('u-ana', 'ana@corp.example', 'Ana');
  const bo = fake.addUser('u-bo', 'bo@corp.example', 'Bo');
  const first = computer('ta');
  const folder = first.ipc('create_project', JSON.stringify({ name: 'Launch', parentId: null }));
  const saved = first.ipc('save_meeting', JSON.stringify({ input: {
    title: 'Kickoff', project_id: folder.id, notes: '', summary: '', images: [], attendees: null,
    segments: [{ t0_ms: 0, t1_ms: 2000, speaker: 'Ana', text: 'Bo sends the deck.' }],
  } }));
  const own = first.ipc('add_action_item', JSON.stringify({ meetingId: saved.id, title: 'Send the deck', assigneeName: null, assigneeUid: null, due: null, status: 'approved' }));
  const mirror = (user) => new TaskMirror({ userId: () => user.id, sync: engine(user) }, () => {});
  setSettingsStore(new MemoryStore());
  try {
    setHost(await start(first));
    await engine(ana).syncUp(ana.id);
    fake.rows('memberships').push({ project_id: folder.id, user_id: bo.id, role: 'editor' }, { project_id: folder.id, user_id: ana.id, role: 'admin' });
    const board = mirror(ana);
    const [task] = await board.loadTasks();
    assert.equal(task.id, own.id);
    await board.update(task, { assignee_name: 'Bo', assignee_uid: bo.id });
    await board.settled();
    assert.equal(first.ipc('list_action_items', JSON.stringify({ meetingId: saved.id }))[0].assignee_uid, bo.id);
    assert.deepEqual(fake.rows('notifications').map((n) => [n.kind, n.recipient_id, n.title]), [['task_assigned', bo.id, 'Ana assigned you a task']]);

    const second = computer('tb');
    setHost(await start(second));
    const theirs = mirror(bo);
    const tasks = await theirs.loadTasks();
    assert.deepEqual(tasks.map((t) => [t.id, t.title, t.shared]), [[own.id, 'Send the deck', true]]);
    await theirs.move(tasks[0], { id: 'done', title: 'Done', terminal: true });
    await theirs.settled();
    assert.equal(fake.rows('action_items').find((r) => r.id === own.id).status, 'done');
    assert.equal(second.ipc('list_action_items', '{}').length, 0, 'nothing of it is stored on the teammate\'s computer');
    const opened = [];
    await theirs.openMeeting(tasks[0], (id) => opened.push(id));
    assert.deepEqual(opened, [saved.id]);
    assert.equal(second.ipc('get_meeting', JSON.stringify({ id: saved.id })).title, 'Kickoff');
  } finally {
    setHost(null);
    setSettingsStore(null);
  }
});
