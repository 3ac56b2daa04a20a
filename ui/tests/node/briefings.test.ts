import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MockHost } from '../../src/host/mock.ts';
import { setHost } from '../../src/host/index.ts';
import type { ActionItem, FullMeeting } from '../../src/bridge/records.ts';
import {
  CONTEXT_LIMIT, DEFAULT_BRIEFING_PROMPT, type Related, briefingInstruction, briefingModel, buildContext, openItems, othersOf,
  overlap, peopleKeys, rankRelated, readEvent, searchTerms,
} from '../../src/features/briefings/context.ts';
import { BriefingScheduler, briefingFor, briefingMap, leadHours, startBriefings } from '../../src/features/briefings/schedule.ts';
import { MemoryStore } from './memory-store.ts';

const HOUR = 3_600_000;
const when = (ms: number) => `@${ms}`;

test('search terms: title words, names, address parts and company labels, cleaned, distinct, at most 12', () => {
  const cases: [string, string, { name: string | null; email: string | null }[], string][] = [
    ['stop words and short words go; a free-mail domain gives no term',
      'Quarterly Board Review with Ana Lopez',
      [{ name: 'Ana Lopez', email: 'ana.lopez@acme-corp.com' }, { name: 'Bo', email: 'bo_k+news@gmail.com' }],
      'quarterly board ana lopez acmecorp news'],
    ['punctuation is removed inside words; letters beyond ASCII stay',
      'Q3 roadmap: go/no-go! Café Zürich', [], 'roadmap gonogo café zürich'],
    ['a company domain label counts once; the first label only',
      'Sync', [{ name: null, email: 'x.y@globex.co.uk' }, { name: null, email: 'lee@globex.io' }], 'globex lee'],
    ['the first 12 distinct terms',
      'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike alpha', [],
      'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima'],
    ['nothing usable', 'Weekly team sync', [{ name: 'Me', email: 'me@outlook.com' }], ''],
  ];
  for (const [name, title, attendees, want] of cases) assert.equal(searchTerms(title, attendees), want, name);
});

test('related meetings: the largest overlap first, ties in search order, five kept', () => {
  const m = (id: string): FullMeeting => ({ id, title: id, created_at: 0, summary: '', attendees: null } as unknown as FullMeeting);
  const found: Related[] = [[1, 'a'], [2, 'b'], [2, 'c'], [0, 'd'], [1, 'e'], [3, 'f'], [0, 'g']]
    .map(([overlap, id], rank) => ({ meeting: m(id as string), snippet: '', rank, overlap: overlap as number }));
  assert.deepEqual(rankRelated(found).map((r) => r.meeting.id), ['f', 'b', 'c', 'a', 'e']);
  // Overlap counts addresses, full names and first names of at least 3 letters.
  const keys = peopleKeys([{ name: 'Ana Lopez', email: 'ANA@acme.com' }, { name: 'Bo Chen', email: null }]);
  const cases: [string, { name: string | null; email: string | null }[], number][] = [
    ['address in any case', [{ name: null, email: 'ana@ACME.com' }], 1],
    ['full name', [{ name: 'bo chen', email: 'other@x.com' }], 1],
    ['first name of the event', [{ name: 'Ana', email: null }], 1],
    ['first name of the meeting attendee', [{ name: 'Ana Smith', email: null }], 1],
    ['a two-letter first name does not count', [{ name: 'Bo', email: null }], 0],
    ['several', [{ name: 'Ana', email: null }, { name: 'Bo Chen', email: null }, { name: 'Kim', email: null }], 2],
    ['none listed', [], 0],
  ];
  for (const [name, attendees, want] of cases) assert.equal(overlap(attendees, keys), want, name);
  assert.deepEqual([...keys.names].sort(), ['ana', 'ana lopez', 'bo chen']);
});

