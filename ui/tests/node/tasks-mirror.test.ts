import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MockHost } from '../../src/host/mock.ts';
import { setHost } from '../../src/host/index.ts';
import type { ActionItem } from '../../src/bridge/records.ts';
import { setSettingsStore } from '../../src/services/settings.ts';
import { DEFAULT_STAGES, type TaskStage } from '../../src/features/tasks/task-stages.ts';
import { HostedSync } from '../../src/features/sync/engine.ts';
import { TASK_NOT_CHANGED } from '../../src/features/sync/tasks-client.ts';
import { HostedRest } from '../../src/features/sync/rest.ts';
import { type BoardTask, TaskMirror, mergeTasks } from '../../src/features/tasks/mirror.ts';
import { HostedFake, type FakeUser } from './hosted-fake.ts';
import { MemoryStore } from './memory-store.ts';
import { Device } from './sync-device.ts';

const STAGES_KEY = 'sonvel.tasks.stages';

const item = (over: Partial<ActionItem> & { id: string }): ActionItem => ({
  meeting_id: 'm1', title: `Task ${over.id}`, assignee_name: null, assignee_uid: null, status: 'approved', due: null,
  created_at: Date.UTC(2026, 1, 1), updated_at: Date.UTC(2026, 1, 1), meeting_title: 'Kickoff', project_id: 'p1', ...over,
});

/** This computer's backend: action items and the stored stage list behind the mock host. */
class Backend {
  items: ActionItem[] = [];
  stages: string | null = null;
  fail = new Set<string>();
  constructor(readonly mock: MockHost) {
    const guard = (cmd: string) => { if (this.fail.has(cmd)) throw 'database is locked'; };
    mock.handle('list_action_items', () => { guard('list_action_items'); return structuredClone(this.items); });
    mock.handle('update_action_item', (a) => {
      guard('update_action_item');
      const i = this.items.findIndex((x) => x.id === a.id);
      if (i < 0) throw `Action item ${String(a.id)} not found`;
      this.items[i] = {
        ...this.items[i], title: String(a.title), assignee_name: (a.assigneeName as string) ?? null, assignee_uid: (a.assigneeUid as string) ?? null,
        due: (a.due as string) ?? null, status: String(a.status), updated_at: this.items[i].updated_at + 1,
      };
      return structuredClone(this.items[i]);
    });
    mock.handle('add_action_item', (a) => {
      guard('add_action_item');
      const made = item({ id: `new${this.items.length + 1}`, meeting_id: String(a.meetingId), title: String(a.title), status: String(a.status), due: (a.due as string) ?? null });
      this.items.push(made);
      return made;
    });
    mock.handle('delete_action_item', (a) => { guard('delete_action_item'); this.items = this.items.filter((x) => x.id !== a.id); return null; });
    mock.handle('get_task_stages', () => { guard('get_task_stages'); return this.stages; });
    mock.handle('set_task_stages', (a) => { guard('set_task_stages'); this.stages = String(a.json); return null; });
  }
}

interface Rig { fake: HostedFake; mock: MockHost; backend: Backend; store: MemoryStore; device: Device; logs: string[]; mirror: (user: FakeUser | null) => TaskMirror }

async function withRig(fn: (r: Rig, users: { ana: FakeUser; bo: FakeUser; cy: FakeUser }) => Promise<void>) {
  const fake = new HostedFake();
  await fake.start();
  const mock = new MockHost();
  setHost(mock);
  const store = new MemoryStore();
  setSettingsStore(store);
  const device = new Device();
  const logs: string[] = [];
  const log = (...p: unknown[]) => logs.push(p.map(String).join(' '));
  const mirror = (user: FakeUser | null) => {
    if (!user) return new TaskMirror(null, log);
    const rest = new HostedRest({ base: fake.url, key: 'sb_publishable_test', token: () => user.token, refresh: async () => false, timeoutMs: 5000 });
    const sync = new HostedSync({ rest, local: device, store, now: () => Date.UTC(2026, 2, 1), sleep: async () => {}, log });
    return new TaskMirror({ userId: () => user.id, sync }, log);
  };
  const ana = fake.addUser('u-ana', 'ana@corp.example', 'Ana');
  const bo = fake.addUser('u-bo', 'bo@corp.example', 'Bo');
  const cy = fake.addUser('u-cy', 'cy@corp.example');
  fake.rows('projects').push({ id: 'p1', owner_id: ana.id, name: 'Launch' });
  fake.rows('memberships').push({ project_id: 'p1', user_id: ana.id, role: 'admin' }, { project_id: 'p1', user_id: bo.id, role: 'editor' }, { project_id: 'p1', user_id: cy.id, role: 'editor' });
  try {
    await fn({ fake, mock, backend: new Backend(mock), store, device, logs, mirror }, { ana, bo, cy });
  } finally {
    setHost(null);
    setSettingsStore(null);
    await fake.stop();
  }
}

