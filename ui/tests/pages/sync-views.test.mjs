// Sharing and team views over the whole main window: the share dialog (from
// the sidebar, the folder header and the meeting page), the notifications
// bell, "Shared with me", the task board and a workflow's send block against
// fakes of the hosted backend and the web app on the page's origin; and with
// no service addresses nothing leaves the page.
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

function freshFake() {
  fake = new HostedFake();
  fake.url = h.srv.base;
  h.srv.host.routes.set('/fake/hosted/', fake.route('/fake/hosted'));
  const ana = fake.addUser('u-ana', 'ana@corp.example', 'Ana');
  const bo = fake.addUser('u-bo', 'bo@corp.example', 'Bo');
  return { ana, bo };
}

/** Opens the window signed in as `user` (the kept session comes from the keyring). */
async function openAs(user, opts = {}) {
  const session = user && JSON.stringify({ access_token: user.token, refresh_token: user.refresh, expires_at: 4_000_000_000, user: { id: user.id, email: user.email } });
  const o = await openApp(h, {
    ...opts,
    handlers: { secret_get: (a) => (a.account === 'hosted-session' ? session ?? null : null), ...(opts.handlers ?? {}) },
  });
  context = o.context;
  return o;
}

test('share dialog: invite by e-mail with a role, then change the role and remove access', async () => {
  const { ana, bo } = freshFake();
  const { page, errors } = await openAs(ana, { answers: { list_projects: [FOLDER] } });
  const folder = page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Launch' });
  await folder.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Share…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Share “Launch”' });
  await dialog.getByText('Invite a teammate by email. They need a Sonvel account; meetings in this folder — and in its subfolders — sync to them with the role you choose. Folders you don\'t share stay private to you.').waitFor();
  const share = dialog.getByRole('button', { name: 'Share', exact: true });
  assert.equal(await share.isDisabled(), true);
  assert.equal(await dialog.getByRole('combobox', { name: 'Role' }).inputValue(), 'editor');

  await dialog.getByRole('textbox', { name: 'Email' }).fill('nobody@corp.example');
  await share.click();
  await dialog.getByRole('alert').filter({ hasText: 'No Sonvel account uses that email address.' }).waitFor();

  await dialog.getByRole('textbox', { name: 'Email' }).fill(bo.email);
  await dialog.getByRole('combobox', { name: 'Role' }).selectOption('viewer');
  await share.click();
  await dialog.getByText(`Shared with ${bo.email}`).waitFor();
  assert.equal(await dialog.getByRole('textbox', { name: 'Email' }).inputValue(), '');
  assert.deepEqual(fake.rows('projects').map((p) => [p.id, p.owner_id, p.name]), [['p1', ana.id, 'Launch']]);
  assert.equal(fake.rows('notifications')[0].title, 'Ana added you to “Launch”');
  const people = dialog.getByRole('list', { name: 'People with access' });
  await people.getByText('Ana (you)').waitFor();
  await people.getByText('Bo', { exact: true }).waitFor();
  const own = people.getByRole('combobox', { name: 'Role of Ana (you)' });
  assert.equal(await own.isDisabled(), true);
  assert.equal(await own.getAttribute('title'), 'You can\'t change your own role');
  await people.getByRole('listitem').filter({ hasText: 'Ana (you)' }).getByRole('button', { name: 'Leave this share' }).waitFor();

  await people.getByRole('combobox', { name: 'Role of Bo' }).selectOption('admin');
  await until(() => fake.member('p1', bo.id) === 'admin', 'role changed');
  await people.getByRole('listitem').filter({ hasText: /^Bo/ }).getByRole('button', { name: 'Remove access' }).click();
  await until(() => fake.member('p1', bo.id) === null, 'access removed');
  await people.getByText('Bo', { exact: true }).waitFor({ state: 'detached' });
  await dialog.getByRole('button', { name: 'Done' }).click();
  await dialog.waitFor({ state: 'detached' });
  // The folder is still shared (the owner's own membership), so the sidebar marks it.
  await page.getByRole('navigation', { name: 'Sidebar' }).getByLabel('Shared with your team').waitFor();
  assert.deepEqual(errors.list, []);
});

