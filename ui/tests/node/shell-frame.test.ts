import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeMeeting, initialShell, layoutOf, navigate, openMeeting, paletteItems, selectFolder, startRecording,
} from '../../src/shell/nav.ts';
import { type Timers, createQueryLoader } from '../../src/components/query-loader.ts';
import { UpdateChecker, type UpdateBanner, updateErrorMessage } from '../../src/shell/updates.ts';
import { MemoryStore } from './memory-store.ts';

const folders = [{ id: 'f1', name: 'Recruiting' }, { id: 'f2', name: 'Clients' }];
const meetings = [{ id: 'm1', title: 'Standup', created_at: 1 }];

test('palette items: order, filter by lower-cased query, meetings always kept', () => {
  const labels = (q: string) => paletteItems(q, folders, meetings).map((i) => `${i.group}:${i.label}`);
  const cases: [string, string[]][] = [
    ['', ['Actions:New recording', 'Actions:New project', 'Go to:Meetings', 'Go to:Shared with me', 'Go to:Chat with meetings',
      'Go to:Tasks', 'Go to:Knowledge', 'Go to:Wiki', 'Go to:Reports', 'Go to:People & Companies', 'Go to:Automations',
      'Go to:Library', 'Go to:Settings', 'Folders:Recruiting', 'Folders:Clients', 'Meetings:Standup']],
    ['  REC ', ['Actions:New recording', 'Folders:Recruiting', 'Meetings:Standup']],
    ['folder', ['Actions:New project', 'Meetings:Standup']],
    ['people', ['Go to:People & Companies', 'Meetings:Standup']],
    ['zzz', ['Meetings:Standup']],
  ];
  for (const [q, want] of cases) assert.deepEqual(labels(q), want, q);
  assert.deepEqual(paletteItems('wiki', [], [])[0].action, { kind: 'go', target: { view: 'knowledge', tab: 'wiki' } });
});

test('navigation closes the meeting, keeps shared only for meetings and sets hub tabs', () => {
  let s = openMeeting({ ...initialShell, toSort: true }, 'm1', { fresh: true });
  assert.equal(layoutOf(s, true), 'meeting');
  s = navigate(s, { view: 'meetings', shared: true });
  assert.deepEqual([s.openMeetingId, s.freshMeetingId, s.shared, s.toSort], [null, null, true, false]);
  s = navigate(s, { view: 'chat', shared: true });
  assert.equal(s.shared, false);
  s = navigate(s, { view: 'knowledge', tab: 'people' });
  assert.equal(s.knowledgeTab, 'people');
  s = selectFolder(s, 'f1');
  assert.deepEqual([s.view, s.folderId], ['meetings', 'f1']);
  // Recording: consent first when it is on; memos go straight to live.
  assert.equal(startRecording(s, 'meeting', true).overlay, 'consent');
  assert.equal(startRecording(s, 'meeting', false).overlay, 'live');
  assert.equal(startRecording(s, 'memo', true).overlay, 'live');
  assert.equal(layoutOf(startRecording(openMeeting(s, 'x'), 'memo', true), true), 'live');
  const back = closeMeeting(openMeeting(s, 'm2', { blank: true }));
  assert.deepEqual([back.openMeetingId, back.blankNoteId, back.refresh], [null, null, s.refresh + 1]);
  assert.equal(layoutOf(s, false), 'onboarding');
});

class FakeTimers implements Timers {
  now = 0;
  private list: { at: number; fn: () => void; id: number }[] = [];
  private next = 1;
  set = (fn: () => void, ms: number) => { const id = this.next++; this.list.push({ at: this.now + ms, fn, id }); return id; };
  clear = (h: unknown) => { this.list = this.list.filter((t) => t.id !== h); };
  advance(ms: number) {
    this.now += ms;
    const due = this.list.filter((t) => t.at <= this.now);
    this.list = this.list.filter((t) => t.at > this.now);
    for (const t of due) t.fn();
  }
}