const hostedRow = (fake: HostedFake, id: string) => fake.rows('action_items').find((r) => r.id === id);
const hostedRowOf = (owner: string, i: ActionItem) => ({ ...i, owner_id: owner, created_at: new Date(i.created_at).toISOString(), updated_at: new Date(i.updated_at).toISOString() });

test('tasks merge own first; a shared task already on the board or still a suggestion is left out', () => {
  const own = [item({ id: 'a' }), item({ id: 'b' })];
  const cases: [ActionItem[], string[]][] = [
    [[], ['a', 'b']],
    [[item({ id: 'c' })], ['a', 'b', 'c*']],
    [[item({ id: 'b', title: 'theirs' }), item({ id: 'c' }), item({ id: 'c' })], ['a', 'b', 'c*']],
    [[item({ id: 's', status: 'suggested' })], ['a', 'b']],
  ];
  for (const [shared, want] of cases) {
    const got = mergeTasks(own, shared);
    assert.deepEqual(got.map((t) => t.id + (t.shared ? '*' : '')), want, JSON.stringify(shared.map((t) => t.id)));
    assert.equal(got.find((t) => t.id === 'b')?.title, 'Task b');
  }
});

test('loading the board: signed in, teammates\' tasks assigned to the user follow the own ones; signed out nothing is asked', () => withRig(async (r, { ana, bo }) => {
  r.backend.items = [item({ id: 'a1' }), item({ id: 'a2', status: 'suggested' })];
  r.fake.rows('action_items').push(
    hostedRowOf(bo.id, item({ id: 'b1', assignee_uid: ana.id, assignee_name: 'Ana', title: 'Review the budget' })),
    hostedRowOf(bo.id, item({ id: 'a1', assignee_uid: ana.id, title: 'same id as an own one' })),
    hostedRowOf(bo.id, item({ id: 'b2', assignee_uid: bo.id })),
    hostedRowOf(ana.id, item({ id: 'a3', assignee_uid: ana.id })),
  );
  const tasks = await r.mirror(ana).loadTasks();
  assert.deepEqual(tasks.map((t) => [t.id, t.title, t.shared === true]), [['a1', 'Task a1', false], ['b1', 'Review the budget', true]]);
  assert.equal(tasks[1].created_at, Date.UTC(2026, 1, 1));

  const before = r.fake.requests.length;
  assert.deepEqual((await r.mirror(null).loadTasks()).map((t) => t.id), ['a1']);
  assert.equal(r.fake.requests.length, before);

  // A failing listing of shared tasks leaves the own ones.
  r.fake.fail('500', (m, p) => m === 'GET' && p === '/rest/v1/action_items');
  assert.deepEqual((await r.mirror(ana).loadTasks()).map((t) => t.id), ['a1']);
  assert.ok(r.logs.some((l) => l.startsWith('tasks: shared tasks not loaded')));
}));

