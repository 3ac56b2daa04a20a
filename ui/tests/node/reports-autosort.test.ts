import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MockHost } from '../../src/host/mock.ts';
import { setHost } from '../../src/host/index.ts';
import { countPart, formatSummaries, reportDue, runDueReports, runReport, selectMeetings, type Report } from '../../src/features/reports/reports.ts';
import { parseSortReply } from '../../src/features/autosort/parse.ts';
import {
  AutoSort, CONFIG_KEY, STOPPED_AFTER, THRESHOLD_KEY, duration, estimate, readThreshold, routeOf, transcriptSample,
  type SortDeps,
} from '../../src/features/autosort/sort.ts';
import { titleTerms } from '../../src/features/autosort/proposals.ts';
import { MemoryStore } from './memory-store.ts';

const DAY = 86_400_000;

test('report due times: weekly at 6 d 22 h, daily at 23 h, never for manual', () => {
  const now = Date.UTC(2026, 5, 1);
  const cases: [Report['cadence'], number | null, boolean][] = [
    ['weekly', now - (6 * DAY + 22 * 3_600_000), true],
    ['weekly', now - (6 * DAY + 21 * 3_600_000), false],
    ['weekly', null, true],
    ['daily', now - 23 * 3_600_000, true],
    ['daily', now - 22 * 3_600_000, false],
    ['manual', null, false],
  ];
  for (const [cadence, last, want] of cases) assert.equal(reportDue({ cadence, last_run_at: last }, now), want, `${cadence} ${last}`);
});

test('selection by scope, the cap, and the formatted input', () => {
  const rows = Array.from({ length: 55 }, (_v, i) => ({
    id: `m${i}`, title: `T${i}`, project_id: i % 2 ? 'p1' : null, created_at: new Date(2026, 2, 10, 12).getTime() - i * DAY, summary: ` s${i} `,
  }));
  const sel = (scope_type: Report['scope_type'], scope_value: string | null, tags = [] as { meeting_id: string; tag_id: string }[]) =>
    selectMeetings({ scope_type, scope_value }, rows, tags);
  assert.deepEqual([sel('all', null).used.length, sel('all', null).total], [40, 55]);
  assert.equal(countPart(40, 55), '40 of 55 meetings (most recent 40)');
  assert.equal(countPart(1, 1), '1 meeting');
  assert.equal(sel('folder', 'p1').total, 27);
  assert.equal(sel('folder', '').total, 0);
  assert.deepEqual(sel('tag', 't', [{ meeting_id: 'm3', tag_id: 't' }, { meeting_id: 'm4', tag_id: 'u' }]).used.map((m) => m.id), ['m3']);
  assert.equal(sel('tag', null, [{ meeting_id: 'm3', tag_id: 't' }]).total, 0);
  // A range over one day covers that whole local day.
  assert.deepEqual(sel('date_range', JSON.stringify({ from: '2026-03-09', to: '2026-03-09' })).used.map((m) => m.id), ['m1']);
  assert.equal(sel('date_range', 'oops').total, 0);
  const text = formatSummaries([{ title: 'A', created_at: new Date(2026, 2, 9).getTime(), summary: `  ${'x'.repeat(2000)}` }, { title: 'B', created_at: 0, summary: ' ' }]);
  assert.ok(text.startsWith(`### A\nMar 9, 2026\n\n${'x'.repeat(1500)}\n\n---\n\n### B\n`));
  assert.ok(text.endsWith('\n\n(no summary yet)'));
});

test('a tag report with no tag moves its last run and writes nothing; the start-up pass runs due reports only', async () => {
  const mock = new MockHost();
  setHost(mock);
  const reports: Report[] = [
    { id: 'r1', name: 'Sales', prompt: 'P', scope_type: 'tag', scope_value: null, cadence: 'weekly', model: '', last_run_at: null, created_at: 0, updated_at: 0 },
    { id: 'r2', name: 'All', prompt: 'P', scope_type: 'all', scope_value: null, cadence: 'daily', model: '', last_run_at: null, created_at: 0, updated_at: 0 },
    { id: 'r3', name: 'Hand', prompt: 'P', scope_type: 'all', scope_value: null, cadence: 'manual', model: '', last_run_at: null, created_at: 0, updated_at: 0 },
  ];
  mock.answer('list_reports', reports);
  mock.answer('list_report_meetings', [{ id: 'm1', title: 'Kickoff', project_id: null, created_at: 0, summary: 'ok' }]);
  mock.answer('list_meeting_tags', [{ meeting_id: 'm1', tag_id: 't' }]);
  mock.answer('touch_report_last_run', null);
  mock.handle('insert_report_output', ({ output }) => ({ ...(output as object), id: 'o1', generated_at: 5 }));
  mock.answer('host:notification_permission', 'granted');
  const deps = { generate: async () => 'body', defaultModel: () => 'local:x', now: () => 1000 };
  const none = await runReport(reports[0], { interactive: true, notify: false }, deps);
  assert.deepEqual(none, { output: null, count: 0 });
  assert.deepEqual(mock.callsOf('touch_report_last_run'), [{ id: 'r1', ranAt: 1000 }]);
  mock.calls.length = 0;
  assert.equal(await runDueReports(deps), 2);
  assert.equal(mock.callsOf('insert_report_output').length, 1);
  assert.deepEqual(mock.callsOf('host:notify'), [{ title: 'Report ready', body: '“All” finished — 1 meeting analysed.' }]);
  assert.equal((mock.callsOf('insert_report_output')[0].output as { scope_label: string }).scope_label, 'all meetings · 1 meeting');
});