test('the context: sections in order, 600 characters per meeting, the whole cut at 8000 without trailing blanks', () => {
  const event = { id: 'e1', subject: '  Quarterly Board Review ', start: 1000, attendees: [] };
  const others = [{ name: 'Ana Lopez', email: 'ana@acme.com' }, { name: null, email: 'lee@acme.com' }, { name: 'Kim', email: null }];
  const meeting = (i: number, summary: string): Related => ({
    meeting: { id: `m${i}`, title: `Past ${i}`, created_at: 2000 + i, summary, attendees: null } as unknown as FullMeeting,
    snippet: i === 2 ? 'a snippet' : '', rank: i, overlap: 0,
  });
  const item = (title: string, extra: Partial<ActionItem> = {}): ActionItem => ({
    id: title, meeting_id: 'm1', title, assignee_name: null, assignee_uid: null, status: 'todo', due: null, created_at: 0,
    updated_at: 0, meeting_title: 'Past 1', project_id: null, ...extra,
  });
  const small = buildContext(event, others, [meeting(1, 'x'.repeat(700)), meeting(2, '  '), meeting(3, '')],
    [item('Send deck', { assignee_name: 'Ana' }), item('Book room', { status: 'in_progress' })], when);
  assert.equal(small, [
    '# Upcoming meeting', 'Title: Quarterly Board Review', 'When: @1000', 'Attendees:', '- Ana Lopez <ana@acme.com>',
    '- lee@acme.com <lee@acme.com>', '- Kim', '', '# Related past meetings', '', `## Past 1 — @2001\n${'x'.repeat(600)}`, '',
    '## Past 2 — @2002\na snippet', '', '## Past 3 — @2003\n(no summary)', '', '# Open action items',
    '- Send deck — Ana [Past 1] (todo)', '- Book room [Past 1] (in_progress)',
  ].join('\n'));

  const big = buildContext(event, others, [1, 2, 3, 4, 5].map((i) => meeting(i, 'y'.repeat(600))),
    Array.from({ length: 12 }, (_, i) => item(`${'z'.repeat(i === 11 ? 200 : 499)}${' '.repeat(30)}`)), when);
  assert.ok(big.length <= CONTEXT_LIMIT && big.length > CONTEXT_LIMIT - 40, String(big.length));
  assert.equal(big, big.trimEnd());

  const alone = buildContext(event, [], [], [], when);
  assert.equal(alone, '# Upcoming meeting\nTitle: Quarterly Board Review\nWhen: @1000\nAttendees: (none listed)\n\n'
    + '# History\nNo related past meetings or open action items were found.');
});

test('the user is left out of the context attendees; open items by assignee name or related meeting', () => {
  const me = { displayName: 'Sam Taylor', mail: 'Sam@Acme.com' };
  const all = [{ name: 'Sam Taylor', email: 'sam@acme.com' }, { name: 'Sam Taylor', email: null }, { name: 'Ana', email: 'ana@acme.com' }];
  assert.deepEqual(othersOf(all, me), [{ name: 'Ana', email: 'ana@acme.com' }]);
  assert.deepEqual(othersOf(all, null), all);
  const keys = peopleKeys([{ name: 'Ana Lopez', email: null }]);
  const items = [
    ['Ana', 'm9', 'todo'], ['ana lopez', 'm9', 'todo'], ['Ana', 'm9', 'done'], ['Bo', 'm1', 'todo'], ['Bo', 'm9', 'todo'], [null, 'm1', 'todo'],
  ].map(([assignee_name, meeting_id, status], i) => ({ id: `i${i}`, assignee_name, meeting_id, status } as ActionItem));
  assert.deepEqual(openItems(items, keys, new Set(['m1'])).map((i) => i.id), ['i0', 'i1', 'i3', 'i5']);
});

test('the instruction: a non-blank "Dossier: keyword" prompt whose keyword is in the title, else the default', () => {
  const lib = (...entries: [string, string][]) => entries.map(([name, text]) => ({ name, text }));
  const cases: [string, ReturnType<typeof lib>, string][] = [
    ['Dossier: board for Quarterly Board Review', lib(['General summary', 'g'], ['Dossier: board', 'BOARD PREP']), 'BOARD PREP'],
    ['any case, no blank after the colon', lib(['dossier:BOARD', 'upper']), 'upper'],
    ['a blank text is passed over', lib(['Dossier: board', '  '], ['Dossier: review', 'review prep']), 'review prep'],
    ['the first that fits wins', lib(['Dossier: quarterly', 'first'], ['Dossier: board', 'second']), 'first'],
    ['a keyword not in the title', lib(['Dossier: sales', 's']), DEFAULT_BRIEFING_PROMPT],
    ['an empty keyword', lib(['Dossier:', 'e']), DEFAULT_BRIEFING_PROMPT],
    ['not at the start of the name', lib(['My dossier: board', 'm']), DEFAULT_BRIEFING_PROMPT],
  ];
  for (const [name, library, want] of cases) assert.equal(briefingInstruction('Quarterly Board Review', library), want, name);
});