test('loading the stages: the account\'s list wins; without one it gets this computer\'s; an unread account is left alone', () => withRig(async (r, { ana }) => {
  const mine: TaskStage[] = [{ id: 'todo', title: 'Backlog' }, { id: 'done', title: 'Shipped', terminal: true }];
  const theirs: TaskStage[] = [{ id: 'x', title: 'Next' }, { id: 'y', title: 'Now' }, { id: 'done', title: 'Done', terminal: true }];
  const cases: { name: string; backend: TaskStage[] | null; local?: TaskStage[]; hosted?: unknown; fault?: boolean; signedIn?: boolean; shown: string[][]; kept: string[]; hostedAfter: string[] | null }[] = [
    { name: 'stored list, no account row', backend: mine, shown: [['todo', 'done']], kept: ['todo', 'done'], hostedAfter: ['todo', 'done'] },
    { name: 'nothing stored: the local list goes up', backend: null, local: theirs, shown: [], kept: ['x', 'y', 'done'], hostedAfter: ['x', 'y', 'done'] },
    { name: 'nothing anywhere: the defaults go up', backend: null, shown: [], kept: ['approved', 'in_progress', 'done'], hostedAfter: ['approved', 'in_progress', 'done'] },
    { name: 'account row wins', backend: mine, hosted: theirs, shown: [['todo', 'done'], ['x', 'y', 'done']], kept: ['x', 'y', 'done'], hostedAfter: ['x', 'y', 'done'] },
    { name: 'account row normalised', backend: null, hosted: [{ id: 'done', title: 'Fin' }], shown: [['approved', 'done']], kept: ['approved', 'done'], hostedAfter: ['done'] },
    { name: 'account unreadable', backend: mine, fault: true, shown: [['todo', 'done']], kept: ['todo', 'done'], hostedAfter: null },
    { name: 'signed out', backend: mine, hosted: theirs, signedIn: false, shown: [['todo', 'done']], kept: ['todo', 'done'], hostedAfter: ['x', 'y', 'done'] },
  ];
  for (const c of cases) {
    r.fake.rows('task_stages').splice(0);
    r.store.removeItem(STAGES_KEY);
    if (c.local) r.store.setItem(STAGES_KEY, JSON.stringify(c.local));
    if (c.hosted) r.fake.rows('task_stages').push({ owner_id: ana.id, stages: c.hosted });
    if (c.fault) r.fake.fail('500', (m, p) => m === 'GET' && p === '/rest/v1/task_stages');
    r.backend.stages = c.backend && JSON.stringify(c.backend);
    const shown: string[][] = [];
    await r.mirror(c.signedIn === false ? null : ana).loadStages((s) => shown.push(s.map((x) => x.id)));
    assert.deepEqual(shown, c.shown, c.name);
    const kept = JSON.parse(r.store.getItem(STAGES_KEY) ?? JSON.stringify(DEFAULT_STAGES)) as TaskStage[];
    assert.deepEqual(kept.map((s) => s.id), c.kept, c.name);
    const row = r.fake.rows('task_stages')[0] as { stages: TaskStage[] } | undefined;
    assert.deepEqual(row ? row.stages.map((s) => s.id) : null, c.hostedAfter, c.name);
    if (c.hosted && c.signedIn !== false) assert.deepEqual(JSON.parse(r.backend.stages!).map((s: TaskStage) => s.id), c.kept, c.name);
  }
  assert.equal(JSON.parse(r.store.getItem(STAGES_KEY)!)[1].title, 'Shipped');
}));

test('moving an own task: stored here, copied to the account; into the terminal stage the folder hears who did it', () => withRig(async (r, { ana, cy }) => {
  const terminal: TaskStage = { id: 'done', title: 'Done', terminal: true };
  const working: TaskStage = { id: 'in_progress', title: 'In progress' };
  const cases: { name: string; user: FakeUser; task: ActionItem; stage: TaskStage; notice: Record<string, unknown> | null }[] = [
    { name: 'working stage', user: ana, task: item({ id: 't1' }), stage: working, notice: null },
    { name: 'done in a folder', user: ana, task: item({ id: 't2', title: 'Send the deck' }), stage: terminal,
      notice: { kind: 'task_done', actor_id: ana.id, actor_name: 'Ana', title: 'Ana completed a task', body: 'Send the deck', project_id: 'p1', meeting_id: 'm1', recipient_id: null } },
    { name: 'a user without a display name', user: cy, task: item({ id: 't3' }), stage: terminal,
      notice: { kind: 'task_done', actor_id: cy.id, actor_name: 'cy@corp.example', title: 'cy@corp.example completed a task', body: 'Task t3', project_id: 'p1', meeting_id: 'm1', recipient_id: null } },
    { name: 'done without a folder', user: ana, task: item({ id: 't4', project_id: null }), stage: terminal, notice: null },
  ];
  for (const c of cases) {
    r.backend.items = [c.task];
    r.fake.rows('notifications').splice(0);
    const m = r.mirror(c.user);
    const moved = await m.move(c.task, c.stage);
    await m.settled();
    assert.equal(moved.status, c.stage.id, c.name);
    assert.equal(r.backend.items[0].status, c.stage.id, c.name);
    const row = hostedRow(r.fake, c.task.id);
    assert.deepEqual([row?.status, row?.owner_id, row?.meeting_title, row?.project_id], [c.stage.id, c.user.id, 'Kickoff', c.task.project_id], c.name);
    const notes = r.fake.rows('notifications');
    assert.deepEqual(notes.map(({ created_at: _, ...n }) => n), c.notice ? [c.notice] : [], c.name);
  }
}));

