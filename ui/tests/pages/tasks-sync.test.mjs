// The task board over the whole main window signed in to a fake hosted
// backend on the page's origin: teammates' tasks beside the own ones, the
// account's columns, moves and edits copied up, and the team hearing of a
// finished task; with no service addresses the board stays on this computer.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { HostedFake } from '../node/hosted-fake.ts';
import { callsOf, openApp, startAppHarness, until } from './settings-support.mjs';

let h;
let fake;
let context;
before(async () => { h = await startAppHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await context?.close(); context = null; });

const FOLDER = { id: 'p1', name: 'Launch', created_at: Date.UTC(2026, 0, 2), parent_id: null, is_favorite: false };
const MEETING = { id: 'm1', title: 'Kickoff', project_id: 'p1', created_at: Date.UTC(2026, 0, 3), has_summary: false, snippet: '', is_favorite: false };
const task = (over) => ({
  meeting_id: 'm1', title: 'Send the deck', assignee_name: null, assignee_uid: null, status: 'approved', due: null,
  created_at: Date.UTC(2026, 0, 3), updated_at: Date.UTC(2026, 0, 3), meeting_title: 'Kickoff', project_id: 'p1', ...over,
});
const iso = (ms) => new Date(ms).toISOString();

function freshFake() {
  fake = new HostedFake();
  fake.url = h.srv.base;
  h.srv.host.routes.set('/fake/hosted/', fake.route('/fake/hosted'));
  const ana = fake.addUser('u-ana', 'ana@corp.example', 'Ana');
  const bo = fake.addUser('u-bo', 'bo@corp.example', 'Bo');
  // Bo's folder, shared with Ana; Ana's own folder, shared with Bo.
  fake.rows('projects').push({ id: 'pb', owner_id: bo.id, name: 'Budget' }, { id: 'p1', owner_id: ana.id, name: 'Launch' });
  fake.rows('memberships').push(
    { project_id: 'pb', user_id: ana.id, role: 'editor' }, { project_id: 'p1', user_id: bo.id, role: 'editor' },
    { project_id: 'p1', user_id: ana.id, role: 'admin' },
  );
  return { ana, bo };
}

async function openAs(user, opts = {}) {
  const session = user && JSON.stringify({ access_token: user.token, refresh_token: user.refresh, expires_at: 4_000_000_000, user: { id: user.id, email: user.email } });
  const o = await openApp(h, {
    ...opts,
    handlers: {
      secret_get: (a) => (a.account === 'hosted-session' ? session ?? null : null),
      update_action_item: (a) => task({ id: a.id, title: a.title, assignee_name: a.assigneeName ?? null, assignee_uid: a.assigneeUid ?? null, due: a.due ?? null, status: a.status, updated_at: Date.UTC(2026, 0, 4) }),
      ...(opts.handlers ?? {}),
    },
  });
  context = o.context;
  return o;
}

const openTasks = async (page) => {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Tasks' }).click();
  await page.getByText('Approved action items from all meetings — drag cards between columns.').waitFor();
};