test('notifications: overdue count on the bell, activity filtered to the user, Escape closes; signed out asks to sign in', async () => {
  const { ana, bo } = freshFake();
  fake.rows('projects').push({ id: 'p1', owner_id: ana.id, name: 'Launch' });
  fake.rows('memberships').push({ project_id: 'p1', user_id: bo.id, role: 'viewer' });
  const note = (over) => ({ actor_id: ana.id, actor_name: 'Ana', recipient_id: null, project_id: 'p1', kind: 'task_done', title: 'x', body: '', meeting_id: null, created_at: '2026-03-01T10:00:00.000Z', ...over });
  fake.rows('notifications').push(
    note({ recipient_id: bo.id, kind: 'member_added', title: 'Ana added you to “Launch”', body: 'You can now see its meetings as viewer.' }),
    note({ title: 'Budget task done', created_at: '2026-03-01T11:00:00.000Z' }),
  );
  const overdue = { id: 'a1', meeting_id: 'm1', title: 'Send the deck', assignee_name: 'Bo', assignee_uid: null, status: 'todo', due: '2026-01-10', created_at: 1, updated_at: 1, meeting_title: 'x', project_id: null };
  const { page, errors } = await openAs(bo, { answers: { list_action_items: [overdue, { ...overdue, id: 'a2', status: 'suggested' }] } });
  const bell = page.getByRole('button', { name: 'Notifications' });
  await until(async () => (await bell.getAttribute('title')) === '1 overdue task', 'overdue badge');
  await bell.click();
  const panel = page.getByRole('dialog', { name: 'Notifications' });
  await panel.getByText('Overdue tasks (1)').waitFor();
  await panel.getByText('Send the deck · due 2026-01-10 · Bo').waitFor();
  const list = panel.getByRole('list', { name: 'Team activity' });
  await list.getByText('Budget task done').waitFor();
  assert.equal(await list.getByText('team', { exact: true }).getAttribute('title'), 'Visible to everyone in the folder');
  await panel.getByRole('button', { name: 'For me' }).click();
  await list.getByText('for you').waitFor();
  assert.equal(await list.getByText('Budget task done').count(), 0);
  const seen = Number(await page.evaluate(() => localStorage.getItem('sonvel.activity.lastSeen')));
  assert.ok(seen > 0);
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });
  assert.deepEqual(errors.list, []);
  await context.close();

  // Nothing addressed to the user and nothing overdue: caught up; the filter has its own empty text.
  fake.rows('notifications').splice(0, 1);
  const quiet = await openAs(bo);
  await quiet.page.getByRole('button', { name: 'Notifications' }).click();
  const p2 = quiet.page.getByRole('dialog', { name: 'Notifications' });
  await p2.getByText('Budget task done').waitFor();
  await p2.getByRole('button', { name: 'For me' }).click();
  await p2.getByText('Nothing addressed to you yet.').waitFor();
  await quiet.context.close();

  const out = await openAs(null);
  await out.page.getByRole('button', { name: 'Notifications' }).click();
  await out.page.getByText('Sign in (Settings → Account) to see your team\'s activity.').waitFor();
  assert.deepEqual(out.errors.list, []);
});

test('shared with me: meetings grouped by folder; opening one pulls it first', async () => {
  const { ana, bo } = freshFake();
  fake.rows('projects').push({ id: 'p1', owner_id: ana.id, name: 'Launch' });
  fake.rows('memberships').push({ project_id: 'p1', user_id: bo.id, role: 'viewer' });
  const row = (id, title, project_id) => ({ id, owner_id: ana.id, project_id, title, created_at: '2026-02-01T09:00:00.000Z', transcript: [], notes: '', summary: 'S', images: [], attendees: null });
  fake.rows('meetings').push(row('m1', 'Kickoff', 'p1'));
  const { page, errors } = await openAs(bo);
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Shared with me' }).click();
  await page.getByText('Meetings teammates shared with you via a project.').waitFor();
  const group = page.getByRole('region', { name: 'Launch' });
  await group.getByRole('button', { name: /Kickoff/ }).click();
  await until(async () => (await callsOf(page, 'import_meeting')).length === 1, 'pulled');
  const [imported] = await callsOf(page, 'import_meeting');
  assert.deepEqual([imported.meeting.id, imported.meeting.title, imported.meeting.project_id], ['m1', 'Kickoff', null]);
  assert.deepEqual(errors.list.filter((e) => !/Command .* not found/.test(e)), []);
  await context.close();

  const empty = await openAs(ana);
  await empty.page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Shared with me' }).click();
  await empty.page.getByText('Nothing shared with you yet.').waitFor();
  await empty.context.close();
  const out = await openAs(null);
  await out.page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Shared with me' }).click();
  await out.page.getByText('Sign in (Settings → Account) to see meetings shared with you.').waitFor();
});