test('a move refused here changes nothing anywhere; a refused account copy is logged and the move stands', () => withRig(async (r, { ana }) => {
  const task = item({ id: 't1' });
  r.backend.items = [task];
  r.backend.fail.add('update_action_item');
  const m = r.mirror(ana);
  await assert.rejects(m.move(task, { id: 'done', title: 'Done', terminal: true }), (e) => e === 'database is locked');
  await m.settled();
  assert.deepEqual([hostedRow(r.fake, 't1'), r.fake.rows('notifications').length], [undefined, 0]);

  r.backend.fail.clear();
  r.fake.fail('500', (meth, p) => meth === 'POST' && p === '/rest/v1/action_items');
  assert.equal((await m.move(task, { id: 'in_progress', title: 'In progress' })).status, 'in_progress');
  await m.settled();
  assert.equal(hostedRow(r.fake, 't1'), undefined);
  assert.ok(r.logs.some((l) => l.startsWith('pushActionItem: cloud upsert rejected (non-fatal)')));

  // Signed out the move stays on this computer.
  const before = r.fake.requests.length;
  const out = r.mirror(null);
  await out.move(task, { id: 'done', title: 'Done', terminal: true });
  await out.settled();
  assert.deepEqual([r.backend.items[0].status, r.fake.requests.length], ['done', before]);
}));

test('moving a shared task changes only its hosted status; a refusal is thrown for the board to undo', () => withRig(async (r, { ana, bo }) => {
  r.fake.rows('action_items').push(hostedRowOf(bo.id, item({ id: 'b1', assignee_uid: ana.id, title: 'Review the budget' })));
  const [shared] = mergeTasks([], [item({ id: 'b1', assignee_uid: ana.id, title: 'Review the budget' })]);
  const m = r.mirror(ana);
  await m.move(shared, { id: 'done', title: 'Done', terminal: true });
  await m.settled();
  const row = hostedRow(r.fake, 'b1')!;
  assert.deepEqual([row.status, row.owner_id, row.title], ['done', bo.id, 'Review the budget']);
  assert.equal(r.mock.callsOf('update_action_item').length, 0);
  assert.deepEqual(r.fake.rows('notifications').map((n) => [n.kind, n.title, n.body, n.project_id]), [['task_done', 'Ana completed a task', 'Review the budget', 'p1']]);
  await assert.rejects(m.update(shared, { title: 'mine now' }));
  assert.equal(row.title, 'Review the budget');

  // The owner took it back (or removed it): no row changes, and the move fails.
  row.assignee_uid = bo.id;
  await assert.rejects(m.move(shared, { id: 'approved', title: 'To do' }), { message: TASK_NOT_CHANGED });
  r.fake.fail('500', (meth, p) => meth === 'PATCH' && p === '/rest/v1/action_items');
  row.assignee_uid = ana.id;
  await assert.rejects(m.move(shared, { id: 'approved', title: 'To do' }), { message: 'Internal server error' });
  assert.equal(row.status, 'done');
  await assert.rejects(r.mirror(null).move(shared, { id: 'approved', title: 'To do' }), /Sign in/);
}));