const FOLDERS = [
  { id: 'f1', path: 'Clients / Acme' }, { id: 'f2', path: 'Clients / Globex' }, { id: 'f3', path: 'Hiring' }, { id: 'f4', path: 'Ops / Hiring' },
];

test('sort replies are read and folders resolved', () => {
  const cases: [string, Partial<ReturnType<typeof parseSortReply>>][] = [
    ['{"folder": "Clients — Acme", "confidence": "85", "reason": "pricing"}', { folderId: 'f1', confidence: 0.85 }],
    ['```json\n{"folder": "f2", "confidence": 1.5, "titleMismatch": true}\n```', { folderId: 'f2', confidence: 1, titleMismatch: true }],
    ['Here: {"folder": "globex", "confidence": 0.4, "note": "a } in {text}"} thanks', { folderId: 'f2', confidence: 0.4 }],
    ['{"folder": "Hiring", "confidence": 0.9}', { folderId: 'f3' }],
    ['{"folder": "Board", "confidence": 0.9}', { folderId: null, suggestedNewFolder: 'Board' }],
    ['{"folder": "N/A", "confidence": 0.2, "suggestedNewFolder": "  Legal  "}', { folderId: null, suggestedNewFolder: 'Legal' }],
    ['{"folder": "Clients / Acme", "confidence": 0.9, "suggestedNewFolder": "Ignored"}', { folderId: 'f1', suggestedNewFolder: null }],
    ['{"folder": null, "confidence": -3}', { folderId: null, confidence: 0, suggestedNewFolder: null }],
  ];
  for (const [reply, want] of cases) {
    const got = parseSortReply(reply, FOLDERS);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k as keyof typeof got], v, `${reply} ${k}`);
  }
  const long = parseSortReply(`{"folder":null,"confidence":0.1,"reason":"${Array.from({ length: 25 }, (_v, i) => `w${i}`).join(' ')}"}`, FOLDERS);
  assert.equal(long.reason, `${Array.from({ length: 20 }, (_v, i) => `w${i}`).join(' ')}…`);
  const errors: [string, string][] = [
    ['no braces', 'no JSON object in reply'], ['{"folder": "x"', 'unterminated JSON object in reply'], ['{folder: 1}', 'reply JSON does not parse'],
    ['{"folder": 3, "confidence": 1}', 'folder must be a string or null'], ['{"folder": "x", "confidence": "high"}', 'confidence must be a number'],
    ['{"folder": "x", "confidence": 1, "titleMismatch": "no"}', 'titleMismatch must be a boolean'],
  ];
  for (const [reply, message] of errors) assert.throws(() => parseSortReply(reply, FOLDERS), { message }, reply);
  assert.deepEqual([routeOf({ folderId: null, titleMismatch: false, confidence: 1 }, 0.8), routeOf({ folderId: 'f', titleMismatch: true, confidence: 1 }, 0.8),
    routeOf({ folderId: 'f', titleMismatch: false, confidence: 0.79 }, 0.8), routeOf({ folderId: 'f', titleMismatch: false, confidence: 0.8 }, 0.8)],
  ['no-folder', 'title-mismatch', 'low-confidence', 'auto']);
});