test('with no service addresses set, nothing is sent off this computer even with a kept session', async () => {
  const { ana } = freshFake();
  const mark = h.srv.host.requests.length;
  const none = { webAppUrl: '', hostedUrl: '', hostedKey: '', analyticsUrl: '', analyticsKey: '', videoUrl: '', privacyUrl: '' };
  const { page, outside } = await openAs(ana, { services: none, answers: { list_projects: [FOLDER] } });
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Shared with me' }).click();
  await page.getByText('Sign in (Settings → Account) to see meetings shared with you.').waitFor();
  await page.getByRole('button', { name: 'Notifications' }).click();
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(outside, []);
  assert.deepEqual(h.srv.host.requests.slice(mark).filter((p) => p.startsWith('/fake/')), []);
  assert.equal(fake.requests.length, 0);
});

test('a push failing for over half an hour shows the warning in the top bar', async () => {
  const { ana } = freshFake();
  const since = Date.now() - 31 * 60_000;
  const failing = JSON.stringify({ ok: false, at: since, error: 'x', code: null, errorClass: 'server', failingSince: since, skipped: 0 });
  const meeting = { id: 'm1', title: 'Standup', project_id: null, created_at: 1, dir_path: null, segments: [], notes: '', summary: '', enhanced_notes: '', images: [], attendees: null };
  fake.fail('500', (_m, p) => p === '/rest/v1/meetings', 10);
  const { page } = await openAs(ana, {
    storage: { 'sonvel.onboarded': 'true', 'sonvel.sync.lastOutcome': failing },
    answers: { list_meetings: [{ id: 'm1', title: 'Standup', project_id: null, created_at: 1, has_summary: false, snippet: '', is_favorite: false }], get_meeting: meeting },
  });
  await page.getByRole('status').filter({ hasText: 'Sonvel cloud isn\'t responding — your meetings are safe on this computer and will sync once it\'s back.' }).waitFor();
  // The stored outcome shows the warning at once; the push's own failure replaces it a moment later.
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('sonvel.sync.lastOutcome') ?? '{}').error !== 'x');
  const kept = JSON.parse(await page.evaluate(() => localStorage.getItem('sonvel.sync.lastOutcome')));
  assert.deepEqual([kept.ok, kept.failingSince, kept.error], [false, since, 'Internal server error']);
});

// ---- the task board signed in ----

const MEETING = { id: 'm1', title: 'Kickoff', project_id: 'p1', created_at: Date.UTC(2026, 0, 3), has_summary: false, snippet: '', is_favorite: false };
const task = (over) => ({
  meeting_id: 'm1', title: 'Send the deck', assignee_name: null, assignee_uid: null, status: 'approved', due: null,
  created_at: Date.UTC(2026, 0, 3), updated_at: Date.UTC(2026, 0, 3), meeting_title: 'Kickoff', project_id: 'p1', ...over,
});
const iso = (ms) => new Date(ms).toISOString();

/** Bo's folder shared with Ana, Ana's shared with Bo. */
function teamFolders(ana, bo) {
  fake.rows('projects').push({ id: 'pb', owner_id: bo.id, name: 'Budget' }, { id: 'p1', owner_id: ana.id, name: 'Launch' });
  fake.rows('memberships').push(
    { project_id: 'pb', user_id: ana.id, role: 'editor' }, { project_id: 'p1', user_id: bo.id, role: 'editor' },
    { project_id: 'p1', user_id: ana.id, role: 'admin' },
  );
}
const updated = (a) => task({ id: a.id, title: a.title, assignee_name: a.assigneeName ?? null, assignee_uid: a.assigneeUid ?? null, due: a.due ?? null, status: a.status, updated_at: Date.UTC(2026, 0, 4) });

const openTasks = async (page) => {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Tasks' }).click();
  await page.getByText('Approved action items from all meetings — drag cards between columns.').waitFor();
};

