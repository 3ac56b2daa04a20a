// The automation, folder-rule, report, auto-sort and task views in chromium
// over the mock host; the folder-rule scheduler on the page's own clock.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, launch, startServer, watchErrors } from './support.mjs';

let srv;
let browser;
let context;
before(async () => { srv = await startServer(join(OUT, 'test-dist')); browser = await launch(); });
after(async () => { await browser?.close(); await srv?.close(); });
afterEach(async () => { await context?.close(); context = null; });

/** A fresh harness page; `setup` runs in the page with the mock host before anything mounts. */
async function open({ clock, setup, arg } = {}) {
  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, timezoneId: 'UTC' });
  const page = await context.newPage();
  if (clock) await page.clock.install({ time: clock });
  const errors = watchErrors(page);
  await page.goto(`${srv.base}/tests/harness/knowledge.html`);
  await page.waitForFunction(() => window.__knowledge !== undefined);
  await page.evaluate(({ setup, arg }) => {
    const { mock } = window.__knowledge;
    mock.answer('local_llm_status', []);
    mock.answer('apple_llm_status', { available: false });
    mock.answer('secret_get', 'sk-test');
    mock.fail('get_workspace_card', 'none');
    mock.answer('list_tags', []);
    mock.answer('list_automations', []);
    mock.answer('list_workflows', []);
    localStorage.setItem('sonvel.ai.cloudConsent', 'granted');
    // eslint-disable-next-line no-new-func
    if (setup) new Function('mock', 'arg', setup)(mock, arg);
  }, { setup: setup && `${ruleBackend}\nreturn (${setup})(mock, arg);`, arg });
  return { page, errors };
}

const calls = (page, cmd) => page.evaluate((cmd) => window.__knowledge.mock.callsOf(cmd), cmd);
const RULE = {
  id: 'r1', project_id: 'p1', name: 'Weekly digest · Sales', enabled: true, last_run_at: null, last_period: null, created_at: 0, updated_at: 0,
  config: JSON.stringify({ schedule: { cadence: 'weekly', day_of_week: 1, time: '08:00', tz: 'UTC' } }),
};

function ruleBackend(mock, rule) {
  const db = window.__rules = { rule, claims: [], finished: [] };
  mock.handle('folder_rules_list', () => [db.rule]);
  mock.handle('folder_rule_get', () => db.rule);
  mock.answer('list_projects', [{ id: 'p1', name: 'Sales', created_at: 0, parent_id: null }]);
  mock.handle('folder_rule_claim', async ({ periodKey, trigger }) => {
    db.claims.push(periodKey);
    if (window.__gate) await window.__gate;
    if (trigger === 'schedule') db.rule = { ...db.rule, last_period: periodKey };
    return { run: { id: `run${db.claims.length}`, rule_id: 'r1', period_key: periodKey, trigger }, busy: false };
  });
  mock.handle('folder_rule_finish', (a) => { db.finished.push(a.status); return null; });
  mock.answer('folder_rule_meetings', []);
  mock.answer('folder_rule_items_unfinished', []);
  mock.answer('list_reports', []);
}

test('a due weekly rule runs once on the 20 s tick, not on the next one', async () => {
  // Monday 9 March 2026 09:00 UTC: the 08:00 occurrence is past and never ran.
  const { page, errors } = await open({ clock: new Date(Date.UTC(2026, 2, 9, 9)), setup: ruleBackend, arg: RULE });
  await page.evaluate(() => { window.__knowledge.startJobs(); });
  await page.clock.runFor(19_000);
  assert.deepEqual(await page.evaluate(() => window.__rules.claims), []);
  await page.clock.runFor(2_000);
  await page.waitForFunction(() => window.__rules.finished.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__rules.claims), ['weekly:2026-03-09']);
  await page.clock.runFor(300_000);
  await page.waitForTimeout(100);
  assert.deepEqual(await page.evaluate(() => window.__rules), {
    rule: { ...RULE, last_period: 'weekly:2026-03-09' }, claims: ['weekly:2026-03-09'], finished: ['empty'],
  });
  assert.deepEqual(errors, []);
});