test('query loader: waits 150 ms after the last change, empty at once, stale answers dropped', async () => {
  const timers = new FakeTimers();
  const asked: string[] = [];
  const answers = new Map<string, (v: string) => void>();
  const got: string[] = [];
  const loader = createQueryLoader<string>({
    delayMs: 150, immediateWhenEmpty: true, timers,
    load: (q) => { asked.push(q); return new Promise((r) => answers.set(q, r)); },
    onResult: (v) => got.push(v), onError: () => got.push('error'),
  });
  loader.setQuery('');
  assert.deepEqual(asked, ['']);
  loader.setQuery('a');
  timers.advance(100);
  loader.setQuery('ab');
  timers.advance(149);
  assert.deepEqual(asked, ['']);
  timers.advance(1);
  assert.deepEqual(asked, ['', 'ab']);
  loader.setQuery('abc');
  timers.advance(150);
  // The answer for "ab" arrives after "abc" was asked: dropped.
  answers.get('ab')!('AB');
  answers.get('')!('ALL');
  answers.get('abc')!('ABC');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(got, ['ABC']);
  loader.dispose();
});

test('update banner: two failures in a row, dismissal, retry, later and current', async () => {
  type Step = 'fail' | 'netfail' | 'none' | string;
  let next: Step = 'none';
  let now = 1_000_000;
  const store = new MemoryStore();
  const shown: (UpdateBanner | null)[] = [];
  const tracked: unknown[] = [];
  const c = new UpdateChecker({
    check: async () => {
      if (next === 'fail') throw 'signature mismatch';
      if (next === 'netfail') throw new Error('error sending request: dns error');
      return next === 'none' ? null : { version: next, date: null, body: 'Faster search' };
    },
    install: async () => {}, restart: async () => {}, now: () => now, store, track: (e, p) => tracked.push([e, p]),
    onChange: (b) => shown.push(b),
  });
  next = 'fail';
  await c.check();
  assert.equal(c.banner, null);
  await c.check();
  assert.deepEqual(c.banner, { kind: 'error', message: 'signature mismatch' });
  assert.equal(store.getItem('sonvel.update.checkFailures'), '2');
  assert.deepEqual(JSON.parse(store.getItem('sonvel.update.lastCheck')!), { status: 'error', checkedAt: now, error: 'signature mismatch' });
  c.dismissError();
  await c.check();
  assert.equal(c.banner, null);
  next = 'netfail';
  await c.check(true);
  assert.deepEqual(c.banner, { kind: 'error', message: "Couldn't reach the update server — check your internet connection and try again." });
  next = 'none';
  await c.check();
  assert.equal(c.banner, null);
  assert.equal(store.getItem('sonvel.update.checkFailures'), '0');
  next = '1.4.0';
  await c.check();
  assert.deepEqual(c.banner, { kind: 'available', version: '1.4.0', notes: 'Faster search' });
  c.later();
  now += 23 * 3600_000;
  await c.check();
  assert.equal(c.banner, null);
  next = '1.4.1';
  await c.check();
  assert.equal((c.banner as UpdateBanner | null)?.kind, 'available');
  next = '1.4.0';
  c.dismiss();
  now += 2 * 3600_000;
  await c.check();
  assert.equal((c.banner as UpdateBanner | null)?.kind, 'available');
  assert.deepEqual(tracked.slice(0, 2), [['update_check', { outcome: 'error' }], ['update_check', { outcome: 'error' }]]);
  assert.equal(shown.filter((b) => b?.kind === 'error').length, 2);
});

test('update error text: network words get the connection hint', () => {
  const cases: [string, string][] = [
    ['Request TIMEOUT', "Couldn't reach the update server — check your internet connection and try again."],
    ['bad signature', 'bad signature'],
    ['  ', 'Something went wrong. Please try again.'],
  ];
  for (const [input, want] of cases) assert.equal(updateErrorMessage(input), want, input);
});