test('the model: installed local models first, then the on-device model, then the default', () => {
  const cases: [string[], string | null, string][] = [
    [['local:b.gguf', 'local:c.gguf'], 'apple:foundation', 'local:b.gguf'],
    [[], 'apple:foundation', 'apple:foundation'],
    [[], null, 'vendor/default'],
  ];
  for (const [installed, onDevice, want] of cases) assert.equal(briefingModel(installed, onDevice, 'vendor/default'), want);
});

test('calendar events without an id or a start time are skipped', () => {
  const cases: [unknown, { id: string; start: number } | null][] = [
    [{ id: 'e', subject: 'A', start: { dateTime: '2026-03-09T10:00:00.0000000', timeZone: 'UTC' } }, { id: 'e', start: Date.UTC(2026, 2, 9, 10) }],
    [{ id: 'e', start: { dateTime: '2026-03-09T10:00:00' } }, { id: 'e', start: Date.UTC(2026, 2, 9, 10) }],
    [{ id: 'e', start: { dateTime: '2026-03-09T10:00:00+02:00', timeZone: 'W. Europe' } }, { id: 'e', start: Date.UTC(2026, 2, 9, 8) }],
    [{ id: 'e', start: 5 }, { id: 'e', start: 5 }],
    [{ start: 5 }, null], [{ id: '  ', start: 5 }, null], [{ id: 7, start: 5 }, null],
    [{ id: 'e' }, null], [{ id: 'e', start: { dateTime: 'soon' } }, null], [{ id: 'e', start: Number.NaN }, null], [null, null], ['e', null],
  ];
  for (const [raw, want] of cases) {
    const e = readEvent(raw);
    assert.deepEqual(e && { id: e.id, start: e.start }, want, JSON.stringify(raw));
  }
  assert.deepEqual(readEvent({ id: 'e', start: 1, attendees: [{ emailAddress: { name: ' Ana ', address: 'ana@x.com' } }, { emailAddress: {} }, 'x', { name: 'Bo', email: '' }] })?.attendees,
    [{ name: 'Ana', email: 'ana@x.com' }, { name: 'Bo', email: null }]);
});

test('malformed stored values read as the defaults', () => {
  const maps: [string | null, Record<string, unknown>][] = [
    [null, {}], ['not json', {}], ['[1,2]', {}], ['"x"', {}], ['null', {}],
    ['{"e1":{"meetingId":"m1","generatedAt":5},"e2":{"meetingId":3},"e3":null,"e4":"m4","e5":{"meetingId":"m5"}}',
      { e1: { meetingId: 'm1', generatedAt: 5 }, e5: { meetingId: 'm5', generatedAt: 0 } }],
  ];
  for (const [raw, want] of maps) {
    const store = new MemoryStore(raw === null ? {} : { 'sonvel.dossiers.map': raw });
    assert.deepEqual(briefingMap(store), want, String(raw));
  }
  assert.equal(briefingFor(new MemoryStore({ 'sonvel.dossiers.map': '{"e1":{"meetingId":"m1"}}' }), 'toString'), null);
  const hours: [string | null, number][] = [[null, 12], ['6', 6], ['24', 24], ['12', 12], ['48', 12], [' 24', 12], ['0x18', 12], ['24.0', 12], ['', 12]];
  for (const [raw, want] of hours) {
    assert.equal(leadHours(new MemoryStore(raw === null ? {} : { 'sonvel.dossiers.leadHours': raw })), want, String(raw));
  }
});

// --- the scheduler over the mock host -------------------------------------------------------