test('signed in: teammates\' tasks sit beside the own ones under the account\'s columns; moves reach the account and the team', async () => {
  const { ana, bo } = freshFake();
  fake.rows('task_stages').push({ owner_id: ana.id, stages: [{ id: 'approved', title: 'To do' }, { id: 'review', title: 'Review' }, { id: 'done', title: 'Done', terminal: true }] });
  fake.rows('action_items').push({
    id: 'b1', meeting_id: 'mb', owner_id: bo.id, project_id: 'pb', title: 'Check the numbers', assignee_name: 'Ana', assignee_uid: ana.id,
    status: 'approved', due: 'Friday', meeting_title: 'Budget review', created_at: iso(Date.UTC(2026, 0, 5)), updated_at: iso(Date.UTC(2026, 0, 5)),
  });
  fake.rows('meetings').push({ id: 'mb', owner_id: bo.id, project_id: 'pb', title: 'Budget review', created_at: iso(Date.UTC(2026, 0, 5)), transcript: [], notes: '', summary: '', images: [], attendees: null });
  const { page, errors } = await openAs(ana, {
    answers: { list_projects: [FOLDER], list_meetings: [MEETING], list_action_items: [task({ id: 'a1' })], get_task_stages: null, set_task_stages: null, import_meeting: null },
  });
  await openTasks(page);
  const col = (name) => page.getByRole('region', { name });
  // The account's columns win and are kept in the backend too.
  await col('Review').waitFor();
  await until(async () => (await callsOf(page, 'set_task_stages')).length === 1, 'stages stored');
  assert.deepEqual(JSON.parse((await callsOf(page, 'set_task_stages'))[0].json).map((s) => s.id), ['approved', 'review', 'done']);

  const own = col('To do').locator('[data-task="a1"]');
  const shared = col('To do').locator('[data-task="b1"]');
  await shared.waitFor();
  assert.deepEqual(await col('To do').locator('[data-task]').evaluateAll((l) => l.map((e) => e.dataset.task)), ['a1', 'b1']);
  assert.equal(await shared.getByText('shared', { exact: true }).getAttribute('title'), 'Assigned to you from someone else\'s meeting');
  await shared.getByText('Friday').waitFor();
  assert.deepEqual([await shared.getByRole('button', { name: 'Delete task' }).count(), await own.getByRole('button', { name: 'Delete task' }).count()], [0, 1]);

  // An own task finished: stored here, copied up, and the folder's team told.
  await own.dragTo(col('Done'));
  await col('Done').locator('[data-task="a1"]').waitFor();
  await until(() => fake.rows('notifications').length === 1, 'team told');
  assert.deepEqual((await callsOf(page, 'update_action_item')).map((a) => [a.id, a.status]), [['a1', 'done']]);
  const mine = fake.rows('action_items').find((r) => r.id === 'a1');
  assert.deepEqual([mine.owner_id, mine.status, mine.project_id, mine.meeting_title], [ana.id, 'done', 'p1', 'Kickoff']);
  const [note] = fake.rows('notifications');
  assert.deepEqual([note.kind, note.title, note.body, note.project_id, note.meeting_id, note.recipient_id], ['task_done', 'Ana completed a task', 'Send the deck', 'p1', 'm1', null]);

  // A shared task moves only in the account; a refusal puts the card back.
  await shared.dragTo(col('Review'));
  await col('Review').locator('[data-task="b1"]').waitFor();
  await until(() => fake.rows('action_items').find((r) => r.id === 'b1').status === 'review', 'hosted status');
  assert.equal((await callsOf(page, 'update_action_item')).length, 1);
  fake.fail('500', (m, p) => m === 'PATCH' && p === '/rest/v1/action_items');
  await col('Review').locator('[data-task="b1"]').dragTo(col('Done'));
  await page.getByRole('alert').getByText('Internal server error').waitFor();
  await col('Review').locator('[data-task="b1"]').waitFor();
  assert.equal(fake.rows('action_items').find((r) => r.id === 'b1').status, 'review');

  // Saving the columns writes them to the account too.
  await page.getByRole('button', { name: 'Columns' }).click();
  const dialog = page.getByRole('dialog', { name: 'Board columns' });
  await dialog.getByRole('button', { name: 'Add column' }).click();
  await dialog.getByRole('button', { name: 'Save columns' }).click();
  await until(() => fake.rows('task_stages')[0].stages.length === 4, 'columns up');
  assert.deepEqual(fake.rows('task_stages')[0].stages.map((s) => s.title), ['To do', 'Review', 'New column', 'Done']);

  // The shared task's meeting comes down before it opens.
  await col('Review').locator('[data-task="b1"]').getByRole('button', { name: 'Open Budget review' }).click();
  await until(async () => (await callsOf(page, 'import_meeting')).length === 1, 'pulled');
  assert.equal((await callsOf(page, 'import_meeting'))[0].meeting.id, 'mb');
  assert.deepEqual(errors.list.filter((e) => !/Command .* not found/.test(e) && !/Internal server error|500/.test(e)), []);
  await context.close();

  // The teammate finds it under the bell.
  const teammate = await openAs(bo);
  await teammate.page.getByRole('button', { name: 'Notifications' }).click();
  const list = teammate.page.getByRole('dialog', { name: 'Notifications' }).getByRole('list', { name: 'Team activity' });
  await list.getByText('Ana completed a task').waitFor();
  await list.getByText('Send the deck').waitFor();
});

test('signed in without columns in the account, this computer\'s go up; edits of own cards are copied', async () => {
  const { ana } = freshFake();
  const local = [{ id: 'approved', title: 'Backlog' }, { id: 'done', title: 'Done', terminal: true }];
  const { page } = await openAs(ana, {
    storage: { 'sonvel.onboarded': 'true', 'sonvel.tasks.stages': JSON.stringify(local) },
    answers: { list_projects: [FOLDER], list_meetings: [MEETING], list_action_items: [task({ id: 'a1' })], get_task_stages: null },
    handlers: { delete_action_item: () => null },
  });
  await openTasks(page);
  await page.getByRole('region', { name: 'Backlog' }).locator('[data-task="a1"]').waitFor();
  await until(() => fake.rows('task_stages').length === 1, 'stages up');
  assert.deepEqual(fake.rows('task_stages')[0].stages, local);

  await page.locator('[data-task="a1"]').getByText('Send the deck').click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type('Send the final deck');
  await page.keyboard.press('Enter');
  await until(() => fake.rows('action_items').find((r) => r.id === 'a1')?.title === 'Send the final deck', 'edit up');
  await page.locator('[data-task="a1"]').getByRole('button', { name: 'Delete task' }).click();
  await until(() => fake.rows('action_items').length === 0, 'delete up');
});

test('with no service addresses the board works on this computer alone', async () => {
  const { ana } = freshFake();
  const none = { webAppUrl: '', hostedUrl: '', hostedKey: '', analyticsUrl: '', analyticsKey: '', videoUrl: '', privacyUrl: '' };
  const { page, outside } = await openAs(ana, {
    services: none, answers: { list_projects: [FOLDER], list_meetings: [MEETING], list_action_items: [task({ id: 'a1' })], get_task_stages: null, set_task_stages: null },
  });
  await openTasks(page);
  const col = (name) => page.getByRole('region', { name });
  await col('To do').locator('[data-task="a1"]').dragTo(col('Done'));
  await col('Done').locator('[data-task="a1"]').waitFor();
  await until(async () => (await callsOf(page, 'update_action_item')).length === 1, 'stored here');
  await page.getByRole('button', { name: 'Columns' }).click();
  await page.getByRole('dialog', { name: 'Board columns' }).getByRole('button', { name: 'Save columns' }).click();
  await until(async () => (await callsOf(page, 'set_task_stages')).length === 1, 'columns stored');
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(outside, []);
  assert.equal(fake.requests.length, 0);
});