test('Run now stays disabled while the rule runs; its result is told', async () => {
  const { page, errors } = await open({ setup: (mock, arg) => {
    ruleBackend(mock, arg);
    window.__gate = new Promise((r) => { window.__release = r; });
    mock.answer('folder_rule_runs', []);
  }, arg: RULE });
  await page.evaluate(() => window.__knowledge.mountFolderPanel('p1', 'Sales'));
  const run = page.getByRole('button', { name: 'Run now' });
  await run.click();
  await page.waitForFunction(() => window.__rules.claims.length === 1);
  assert.equal(await run.isDisabled(), true);
  // A second run through the runner itself is refused as busy.
  assert.deepEqual(await page.evaluate(() => window.__knowledge.runRule('r1')), { ran: false, busy: true });
  await page.evaluate(() => window.__release());
  await page.getByText('Weekly digest · Sales: No meetings in scope — nothing to do.').waitFor();
  assert.equal(await run.isDisabled(), false);
  assert.deepEqual(errors, []);
});

test('after "Save rule" focus stays in the folder\'s dialog, so Escape closes it', async () => {
  const { page, errors } = await open({ setup: (mock, arg) => {
    ruleBackend(mock, arg);
    const saved = [];
    mock.handle('folder_rules_list', () => saved);
    mock.handle('folder_rule_save', ({ rule }) => { saved.push({ ...rule, id: 'r9' }); return null; });
  }, arg: RULE });
  await page.evaluate(() => window.__knowledge.mountFolderPanel('p1', 'Sales'));
  const dialog = page.getByRole('dialog', { name: 'Automations for this folder' });
  await dialog.getByRole('button', { name: /Daily task sweep/ }).click();
  await dialog.getByRole('button', { name: 'Save rule' }).click();
  await dialog.getByText('Daily task sweep · Sales').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Save rule' }).count(), 0);
  assert.equal(await dialog.evaluate((el) => el.contains(document.activeElement)), true, 'focus in the dialog');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__knowledge.log.includes('close'));
  assert.deepEqual(errors, []);
});

test('editors refuse in order and keep what was typed', async () => {
  const { page, errors } = await open({ setup: (mock, arg) => {
    ruleBackend(mock, arg);
    mock.handle('folder_rules_list', () => []);
    mock.answer('list_reports', []);
    mock.answer('list_tags', [{ id: 't1', name: 'Sales', color: '#10b981' }]);
  }, arg: RULE });
  // Folder rule editor.
  await page.evaluate(() => window.__knowledge.mountFolderPanel('p1', 'Sales'));
  await page.getByRole('button', { name: /Daily task sweep/ }).click();
  const name = page.getByRole('textbox', { name: 'Name' });
  assert.equal(await name.inputValue(), 'Daily task sweep · Sales');
  await name.fill('   ');
  await page.getByRole('button', { name: 'Save rule' }).click();
  await page.getByRole('alert').getByText('Give the rule a name.').waitFor();
  await name.fill('Sweep');
  await page.getByRole('checkbox', { name: 'Suggest tasks' }).uncheck();
  await page.getByRole('button', { name: 'Save rule' }).click();
  await page.getByRole('alert').getByText('Pick at least one thing for the rule to do.').waitFor();
  assert.equal(await name.inputValue(), 'Sweep');
  assert.deepEqual(await calls(page, 'folder_rule_save'), []);

  // Automation editor.
  await page.evaluate(() => window.__knowledge.mountAutomations());
  await page.getByRole('button', { name: 'New automation' }).click();
  const save = page.getByRole('button', { name: 'Create automation' });
  await save.click();
  await page.getByRole('alert').getByText('Pick a tag for this automation.').waitFor();
  await page.getByRole('combobox', { name: 'Tag' }).selectOption({ label: '+ Create a new tag…' });
  await save.click();
  await page.getByRole('alert').getByText('Name the tag this automation creates.').waitFor();
  await page.getByRole('textbox', { name: 'Tag name' }).fill('Planning');
  // A disabled-looking AI description that is blank counts as no condition.
  await save.click();
  await page.getByRole('alert').getByText('Add at least one condition under “When” (or an AI description).').waitFor();
  assert.equal(await page.getByRole('textbox', { name: 'Tag name' }).inputValue(), 'Planning');
  assert.deepEqual(await calls(page, 'save_tag'), []);

  // Report editor.
  await page.evaluate(() => window.__knowledge.mountReports([{ id: 'p1', name: 'Sales', created_at: 0 }]));
  await page.getByRole('button', { name: 'Start from scratch' }).click();
  const refusals = [
    [async () => {}, 'Give the report a name.'],
    [() => page.getByRole('textbox', { name: 'Name' }).fill('Rollup'), 'Add a prompt — what should this report produce?'],
    [async () => { await page.getByRole('textbox', { name: 'Prompt' }).fill('Sum up'); await page.getByRole('combobox', { name: 'Scope' }).selectOption('folder'); }, 'Pick a folder for this report.'],
    [() => page.getByRole('combobox', { name: 'Scope' }).selectOption('tag'), 'Pick a tag for this report.'],
  ];
  for (const [act, text] of refusals) {
    await act();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('alert').getByText(text).waitFor();
  }
  assert.equal(await page.getByRole('textbox', { name: 'Prompt' }).inputValue(), 'Sum up');
  assert.deepEqual(await calls(page, 'save_report'), []);
  assert.deepEqual(errors, []);
});

