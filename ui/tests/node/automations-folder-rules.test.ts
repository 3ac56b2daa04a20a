import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MockHost } from '../../src/host/mock.ts';
import { setHost } from '../../src/host/index.ts';
import {
  FOLDER_DIGEST_PROMPT, dueTest, latestOccurrence, nextOccurrence, readRuleConfig, shiftPeriods, wallToInstant,
} from '../../src/features/automations/folder-rules/schedule.ts';
import { FolderRuleRunner, SIGN_IN_TO_SEND, UNRECORDED_KEY, type FolderRuleDeps } from '../../src/features/automations/folder-rules/run.ts';
import { MemoryStore } from './memory-store.ts';

const cfg = (schedule: Record<string, unknown>, rest: Record<string, unknown> = {}) => JSON.stringify({ schedule, ...rest });

test('configs read complete: bad fields take their defaults', () => {
  const d = readRuleConfig('not json');
  assert.equal(d.schedule.cadence, 'weekly');
  assert.equal(d.schedule.time, '08:00');
  assert.equal(d.schedule.day_of_week, 1);
  assert.equal(d.schedule.day_of_month, 1);
  assert.equal(d.schedule.tz, 'Europe/Berlin');
  assert.deepEqual({ ...d, schedule: null }, {
    schedule: null, window: 'since_last_run', include_subfolders: false,
    digest: { enabled: true, prompt: FOLDER_DIGEST_PROMPT, model: '' }, extract_tasks: false, automation_tag_ids: [], sends: [],
  });
  const cases: [Record<string, unknown>, string, unknown][] = [
    [{ schedule: { time: '25:00' } }, 'schedule.time', '08:00'],
    [{ schedule: { time: '7:05' } }, 'schedule.time', '07:05'],
    [{ schedule: { time: '12:60' } }, 'schedule.time', '08:00'],
    [{ schedule: { time: '123:00' } }, 'schedule.time', '08:00'],
    [{ schedule: { cadence: 'hourly' } }, 'schedule.cadence', 'weekly'],
    [{ schedule: { day_of_week: 9.7 } }, 'schedule.day_of_week', 6],
    [{ schedule: { day_of_week: '3' } }, 'schedule.day_of_week', 1],
    [{ schedule: { day_of_month: 0 } }, 'schedule.day_of_month', 1],
    [{ schedule: { day_of_month: 40 } }, 'schedule.day_of_month', 31],
    [{ schedule: { tz: 'Mars/Olympus' } }, 'schedule.tz', 'Europe/Berlin'],
    [{ schedule: { tz: 'Asia/Tokyo' } }, 'schedule.tz', 'Asia/Tokyo'],
    [{ window: 'ALL' }, 'window', 'since_last_run'],
    [{ include_subfolders: 'true' }, 'include_subfolders', false],
    [{ digest: { enabled: 'no', prompt: 3, model: null } }, 'digest', { enabled: true, prompt: FOLDER_DIGEST_PROMPT, model: '' }],
    [{ automation_tag_ids: ['t1', '', 4, 't2'] }, 'automation_tag_ids', ['t1', 't2']],
    [{ sends: [{ destination: 'dovmer_pack', includeTranscript: 'yes' }, { destination: 'dovmer', includeTranscript: true }, { destination: 'mail' }] },
      'sends', [{ destination: 'dovmer_pack', includeTranscript: false }, { destination: 'dovmer' }]],
  ];
  for (const [raw, path, want] of cases) {
    const got = path.split('.').reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], readRuleConfig(JSON.stringify(raw)));
    assert.deepEqual(got, want, JSON.stringify(raw));
  }
});

test('schedule arithmetic in the rule zone', () => {
  const ny = { cadence: 'monthly' as const, time: '08:00', day_of_week: 1, day_of_month: 31, tz: 'America/New_York' };
  // Day 31 in April runs on the 30th at 08:00 New York time (12:00 UTC in summer time).
  assert.equal(nextOccurrence(ny, Date.UTC(2026, 3, 15)), Date.UTC(2026, 3, 30, 12));
  assert.equal(latestOccurrence(ny, Date.UTC(2026, 3, 30, 12, 1)), Date.UTC(2026, 3, 30, 12));
  assert.equal(latestOccurrence(ny, Date.UTC(2026, 3, 30, 11, 59)), Date.UTC(2026, 2, 31, 12));
  // 02:30 does not exist in Berlin on 29 March 2026: it resolves to the later instant, 03:30 summer time.
  assert.equal(wallToInstant(2026, 3, 29, 2, 30, 'Europe/Berlin'), Date.UTC(2026, 2, 29, 1, 30));
  // An ambiguous or plain time resolves to the stated one.
  assert.equal(wallToInstant(2026, 7, 1, 9, 0, 'Europe/Berlin'), Date.UTC(2026, 6, 1, 7));
  // Shifting keeps the wall time across the change and clamps the day.
  const daily = { ...ny, cadence: 'daily' as const, tz: 'Europe/Berlin' };
  assert.equal(shiftPeriods(daily, Date.UTC(2026, 2, 28, 7), 1), Date.UTC(2026, 2, 29, 6));
  assert.equal(shiftPeriods(ny, Date.UTC(2026, 2, 31, 12), 1), Date.UTC(2026, 3, 30, 12));
});