test('edits, new tasks and deletions reach the account; assigning a teammate tells them', () => withRig(async (r, { ana, bo }) => {
  const m = r.mirror(ana);
  r.backend.items = [item({ id: 't1' }), item({ id: 's1', status: 'suggested' })];
  const cases: { name: string; id: string; change: Partial<ActionItem>; pushed: boolean; told: string | null }[] = [
    { name: 'title', id: 't1', change: { title: 'Book the venue' }, pushed: true, told: null },
    { name: 'assigned to a teammate', id: 't1', change: { assignee_name: 'Bo', assignee_uid: bo.id }, pushed: true, told: bo.id },
    { name: 'same assignee again', id: 't1', change: { due: '2026-03-02' }, pushed: true, told: null },
    { name: 'assigned to oneself', id: 't1', change: { assignee_name: 'Ana', assignee_uid: ana.id }, pushed: true, told: null },
    { name: 'a suggestion matched to a teammate', id: 's1', change: { assignee_name: 'Bo', assignee_uid: bo.id }, pushed: false, told: null },
    { name: 'that suggestion approved', id: 's1', change: { status: 'approved' }, pushed: true, told: bo.id },
  ];
  for (const c of cases) {
    r.fake.rows('notifications').splice(0);
    const before = r.backend.items.find((t) => t.id === c.id)!;
    const saved = await m.update(before, c.change);
    await m.settled();
    const row = hostedRow(r.fake, c.id);
    assert.equal(row !== undefined, c.pushed, c.name);
    if (row) assert.equal(row.updated_at, new Date(saved.updated_at).toISOString(), c.name);
    const notes = r.fake.rows('notifications');
    assert.deepEqual(notes.map((n) => [n.kind, n.recipient_id, n.title, n.body]),
      c.told ? [['task_assigned', c.told, 'Ana assigned you a task', saved.title]] : [], c.name);
  }

  const added = await m.add({ meetingId: 'm1', title: 'Write the notes', due: null, status: 'in_progress' });
  await m.settled();
  assert.deepEqual([hostedRow(r.fake, added.id)?.title, hostedRow(r.fake, added.id)?.status], ['Write the notes', 'in_progress']);

  await m.remove(added);
  await m.settled();
  assert.equal(hostedRow(r.fake, added.id), undefined);
  r.backend.fail.add('delete_action_item');
  await assert.rejects(m.remove(r.backend.items[0]));
  await m.settled();
  assert.ok(hostedRow(r.fake, 't1'), 'a task still here stays in the account');
}));

test('saving columns writes them here, in the backend and in the account; a backend refusal still reaches the account', () => withRig(async (r, { ana }) => {
  const m = r.mirror(ana);
  const list = [{ id: 'next', title: ' Next ' }, { id: 'done', title: 'Finished', terminal: true }];
  const saved = await m.saveStages(list);
  await m.settled();
  const want = [{ id: 'next', title: 'Next' }, { id: 'done', title: 'Finished', terminal: true }];
  assert.deepEqual(saved, want);
  assert.deepEqual([JSON.parse(r.store.getItem(STAGES_KEY)!), JSON.parse(r.backend.stages!), r.fake.rows('task_stages')[0].stages], [want, want, want]);

  r.backend.fail.add('set_task_stages');
  await assert.rejects(m.saveStages([{ id: 'later', title: 'Later' }]), (e) => e === 'database is locked');
  await m.settled();
  assert.deepEqual((r.fake.rows('task_stages')[0].stages as TaskStage[]).map((s) => s.id), ['later', 'done']);
  assert.deepEqual(JSON.parse(r.store.getItem(STAGES_KEY)!).map((s: TaskStage) => s.id), ['later', 'done']);
}));

test('a shared task\'s meeting is fetched from the account before it opens; an own one opens at once', () => withRig(async (r, { ana, bo }) => {
  r.fake.rows('meetings').push({ id: 'mb', owner_id: bo.id, project_id: 'p1', title: 'Budget', created_at: '2026-02-01T09:00:00.000Z', transcript: [], notes: '', summary: '', images: [], attendees: null });
  const opened: [string, boolean][] = [];
  const open = (id: string) => opened.push([id, r.device.meetings.has(id)]);
  const m = r.mirror(ana);
  const [shared] = mergeTasks([], [item({ id: 'b1', meeting_id: 'mb' })]);
  await m.openMeeting(shared as BoardTask, open);
  await m.openMeeting(item({ id: 'a1', meeting_id: 'm-own' }), open);
  // Unreachable account: it opens anyway.
  r.fake.fail('500', () => true, 5);
  await m.openMeeting({ ...shared, meeting_id: 'mz' }, open);
  assert.deepEqual(opened, [['mb', true], ['m-own', false], ['mz', false]]);
  assert.equal(r.device.meetings.get('mb')?.title, 'Budget');
}));