test('run on past meetings: the scope counts at once, Cancel stops before the next batch', async () => {
  const { page, errors } = await open({ setup: () => {
    const meetings = Array.from({ length: 7 }, (_v, i) => ({
      id: i === 6 ? 'conn-teams-6' : `m${i}`, title: `Standup ${i}`, project_id: i < 2 ? 'p1' : null, created_at: Date.UTC(2026, 0, 10 + i), has_summary: false, snippet: '', is_favorite: false,
    }));
    window.__gets = [];
    window.__gate = new Promise((r) => { window.__release = r; });
    mock.answer('list_meetings', meetings);
    mock.answer('list_tags', [{ id: 't1', name: 'Standups', color: 'url(javascript:x)' }]);
    mock.answer('list_automations', [{ tag_id: 't1', enabled: true, match_json: '{"title_keywords":["standup"]}', ai_classify_json: '{"enabled":false}', actions_json: '{}' }]);
    mock.handle('get_meeting', async ({ id }) => {
      window.__gets.push(id);
      await window.__gate;
      return { id, title: 'Standup', created_at: 0, segments: [], attendees: null, summary: '', notes: '', project_id: null };
    });
    mock.answer('has_automation_run', false);
    mock.answer('record_automation_run', null);
    mock.answer('add_meeting_tag', null);
    mock.answer('list_automation_runs', []);
  } });
  await page.evaluate(() => window.__knowledge.mountAutomations([{ id: 'p1', name: 'Sales', created_at: 0 }]));
  // A colour that is not "#" and six hex digits never reaches the style.
  const chip = page.getByText('Standups').first();
  assert.match(await chip.getAttribute('style'), /color: rgb\(124, 108, 245\)/);
  await page.getByRole('button', { name: 'Run this automation on past meetings' }).click();
  const count = page.locator('[data-scope-count]');
  await count.getByText('7 meetings match this scope.').waitFor();
  await page.getByRole('combobox', { name: 'Folder' }).selectOption({ label: 'Unfiled' });
  await count.getByText('5 meetings match this scope.').waitFor();
  await page.getByRole('group', { name: 'Source' }).getByRole('button', { name: 'Teams' }).click();
  await count.getByText('1 meeting match this scope.').waitFor();
  await page.getByRole('group', { name: 'Source' }).getByRole('button', { name: 'Teams' }).click();
  await page.getByRole('combobox', { name: 'Folder' }).selectOption({ label: 'Any folder' });
  await page.getByRole('button', { name: 'Start' }).click();
  await page.waitForFunction(() => window.__gets.length === 3);
  await page.getByRole('button', { name: 'Cancel run' }).click();
  await page.evaluate(() => window.__release());
  await page.getByText('Stopped.').waitFor();
  await page.getByText('3 / 7 evaluated · 3 matched').waitFor();
  assert.equal(await page.evaluate(() => window.__gets.length), 3);
  assert.deepEqual(errors, []);
});