test('due test: saving time, periods already run, disabled rules', () => {
  const weekly = cfg({ cadence: 'weekly', day_of_week: 1, time: '08:00', tz: 'Europe/Berlin' });
  const tuesday = Date.UTC(2026, 2, 3, 10); // Tue 3 March 2026
  const rule: { enabled: boolean; config: string; updated_at: number; last_period: string | null } = { enabled: true, config: weekly, updated_at: tuesday, last_period: null };
  const cases: [string, number, Partial<typeof rule>, boolean, string][] = [
    ['saved Tuesday: Wednesday is not due', Date.UTC(2026, 2, 4, 10), {}, false, 'weekly:2026-03-02'],
    ['saved Tuesday: next Monday 07:59 Berlin is not due', Date.UTC(2026, 2, 9, 6, 59), {}, false, 'weekly:2026-03-02'],
    ['saved Tuesday: next Monday 08:00 Berlin is due', Date.UTC(2026, 2, 9, 7), {}, true, 'weekly:2026-03-09'],
    ['the period already ran', Date.UTC(2026, 2, 9, 9), { last_period: 'weekly:2026-03-09' }, false, 'weekly:2026-03-09'],
    ['paused rule', Date.UTC(2026, 2, 9, 9), { enabled: false }, false, 'weekly:2026-03-09'],
    ['saved before the occurrence long ago', Date.UTC(2026, 2, 9, 9), { updated_at: 0 }, true, 'weekly:2026-03-09'],
  ];
  for (const [what, now, over, due, key] of cases) {
    const r = dueTest({ ...rule, ...over }, now);
    assert.equal(r.due, due, what);
    assert.equal(r.periodKey, key, what);
  }
});

// --- runs over an in-memory backend ----------------------------------------------------

interface Item { rule: string; meeting: string; action: string; status: string; attempts: number }

function backend(opts: { meetings: { id: string; filed_at: number; created_at?: number }[]; items?: Item[]; rule?: Record<string, unknown> }) {
  const mock = new MockHost();
  setHost(mock);
  const db = {
    rule: { id: 'r1', project_id: 'p1', name: 'Weekly digest · Sales', enabled: true, last_run_at: null, last_period: null,
      created_at: 0, updated_at: 0, config: cfg({ cadence: 'weekly' }), ...opts.rule } as Record<string, unknown>,
    items: opts.items ?? [],
    runs: [] as Record<string, unknown>[],
    outputs: [] as Record<string, unknown>[],
    failRecord: 0,
  };
  mock.handle('folder_rules_list', () => [db.rule]);
  mock.handle('folder_rule_get', () => db.rule);
  mock.answer('list_projects', [{ id: 'p1', name: 'Sales', created_at: 0, parent_id: null }]);
  mock.handle('folder_rule_claim', ({ periodKey, trigger }) => {
    const run = { id: `run${db.runs.length + 1}`, rule_id: 'r1', period_key: periodKey, trigger, status: 'running' };
    db.runs.push(run);
    return { run, busy: false };
  });
  mock.handle('folder_rule_finish', (a) => { Object.assign(db.runs.find((r) => r.id === a.runId)!, a); return null; });
  mock.handle('folder_rule_meetings', () => opts.meetings.map((m) => ({
    id: m.id, title: `Meeting ${m.id}`, project_id: 'p1', created_at: m.created_at ?? m.filed_at, filed_at: m.filed_at, summary: `Summary ${m.id}`,
  })).sort((a, b) => b.created_at - a.created_at));
  mock.handle('folder_rule_items_unfinished', () => db.items.filter((i) => i.status !== 'done' && i.attempts < 3).map((i) => i.meeting));
  mock.handle('folder_rule_items_done', ({ action }) => db.items.filter((i) => i.action === action && (i.status === 'done' || i.attempts >= 3)).map((i) => i.meeting));
  mock.handle('folder_rule_record_item', ({ ruleId, meetingId, action, status }) => {
    if (db.failRecord > 0 && status === 'done') { db.failRecord--; throw 'database is locked'; }
    let it = db.items.find((i) => i.meeting === meetingId && i.action === action);
    if (!it) db.items.push(it = { rule: String(ruleId), meeting: String(meetingId), action: String(action), status: '', attempts: 0 });
    it.status = String(status);
    if (status === 'failed') it.attempts++;
    return it.attempts >= 3 ? 'gave_up' : status;
  });
  mock.handle('insert_report_output', ({ output }) => { const o = { ...(output as object), id: `out${db.outputs.length + 1}` }; db.outputs.push(o); return o; });
  return { mock, db };
}