test('tasks signed in: teammates\' tasks sit beside the own ones under the account\'s columns; moves reach the account and the team', async () => {
  const { ana, bo } = freshFake();
  teamFolders(ana, bo);
  fake.rows('task_stages').push({ owner_id: ana.id, stages: [{ id: 'approved', title: 'To do' }, { id: 'review', title: 'Review' }, { id: 'done', title: 'Done', terminal: true }] });
  fake.rows('action_items').push({
    id: 'b1', meeting_id: 'mb', owner_id: bo.id, project_id: 'pb', title: 'Check the numbers', assignee_name: 'Ana', assignee_uid: ana.id,
    status: 'approved', due: 'Friday', meeting_title: 'Budget review', created_at: iso(Date.UTC(2026, 0, 5)), updated_at: iso(Date.UTC(2026, 0, 5)),
  });
  fake.rows('meetings').push({ id: 'mb', owner_id: bo.id, project_id: 'pb', title: 'Budget review', created_at: iso(Date.UTC(2026, 0, 5)), transcript: [], notes: '', summary: '', images: [], attendees: null });
  const { page, errors } = await openAs(ana, {
    answers: { list_projects: [FOLDER], list_meetings: [MEETING], list_action_items: [task({ id: 'a1' })], get_task_stages: null, set_task_stages: null, import_meeting: null },
    handlers: { update_action_item: updated },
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

test('tasks signed in without columns in the account, this computer\'s go up; edits of own cards are copied', async () => {
  const { ana } = freshFake();
  const local = [{ id: 'approved', title: 'Backlog' }, { id: 'done', title: 'Done', terminal: true }];
  const { page } = await openAs(ana, {
    storage: { 'sonvel.onboarded': 'true', 'sonvel.tasks.stages': JSON.stringify(local) },
    answers: { list_projects: [FOLDER], list_meetings: [MEETING], list_action_items: [task({ id: 'a1' })], get_task_stages: null },
    handlers: { update_action_item: updated, delete_action_item: () => null },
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

test('tasks: with no service addresses the board works on this computer alone', async () => {
  const { ana } = freshFake();
  const none = { webAppUrl: '', hostedUrl: '', hostedKey: '', analyticsUrl: '', analyticsKey: '', videoUrl: '', privacyUrl: '' };
  const { page, outside } = await openAs(ana, {
    services: none, answers: { list_projects: [FOLDER], list_meetings: [MEETING], list_action_items: [task({ id: 'a1' })], get_task_stages: null, set_task_stages: null },
    handlers: { update_action_item: updated },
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

test('tasks signed in: assigning a meeting\'s task to a teammate copies it up and tells them', async () => {
  const { ana, bo } = freshFake();
  teamFolders(ana, bo);
  const full = { id: 'm1', title: 'Kickoff', project_id: 'p1', created_at: Date.UTC(2026, 0, 3), dir_path: null, segments: [], notes: '', summary: '', enhanced_notes: '', images: [], attendees: null };
  const { page } = await openAs(ana, {
    answers: { list_projects: [FOLDER], list_meetings: [MEETING], list_action_items: [task({ id: 'a1' })], get_task_stages: null, get_meeting: full },
    handlers: { update_action_item: updated },
  });
  await openTasks(page);
  await page.locator('[data-task="a1"]').getByRole('button', { name: 'Open Kickoff (Launch)' }).click();
  await page.getByRole('tab', { name: 'Action items' }).click();
  await page.locator('[data-item="a1"]').getByRole('button', { name: 'Unassigned' }).click();
  await page.getByRole('listbox', { name: 'Assignees' }).getByRole('option', { name: 'Bo' }).click();
  await until(() => fake.rows('notifications').length === 1, 'teammate told');
  const [note] = fake.rows('notifications');
  assert.deepEqual([note.kind, note.recipient_id, note.title, note.body, note.meeting_id], ['task_assigned', bo.id, 'Ana assigned you a task', 'Send the deck', 'm1']);
  const row = fake.rows('action_items').find((r) => r.id === 'a1');
  assert.deepEqual([row.assignee_uid, row.assignee_name, row.owner_id], [bo.id, 'Bo', ana.id]);
});

// ---- sharing and sending from a meeting ----

const MEETING_DETAIL = { id: 'm1', title: 'Standup', project_id: 'p1', created_at: 1, dir_path: null, segments: [], notes: '', summary: '', enhanced_notes: '', images: [], attendees: null };
const MEETING_ROW = { id: 'm1', title: 'Standup', project_id: 'p1', created_at: 1, has_summary: false, snippet: '', is_favorite: false };
const MEETING_PAGE = {
  list_projects: [FOLDER], list_meetings: [MEETING_ROW], get_meeting: MEETING_DETAIL, list_note_entries: [], get_meeting_import_source: null,
  get_meeting_tags: [], list_workflows: [], get_workflow_outputs: [],
};

test('the folder header and the meeting page open the folder\'s share dialog; closing it marks the folder shared', async () => {
  const { ana, bo } = freshFake();
  const { page, errors } = await openAs(ana, { answers: MEETING_PAGE });
  const sidebar = page.getByRole('navigation', { name: 'Sidebar' });
  await sidebar.getByRole('button', { name: 'Launch' }).click();
  const header = page.getByRole('button', { name: 'Share', exact: true });
  assert.equal(await header.getAttribute('title'), 'Invite teammates to Launch (subfolders included)');
  await header.click();
  const dialog = page.getByRole('dialog', { name: 'Share “Launch”' });
  await dialog.getByRole('button', { name: 'Done' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await sidebar.getByLabel('Shared with your team').count(), 0);

  await page.locator('[data-row]').filter({ hasText: 'Standup' }).click();
  await page.getByRole('textbox', { name: 'Meeting title' }).waitFor();
  await page.getByRole('button', { name: 'Share', exact: true }).click();
  await dialog.getByRole('textbox', { name: 'Email' }).fill(bo.email);
  await dialog.getByRole('button', { name: 'Share', exact: true }).click();
  await dialog.getByText(`Shared with ${bo.email}`).waitFor();
  assert.equal(fake.member('p1', bo.id), 'editor');
  assert.ok(fake.rows('meetings').some((m) => m.id === 'm1' && m.project_id === 'p1'), 'the folder\'s meeting went up first');
  await dialog.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: 'Back' }).click();
  await sidebar.getByLabel('Shared with your team').waitFor();
  assert.deepEqual(errors.list.filter((e) => !/Command .* not found/.test(e)), []);
});

test('a workflow send block sends through the web app when it is set; without it the block says sending is not available', async () => {
  const sent = [];
  h.srv.host.routes.set('/fake/sends/', (req, res, body, url) => {
    sent.push({ path: url.pathname.replace('/fake/sends', ''), auth: req.headers.authorization, body: JSON.parse(body) });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ kind: 'lead', name: 'Acme', existed: false }));
  });
  const wf = { id: 'w1', name: 'Hand-off', blocks: [
    { id: 's1', name: 'To CRM', type: 'send', prompt_text: '', input: 'transcript', send: { destination: 'kestrin_lead_flow', mode: 'auto' } },
  ] };
  // [the web app's address, the stored output, requests that reached it]
  const cases = [
    [`${h.srv.base}/fake/sends`, 'Created lead “Acme”.', 1],
    ['', 'Not sent — sending isn\'t available here.', 0],
  ];
  try {
    for (const [webAppUrl, output, requests] of cases) {
      const { ana } = freshFake();
      sent.length = 0;
      const stored = {};
      const { page } = await openAs(ana, {
        services: { webAppUrl },
        answers: { ...MEETING_PAGE, list_workflows: [wf] },
        handlers: {
          set_workflow_output: ({ blockId, output }) => { stored[blockId] = output; return null; },
          get_workflow_outputs: () => Object.entries(stored).map(([block_id, out]) => ({ block_id, output: out, updated_at: 1 })),
        },
      });
      await page.locator('[data-row]').filter({ hasText: 'Standup' }).click();
      await page.getByRole('tab', { name: 'Workflows' }).click();
      const block = page.locator('[data-block="s1"]');
      await block.getByRole('button', { name: 'Send' }).click();
      await block.getByText(output).waitFor();
      assert.deepEqual((await callsOf(page, 'set_workflow_output')).map((c) => [c.blockId, c.output]), [['s1', output]], webAppUrl);
      assert.equal(sent.length, requests, webAppUrl);
      if (requests) {
        assert.deepEqual([sent[0].path, sent[0].auth, sent[0].body.meetingId], ['/api/crm/leadflow', `Bearer ${ana.token}`, 'm1']);
      }
      await context.close();
      context = null;
    }
  } finally {
    h.srv.host.routes.delete('/fake/sends/');
  }
});