test('review keys: next, accept, skip, file by number; ignored while typing', async () => {
  const { page, errors } = await open({ setup: () => {
    const row = (id, over) => ({ meeting_id: id, title: `Meeting ${id}`, created_at: 0, project_id: null, status: 'review', folder_id: null,
      suggested_new_folder: null, confidence: 0.6, title_mismatch: false, reason: 'pricing talk', run_id: null, updated_at: 0, summary_head: '', ...over });
    window.__queue = [row('a', { folder_id: 'f1' }), row('b', { folder_id: 'f2' }), row('c', {}), row('d', {})];
    localStorage.setItem('sonvel.autosort.config', JSON.stringify({ folders: [{ id: 'f1', hint: '' }, { id: 'f2', hint: '' }], approvedAt: 1 }));
    mock.handle('autosort_review_queue', () => window.__queue);
    mock.answer('autosort_stats', { unsorted: 0, review: 4, auto: 0, manual: 0, last_run_id: null, last_run_count: 0 });
    mock.handle('get_meeting', ({ id }) => ({ id, title: id, created_at: 0, segments: [{ t0_ms: 0, t1_ms: 1, speaker: 'Ana', text: `said ${id}` }], attendees: null, summary: '', notes: '', project_id: null }));
    mock.handle('move_meeting_to_project', ({ meetingId }) => { window.__queue = window.__queue.filter((q) => q.meeting_id !== meetingId); return null; });
    mock.handle('autosort_skip', ({ meetingId }) => { window.__queue = window.__queue.filter((q) => q.meeting_id !== meetingId); return null; });
  } });
  await page.evaluate(() => window.__knowledge.mountToSort([{ id: 'f1', name: 'Acme', created_at: 0 }, { id: 'f2', name: 'Globex', created_at: 0 }]));
  await page.getByText('Waiting for you (4)').waitFor();
  await page.getByText('said a').waitFor();
  await page.keyboard.press('j');
  await page.locator('[data-review="b"]').waitFor();
  await page.keyboard.press('a');
  await page.getByText('Waiting for you (3)').waitFor();
  assert.deepEqual(await calls(page, 'move_meeting_to_project'), [{ meetingId: 'b', projectId: 'f2' }]);
  await page.locator('[data-review="c"]').waitFor();
  await page.keyboard.press('k');
  await page.locator('[data-review="a"]').waitFor();
  await page.keyboard.press('s');
  await page.getByText('Waiting for you (2)').waitFor();
  assert.deepEqual(await calls(page, 'autosort_skip'), [{ meetingId: 'a' }]);
  await page.getByRole('combobox', { name: 'Pick another folder…' }).focus();
  await page.keyboard.press('s');
  await page.waitForTimeout(100);
  assert.equal((await calls(page, 'autosort_skip')).length, 1);
  await page.locator('body').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('1');
  await page.getByText('Waiting for you (1)').waitFor();
  assert.deepEqual((await calls(page, 'move_meeting_to_project'))[1], { meetingId: 'c', projectId: 'f1' });
  await page.keyboard.press('Control+s');
  await page.keyboard.press('o');
  assert.deepEqual(await page.evaluate(() => window.__knowledge.log.filter((l) => l.openMeeting)), [{ openMeeting: ['d'] }]);
  assert.deepEqual(errors.filter((e) => !e.includes('ctrl')), []);
});

test('a dragged card moves to its column, and goes back when the command fails', async () => {
  const { page, errors } = await open({ setup: () => {
    const t = (id, title, status) => ({ id, meeting_id: 'm1', title, assignee_name: null, assignee_uid: null, due: null, status, created_at: 0, updated_at: 0, meeting_title: 'Kickoff', project_id: null });
    window.__fail = false;
    mock.answer('list_action_items', [t('a', 'Send the deck', 'approved'), t('b', 'Book the venue', 'approved'), t('s', 'Maybe', 'suggested'), t('x', 'Old column', 'gone')]);
    mock.answer('get_task_stages', null);
    mock.answer('list_meetings', [{ id: 'm1', title: 'Kickoff', project_id: null, created_at: 0, has_summary: false, snippet: '', is_favorite: false }]);
    mock.handle('update_action_item', async (a) => { if (window.__fail) { await window.__fail; throw 'database is locked'; } return a; });
  } });
  await page.evaluate(() => window.__knowledge.mountTasks());
  const col = (name) => page.getByRole('region', { name });
  await col('To do').locator('[data-task="a"]').waitFor();
  // A task whose stage is gone sits in the first column; suggestions never show.
  assert.equal(await col('To do').locator('[data-task]').count(), 3);
  assert.equal(await page.getByText('Maybe').count(), 0);
  await page.locator('[data-task="a"]').dragTo(col('In progress'));
  await col('In progress').locator('[data-task="a"]').waitFor();
  const moved = await calls(page, 'update_action_item');
  assert.deepEqual(moved, [{ id: 'a', title: 'Send the deck', assigneeName: null, assigneeUid: null, due: null, status: 'in_progress' }]);
  await page.evaluate(() => { window.__fail = new Promise((r) => { window.__release = r; }); });
  await page.locator('[data-task="b"]').dragTo(col('Done'));
  await col('Done').locator('[data-task="b"]').waitFor();
  await page.evaluate(() => window.__release());
  await page.getByRole('alert').getByText('database is locked').waitFor();
  await col('To do').locator('[data-task="b"]').waitFor();
  assert.equal(await col('Done').getByText('Drop cards here').count(), 1);
  assert.deepEqual(errors, []);
});