function deps(over: Partial<FolderRuleDeps> = {}) {
  const generated: string[] = [];
  const sent: string[] = [];
  const d: FolderRuleDeps = {
    now: () => Date.UTC(2026, 2, 9, 9),
    generate: async (input) => { generated.push(input); return '## Overview\nAll fine.'; },
    track: () => {},
    defaultModel: () => 'openai/gpt-4o-mini',
    store: new MemoryStore(),
    isConsentError: (e) => (e as Error)?.name === 'AiConsentError',
    notifyReport: async () => {},
    extract: async () => [],
    runAutomation: async () => ({ total: 1, evaluated: 1, matched: 0, executed: 0, queued: 0, failed: 0, errors: 0, deferred: 0 }),
    ...over,
  };
  return { d, generated, sent };
}

test('a run with no new meetings but one failed item processes that meeting only and writes no digest', async () => {
  const { mock, db } = backend({
    meetings: [{ id: 'old1', filed_at: 1000 }, { id: 'old2', filed_at: 2000 }],
    items: [{ rule: 'r1', meeting: 'old2', action: 'tasks', status: 'failed', attempts: 1 }],
    rule: { last_run_at: 5000, config: cfg({ cadence: 'weekly' }, { extract_tasks: true }) },
  });
  mock.answer('list_action_items', []);
  mock.handle('get_meeting', ({ id }) => ({ id, title: String(id), project_id: 'p1', segments: [] }));
  const { d, generated } = deps();
  const out = await new FolderRuleRunner(d).runRule('r1', 'manual');
  assert.equal(out.ran, true);
  assert.deepEqual(mock.callsOf('get_meeting'), [{ id: 'old2' }]);
  assert.deepEqual(out.detail?.tasks, { extracted: 0, skipped: 1, failed: 0 });
  assert.equal(out.meetingCount, 1);
  assert.equal(out.detail?.carried, 1);
  assert.equal(out.detail?.digest, undefined);
  assert.deepEqual(generated, []);
  assert.equal(db.outputs.length, 0);
  assert.equal(db.runs[0].status, 'done');
  assert.equal(db.runs[0].meetingCount, 1);
});

test('41 new meetings: the digest covers the newest 40 and says so', async () => {
  const meetings = Array.from({ length: 41 }, (_v, i) => ({ id: `m${i}`, filed_at: 10_000 + i }));
  const { db } = backend({ meetings, rule: { last_run_at: 5000 } });
  const { d, generated } = deps();
  const out = await new FolderRuleRunner(d).runRule('r1', 'manual');
  assert.equal(out.status, 'done');
  assert.equal(out.meetingCount, 41);
  assert.equal(db.outputs.length, 1);
  const o = db.outputs[0] as { scope_label: string; meeting_count: number; report_id: string; title: string };
  assert.equal(o.scope_label, 'folder “Sales” · new since last run · 40 of 41 meetings (most recent 40)');
  assert.equal(o.meeting_count, 40);
  assert.equal(o.report_id, 'r1');
  assert.match(o.title, /^Weekly digest · Sales — Mar 9, 2026$/);
  assert.ok(generated[0].startsWith('### Meeting m40\n'));
  assert.ok(!generated[0].includes('### Meeting m0\n'));
});

test('signed out, a send leaves every meeting pending and counts as a failure', async () => {
  const { db } = backend({ meetings: [{ id: 'a', filed_at: 9000 }], rule: { last_run_at: 5000, config: cfg({}, { digest: { enabled: false }, sends: [{ destination: 'dovmer' }] }) } });
  const { d } = deps();
  const out = await new FolderRuleRunner(d).runRule('r1', 'manual');
  assert.equal(out.status, 'failed');
  assert.deepEqual(out.detail?.sends, [{ destination: 'dovmer', sent: 0, failed: 0, pending: 1, error: SIGN_IN_TO_SEND }]);
  assert.deepEqual(db.items.map((i) => [i.meeting, i.action, i.status]), [['a', 'send:dovmer', 'pending']]);
});