test('threshold, sample windows, title terms, estimate and durations', () => {
  for (const [stored, want] of [[null, 0.8], ['0.3', 0.8], ['0.99', 0.99], ['x', 0.8], ['0.65', 0.65]] as const) {
    assert.equal(readThreshold(new MemoryStore(stored === null ? {} : { [THRESHOLD_KEY]: stored })), want, String(stored));
  }
  const short = ['a: one', 'b: two'];
  assert.equal(transcriptSample(short), 'a: one\nb: two');
  const lines = Array.from({ length: 400 }, (_v, i) => `S${i}: ${'w'.repeat(40)}`);
  const parts = transcriptSample(lines).split('\n[…]\n');
  assert.equal(parts.length, 3);
  assert.ok(parts[0].startsWith('S0: ') && parts[0].length <= 3333);
  assert.ok(parts[2].endsWith(lines[399]) && parts[2].length <= 3333);
  const terms = titleTerms(['Acme pricing sync', 'Acme pricing call', 'Acme pricing review', 'Weekly 1:1', 'Acme roadmap', 'Ops 2024 x']);
  assert.deepEqual(terms.map((t) => [t.term, t.count]), [['acme', 4], ['acme pricing', 3]]);
  const e = estimate(10, 5, 'byok', 'openai/gpt-4o-mini', 0);
  assert.equal(e.inputTokens, 41500);
  assert.ok(Math.abs(e.dollars! - (41500 * 0.15 + 800 * 0.6) / 1e6) < 1e-12);
  assert.equal(estimate(10, 5, 'local', 'local:x', 0).seconds, 120);
  assert.equal(estimate(10, 5, 'free', 'openai/gpt-4o-mini', 0).dollars, null);
  assert.deepEqual([duration(0.2), duration(89), duration(90), duration(89 * 60), duration(95 * 60)], ['1 s', '89 s', '2 min', '89 min', '1 h 35 min']);
});

function sortSetup(opts: { fail?: (id: string) => unknown; candidates: string[] }) {
  const mock = new MockHost();
  setHost(mock);
  mock.answer('list_projects', [{ id: 'f1', name: 'Acme', created_at: 0, parent_id: null }]);
  mock.handle('autosort_candidates', () => opts.candidates);
  mock.handle('get_meeting', ({ id }) => ({ id, title: `T ${id}`, created_at: 0, segments: [], attendees: null, summary: '', project_id: null }));
  mock.handle('autosort_record', () => ({ result: 'filed' }));
  const store = new MemoryStore({ [CONFIG_KEY]: JSON.stringify({ folders: [{ id: 'f1', hint: '' }], approvedAt: 1 }) });
  let t = 0;
  const deps: SortDeps = {
    generate: async (input) => {
      const id = /MEETING TITLE: T (\S+)/.exec(input)![1];
      const f = opts.fail?.(id);
      if (f) throw f;
      return '{"folder": "Acme", "confidence": 0.95}';
    },
    track: () => {}, store, now: () => (t += 100), sleep: async () => {}, autogenModel: () => 'local:m', route: () => 'local',
    ensureConsent: async () => true, consentMessage: () => 'consent', pauseKind: (e) => ((e as Error)?.name === 'NoAiError' ? 'no-ai' : null),
  };
  return { mock, store, deps };
}

test('five failures in a row pause the run; Resume keeps the id and the counts', async () => {
  let failing = true;
  const s = sortSetup({ candidates: ['a', 'b', 'c', 'd', 'e', 'f', 'g'], fail: (id) => (failing && id !== 'a' ? new Error(`bad ${id}`) : null) });
  const sort = new AutoSort(s.deps);
  await sort.start();
  const paused = sort.runState();
  assert.equal(paused.status, 'paused');
  assert.equal(paused.error, `${STOPPED_AFTER}bad f`);
  assert.deepEqual([paused.processed, paused.filed, paused.failed, paused.total], [6, 1, 5, 7]);
  // A reload finds the stored run paused.
  const again = new AutoSort(s.deps);
  assert.equal(again.runState().status, 'paused');
  assert.equal(again.runState().runId, paused.runId);
  failing = false;
  s.mock.handle('autosort_candidates', () => ['b', 'c']);
  await again.start();
  const done = again.runState();
  assert.equal(done.status, 'done');
  assert.equal(done.runId, paused.runId);
  assert.deepEqual([done.processed, done.filed, done.failed, done.total], [8, 3, 5, 8]);
  assert.ok(s.mock.callsOf('autosort_record').every((c) => (c.decision as { run_id: string }).run_id === paused.runId));
});

test('a run without folders or model fails before it starts; a parse error is asked once more', async () => {
  const s = sortSetup({ candidates: ['a'] });
  s.store.removeItem(CONFIG_KEY);
  const sort = new AutoSort(s.deps);
  await sort.start();
  assert.deepEqual([sort.runState().status, sort.runState().error], ['error', 'Approve your folders first.']);
  const t = sortSetup({ candidates: ['a'] });
  const noModel = new AutoSort({ ...t.deps, route: () => 'none' });
  await noModel.start();
  assert.equal(noModel.runState().error, 'no-ai');
  let n = 0;
  const u = sortSetup({ candidates: ['a'] });
  const retry = new AutoSort({ ...u.deps, generate: async () => (++n === 1 ? 'sorry' : '{"folder":"Acme","confidence":0.5}') });
  await retry.start();
  assert.equal(n, 2);
  const d = u.mock.callsOf('autosort_record')[0].decision as Record<string, unknown>;
  assert.deepEqual([d.status, d.folder_id, d.confidence], ['review', 'f1', 0.5]);
});