function world(opts: { events: unknown[]; reply?: (user: string, system: string, model: string) => Promise<string>; store?: Record<string, string> }) {
  const mock = new MockHost();
  setHost(mock);
  const saved: Record<string, unknown>[] = [];
  mock.handle('save_meeting', ({ input }) => { saved.push(input as Record<string, unknown>); return { id: `prep${saved.length}` }; });
  mock.answer('search_transcripts', [{ meeting_id: 'm1', snippet: 'board pack' }, { meeting_id: 'm1', snippet: 'again' }, { meeting_id: 'gone', snippet: '' }]);
  mock.handle('get_meeting', ({ id }) => {
    if (id !== 'm1') throw 'meeting not found';
    return { id: 'm1', title: 'Board prep', created_at: 0, summary: 'Budget agreed.', attendees: [{ name: 'Ana Lopez', email: 'ana@acme.com' }] };
  });
  mock.answer('list_action_items', [{ id: 'i1', meeting_id: 'm1', title: 'Send deck', assignee_name: null, status: 'todo', meeting_title: 'Board prep' }]);
  const store = new MemoryStore({ 'sonvel.dossiers.enabled': 'true', ...opts.store });
  let now = Date.UTC(2026, 2, 9, 8);
  const asked: { user: string; system: string; model: string; opts: unknown }[] = [];
  const changes: number[] = [];
  const logged: unknown[][] = [];
  const calendarCalls: unknown[][] = [];
  const scheduler = new BriefingScheduler({
    store, now: () => now,
    calendar: { account: () => ({ displayName: 'Sam', mail: 'sam@acme.com' }), upcoming: async (...a) => { calendarCalls.push(a); return opts.events; } },
    generate: async (user, system, model, o) => { asked.push({ user, system, model, opts: o }); return (opts.reply ?? (async () => '## People\n- Ana\n'))(user, system, model); },
    prompts: () => [{ name: 'Dossier: board', text: 'BOARD PREP' }],
    installedModels: async () => [], onDeviceModel: async () => null, defaultModel: () => 'vendor/default',
    changed: () => changes.push(now), when, debug: (...a) => logged.push(a),
  });
  return { mock, store, saved, asked, changes, logged, calendarCalls, scheduler, tick: (ms: number) => { now += ms; } };
}

const at = (h: number) => Date.UTC(2026, 2, 9, 8) + h * HOUR;
const ev = (id: string, subject: string, h: number, attendees: unknown[] = []) => ({ id, subject, start: at(h), attendees });

test('a pass briefs the events within the lead time once: 13 h ahead only after switching to 24 h', async () => {
  const w = world({ events: [
    ev('e1', 'Quarterly Board Review', 2, [{ name: 'Ana Lopez', email: 'ana@acme.com' }, { name: 'Sam', email: 'sam@acme.com' }]),
    ev('e13', 'Later', 13), ev('past', 'Gone', -1), { subject: 'no id', start: at(1) }, { id: 'nostart', subject: 'x' },
  ] });
  await w.scheduler.pass();
  assert.deepEqual(w.calendarCalls, [[at(0), 1, 50]]);
  assert.equal(w.saved.length, 1);
  assert.deepEqual(w.saved[0], {
    title: 'Prep: Quarterly Board Review', project_id: null, segments: [], summary: '', images: [],
    notes: '## People\n- Ana\n\n---\n_Auto-prepared by Sonvel Meeting Copilot before your meeting._',
    attendees: [{ name: 'Ana Lopez', email: 'ana@acme.com' }, { name: 'Sam', email: 'sam@acme.com' }],
  });
  assert.equal(w.asked[0].system, 'BOARD PREP');
  assert.equal(w.asked[0].model, 'vendor/default');
  assert.deepEqual(w.asked[0].opts, { interactive: false });
  assert.equal(w.asked[0].user, [
    '# Upcoming meeting', 'Title: Quarterly Board Review', `When: @${at(2)}`, 'Attendees:', '- Ana Lopez <ana@acme.com>', '',
    '# Related past meetings', '', '## Board prep — @0\nBudget agreed.', '', '# Open action items', '- Send deck [Board prep] (todo)',
  ].join('\n'));
  assert.deepEqual(w.mock.callsOf('search_transcripts'), [{ query: 'quarterly board ana lopez acme', projectId: null, limit: 12 }]);
  assert.deepEqual(briefingFor(w.store, 'e1'), { meetingId: 'prep1', generatedAt: at(0) });
  assert.deepEqual(w.changes, [at(0)]);

  await w.scheduler.pass();
  assert.equal(w.saved.length, 1, 'never twice for the same event');
  w.store.setItem('sonvel.dossiers.leadHours', '24');
  await w.scheduler.pass();
  assert.deepEqual(w.saved.map((s) => s.title), ['Prep: Quarterly Board Review', 'Prep: Later']);
  assert.deepEqual(Object.keys(briefingMap(w.store)), ['e1', 'e13']);
});

