// "Run automations" on the meeting page in chromium over the mock host: the
// line each outcome shows, one run at a time, the tag chips and pending sends
// read again afterwards, none for viewers, and the real engine tagging the
// meeting through the page.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installBackend, meetingRecord, openHarness, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; });

/**
 * The page with a stand-in run: it waits on window.__gate, then throws
 * `outcome.error` or adds `outcome.tag` to the meeting's tags and returns
 * `outcome.counts`. Signed in, so the pending sends strip reads its list.
 */
async function open({ role = 'owner', real = false } = {}) {
  ctx = await openHarness(h);
  const { page } = ctx;
  await installBackend(page, { meeting: meetingRecord() });
  await page.evaluate(({ role, real }) => {
    const m = window.__meetings;
    window.__mine = [];
    window.__runs = [];
    window.__pendingReads = 0;
    window.__gate = Promise.resolve();
    m.setRole(role, 'u1', 'Ana');
    m.setOutside({ hosted: { pendingRuns: async () => { window.__pendingReads++; return []; } } });
    m.mock.answer('list_tags', [{ id: 't1', name: 'Clients', color: '#10b981', created_at: 0 }]);
    m.mock.handle('get_meeting_tags', () => [...window.__mine]);
    const fake = async (id) => {
      window.__runs.push(id);
      await window.__gate;
      const o = window.__outcome;
      if (o.error) throw new Error(o.error);
      if (o.tag) window.__mine.push(o.tag);
      return o.counts;
    };
    m.mountMeeting({ meetingId: 'm1', onRunAutomations: real ? m.runMeetingAutomations : fake });
  }, { role, real });
  await page.getByRole('textbox', { name: 'Meeting title' }).waitFor();
  return page;
}

const counts = (matched, executed, queued, failed) => ({ matched, executed, queued, failed, deferred: 0 });
const runButton = (page) => page.getByRole('button', { name: 'Run automations' });

test('each outcome of a run shows its line, and the shell hears of it', async () => {
  const cases = [
    [{ counts: counts(0, 0, 0, 0) }, 'No automations matched this meeting.'],
    [{ counts: counts(1, 1, 0, 0) }, '1 automation matched · 1 action run'],
    [{ counts: counts(2, 0, 1, 1) }, '2 automations matched · 1 queued for approval · 1 failed'],
    [{ counts: counts(2, 3, 0, 0) }, '2 automations matched · 3 actions run'],
    [{ error: 'list_automations: database is locked' }, "Couldn't run automations."],
  ];
  const page = await open();
  assert.equal(await runButton(page).getAttribute('title'), 'Run all enabled automations on this meeting');
  for (const [i, [outcome, want]] of cases.entries()) {
    await page.evaluate((o) => { window.__outcome = o; window.__meetings.log.length = 0; }, outcome);
    await runButton(page).click();
    await page.getByRole('status').filter({ hasText: want }).waitFor();
    assert.equal(await page.getByRole('status').filter({ hasText: 'automation' }).textContent(), want);
    assert.deepEqual(await page.evaluate(() => window.__runs.length), i + 1);
    assert.ok((await page.evaluate(() => window.__meetings.log)).includes('changed'), want);
  }
  assert.deepEqual(ctx.errors, []);
});

test('presses while a run goes on are ignored; afterwards the tags and the pending sends are read again', async () => {
  const page = await open();
  await page.evaluate(() => {
    window.__outcome = { counts: { matched: 1, executed: 1, queued: 0, failed: 0, deferred: 0 }, tag: 't1' };
    window.__gate = new Promise((r) => { window.__release = r; });
  });
  await page.waitForFunction(() => window.__pendingReads === 1);
  const tagReads = () => page.evaluate(() => window.__meetings.mock.callsOf('get_meeting_tags').length);
  const before = await tagReads();
  await runButton(page).click();
  await runButton(page).click();
  await runButton(page).click();
  assert.equal(await page.getByText('Clients', { exact: true }).count(), 0);
  await page.evaluate(() => window.__release());
  await page.getByRole('status').filter({ hasText: '1 automation matched · 1 action run' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__runs), ['m1']);
  // The rule's tag shows without reopening the meeting.
  await page.getByText('Clients', { exact: true }).waitFor();
  assert.ok(await tagReads() > before);
  await page.waitForFunction(() => window.__pendingReads === 2);
  // Once it is over the button runs again.
  await runButton(page).click();
  await page.waitForFunction(() => window.__runs.length === 2);
});

test('who sees the button: not viewers, not a page without the run', async () => {
  const page = await open({ role: 'viewer' });
  await page.getByText('View only · shared as viewer').waitFor();
  assert.equal(await runButton(page).count(), 0);
  await page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
  await page.getByRole('textbox', { name: 'Meeting title' }).waitFor();
  assert.equal(await runButton(page).count(), 0);
});

test('the real engine: a title rule tags the meeting once, a second run adds nothing', async () => {
  const page = await open({ real: true });
  await page.evaluate(() => {
    const { mock } = window.__meetings;
    const runs = window.__ledger = [];
    mock.answer('list_automations', [
      { tag_id: 't1', enabled: true, match_json: '{"title_keywords":["launch"]}', ai_classify_json: '{"enabled":false}', actions_json: '{}' },
      { tag_id: 't2', enabled: false, match_json: '{"title_keywords":["launch"]}', ai_classify_json: '{"enabled":false}', actions_json: '{}' },
    ]);
    mock.handle('has_automation_run', ({ meetingId, tagId, action }) => runs.some((r) => r.meeting_id === meetingId && r.tag_id === tagId && r.action === action));
    mock.handle('record_automation_run', ({ run }) => { runs.push(run); return null; });
    mock.handle('add_meeting_tag', ({ tagId }) => { window.__mine.push(tagId); return null; });
  });
  await runButton(page).click();
  await page.getByRole('status').filter({ hasText: '1 automation matched' }).waitFor();
  await page.getByText('Clients', { exact: true }).waitFor();
  await runButton(page).click();
  // The second run matches again (already done) and records its event too.
  await page.waitForFunction(() => window.__meetings.tracked.filter(([e]) => e === 'automation_run').length === 2);
  assert.deepEqual(await page.evaluate(() => window.__ledger.map((r) => [r.tag_id, r.action, r.status])), [['t1', 'tag', 'done']]);
  assert.deepEqual(await page.evaluate(() => window.__mine), ['t1']);
  const events = await page.evaluate(() => window.__meetings.tracked.filter(([e]) => e === 'automation_run').map(([, p]) => p.trigger));
  assert.deepEqual(events, ['live', 'live']);
  assert.deepEqual(ctx.errors, []);
});