test('a good send whose "done" cannot be written is not sent again by the next run', async () => {
  const { db } = backend({
    meetings: [{ id: 'a', filed_at: 9000 }],
    items: [{ rule: 'r1', meeting: 'b', action: 'tasks', status: 'failed', attempts: 1 }],
    rule: { last_run_at: 5000, config: cfg({}, { digest: { enabled: false }, sends: [{ destination: 'dovmer' }] }) },
  });
  const sent: string[] = [];
  const { d } = deps({ userId: () => 'u1', send: async (dest, id) => { sent.push(`${dest} ${id}`); return { ok: true }; } });
  const runner = new FolderRuleRunner(d);
  db.failRecord = 2;
  const first = await runner.runRule('r1', 'manual');
  assert.equal(first.status, 'done');
  assert.deepEqual(sent, ['dovmer a']);
  assert.ok(d.store.getItem(UNRECORDED_KEY));
  // The next run sees the same meeting again (the window is "all" now): it records the kept send first.
  db.rule.config = cfg({}, { window: 'all', digest: { enabled: false }, sends: [{ destination: 'dovmer' }] });
  const second = await runner.runRule('r1', 'manual');
  assert.deepEqual(sent, ['dovmer a']);
  assert.equal(second.detail?.sends?.[0].sent, 0);
  assert.deepEqual(db.items.find((i) => i.meeting === 'a'), { rule: 'r1', meeting: 'a', action: 'send:dovmer', status: 'done', attempts: 0 });
  assert.equal(d.store.getItem(UNRECORDED_KEY), null);
});

test('one retry is enough when the first "done" write fails', async () => {
  const { db } = backend({ meetings: [{ id: 'a', filed_at: 9000 }], rule: { last_run_at: 5000, config: cfg({}, { digest: { enabled: false }, sends: [{ destination: 'dovmer' }] }) } });
  const { d } = deps({ userId: () => 'u1', send: async () => 'ok' });
  db.failRecord = 1;
  await new FolderRuleRunner(d).runRule('r1', 'manual');
  assert.equal(d.store.getItem(UNRECORDED_KEY), null);
  assert.equal(db.items[0].status, 'done');
});

test('task suggestions: consent waits, failures give up on the third try, errors of one meeting never stop the run', async () => {
  const consent = Object.assign(new Error('Cloud AI needs your permission first.'), { name: 'AiConsentError' });
  const { mock, db } = backend({
    meetings: [{ id: 'a', filed_at: 9000 }, { id: 'b', filed_at: 9001 }, { id: 'c', filed_at: 9002 }],
    items: [{ rule: 'r1', meeting: 'c', action: 'tasks', status: 'failed', attempts: 2 }],
    rule: { last_run_at: 5000, config: cfg({}, { digest: { enabled: false }, extract_tasks: true }) },
  });
  mock.answer('list_action_items', []);
  mock.handle('get_meeting', ({ id }) => ({ id, title: String(id), project_id: 'p1', segments: [{ t0_ms: 0, t1_ms: 1, speaker: 'A', text: 'x' }] }));
  mock.answer('set_meeting_action_items', []);
  const { d } = deps({
    extract: async (m) => {
      if (m.id === 'a') throw consent;
      if (m.id === 'c') throw new Error('model timed out');
      return [{ title: 'Send deck', assignee_name: null, assignee_uid: null, due: null }];
    },
  });
  const out = await new FolderRuleRunner(d).runRule('r1', 'manual');
  assert.deepEqual(out.detail?.tasks, { extracted: 1, skipped: 0, failed: 1, pending: 1, error: 'model timed out', gave_up: 1 });
  assert.equal(out.status, 'done');
  assert.deepEqual(db.items.map((i) => [i.meeting, i.status]).sort(), [['a', 'pending'], ['b', 'done'], ['c', 'failed']]);
});

test('the scheduler runs a due rule once per period and skips while auto-sort runs', async () => {
  const { db } = backend({ meetings: [], rule: { config: cfg({ cadence: 'daily', time: '08:00', tz: 'UTC' }) } });
  let now = Date.UTC(2026, 2, 9, 8, 30);
  let sorting = true;
  const { d } = deps({ now: () => now, autosortActive: () => sorting });
  const runner = new FolderRuleRunner(d);
  assert.equal(await runner.tick(), 0);
  sorting = false;
  assert.equal(await runner.tick(), 1);
  assert.equal(db.runs[0].period_key, 'daily:2026-03-09');
  assert.equal(db.runs[0].status, 'empty');
  db.rule.last_period = 'daily:2026-03-09';
  now += 300_000;
  assert.equal(await runner.tick(), 0);
  // Manual keys are fresh every time.
  await runner.runRule('r1', 'manual');
  now += 1;
  await runner.runRule('r1', 'manual');
  assert.deepEqual(db.runs.slice(1).map((r) => r.period_key), [`manual:${now - 1}`, `manual:${now}`]);
});