test('nothing runs while off, without an account, or on a calendar failure; a second pass waits for none', async () => {
  const off = world({ events: [ev('e1', 'A', 1)], store: { 'sonvel.dossiers.enabled': 'yes' } });
  await off.scheduler.pass();
  assert.deepEqual([off.calendarCalls.length, off.saved.length], [0, 0]);

  const noAccount = world({ events: [ev('e1', 'A', 1)] });
  (noAccount.scheduler as unknown as { deps: { calendar: { account: () => null } } }).deps.calendar.account = () => null;
  await noAccount.scheduler.pass();
  assert.deepEqual([noAccount.calendarCalls.length, noAccount.saved.length], [0, 0]);

  const failing = world({ events: [ev('e1', 'A', 1)] });
  (failing.scheduler as unknown as { deps: { calendar: { upcoming: () => Promise<never> } } }).deps.calendar.upcoming =
    async () => { throw new Error('Microsoft Graph error 503'); };
  await failing.scheduler.pass();
  assert.deepEqual([failing.asked.length, failing.saved.length], [0, 0]);

  let release!: (v: string) => void;
  const slow = world({ events: [ev('e1', 'A', 1)], reply: () => new Promise((r) => { release = r; }) });
  const first = slow.scheduler.pass();
  await new Promise((r) => setTimeout(r, 10));
  await slow.scheduler.pass();
  release('Notes');
  await first;
  assert.equal(slow.calendarCalls.length, 1);
  assert.equal(slow.saved.length, 1);
});

test('a failed or empty generation records nothing and the next pass tries again; an unknown title reads "Untitled meeting"', async () => {
  let answer: () => Promise<string> = async () => { throw new Error('router answered 500'); };
  const w = world({ events: [ev('e1', '   ', 1)], reply: () => answer() });
  await w.scheduler.pass();
  answer = async () => '   ';
  await w.scheduler.pass();
  assert.deepEqual([w.saved.length, w.changes.length, briefingFor(w.store, 'e1')], [0, 0, null]);
  assert.deepEqual(w.logged.map((l) => l[0]), ['[dossiers] generation skipped:', '[dossiers] generation skipped:']);
  answer = async () => 'Ready.';
  await w.scheduler.pass();
  assert.equal(w.saved[0].title, 'Prep: Untitled meeting');
  assert.equal(w.saved[0].attendees, null);
  assert.match(w.asked[2].user, /Attendees: \(none listed\)/);
});

test('the schedule: a pass at start, every 15 minutes and after a settings change; stop ends both', () => {
  let passes = 0;
  const timers: { fn: () => void; ms: number }[] = [];
  let listener: (() => void) | null = null;
  const stop = startBriefings({ pass: async () => { passes++; } } as unknown as BriefingScheduler, {
    setInterval: (fn, ms) => { timers.push({ fn, ms }); return 1; },
    clearInterval: () => { timers.length = 0; },
    onSettingsChanged: (fn) => { listener = fn; return () => { listener = null; }; },
  });
  assert.equal(passes, 1);
  assert.deepEqual(timers.map((t) => t.ms), [900_000]);
  timers[0].fn();
  listener!();
  assert.equal(passes, 3);
  stop();
  assert.deepEqual([timers.length, listener], [0, null]);
});
