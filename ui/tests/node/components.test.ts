import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JobStore } from '../../src/components/job-store.ts';
import { placeMenu, submenuOnLeft } from '../../src/components/menu-place.ts';
import { type MdNode, holdsTime, linkTimes, splitTimes } from '../../src/components/time-links.ts';
import { Celebrations, baseRung, momentKind, welcomeShows, dismissWelcome } from '../../src/features/library/moments.ts';
import { MemoryStore } from './memory-store.ts';

test('one job per key: a second run while the first runs starts nothing', async () => {
  const store = new JobStore();
  let started = 0;
  let finish!: (v: string) => void;
  const seen: string[] = [];
  store.subscribe(() => seen.push(store.state('k').status));
  const job = { meta: { id: 'm1' }, run: () => { started++; return new Promise<string>((r) => { finish = r; }); } };
  const first = store.run('k', job);
  const second = store.run('k', job);
  await second;
  assert.equal(started, 1);
  assert.deepEqual(store.state('k'), { status: 'running', meta: { id: 'm1' } });
  finish('text');
  await first;
  assert.deepEqual(store.state('k'), { status: 'done', meta: { id: 'm1' }, result: 'text' });
  assert.deepEqual(seen, ['running', 'done']);
  // A finished key can run again; failures keep the message until cleared.
  const errors: string[] = [];
  await store.run('k', { meta: null, run: async () => { throw 'backend said no'; }, onError: (e) => errors.push(e) });
  assert.deepEqual(store.state('k'), { status: 'error', meta: null, error: 'backend said no' });
  assert.deepEqual(errors, ['backend said no']);
  store.clear('k');
  assert.deepEqual(store.state('k'), { status: 'idle' });
  assert.deepEqual(store.state('never'), { status: 'idle' });
});

test('menus stay 8 px inside the window; submenus flip beyond 60 %', () => {
  const cases: [number, number, { left: number; top: number }][] = [
    [100, 100, { left: 100, top: 100 }],
    [1190, 790, { left: 1200 - 208 - 8, top: 800 - 300 - 8 }],
    [-5, 2, { left: 8, top: 8 }],
  ];
  for (const [x, y, want] of cases) assert.deepEqual(placeMenu(x, y, 208, 300, 1200, 800), want, `${x},${y}`);
  // A menu taller than the window keeps its top edge visible.
  assert.deepEqual(placeMenu(10, 10, 208, 900, 1200, 800), { left: 10, top: 8 });
  assert.equal(submenuOnLeft(721, 1200), true);
  assert.equal(submenuOnLeft(720, 1200), false);
});

test('transcript times: 1 to 3 minute digits, not before "("', () => {
  const times = (s: string) => splitTimes(s).flatMap((p) => ('ms' in p ? [p.ms] : []));
  const cases: [string, number[]][] = [
    ['Decided at [3:24].', [204000]],
    ['[0:05] and [12:30]', [5000, 750000]],
    ['[123:00]', [7380000]],
    ['[1234:00]', []],
    ['[3:24](http://x)', []],
    ['[3:24] (later)', [204000]],
    ['[3:60] [3:5]', []],
    ['', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(times(text), want, text);
  assert.deepEqual(splitTimes('a [1:00] b').map((p) => ('ms' in p ? p.label : p.text)), ['a ', '[1:00]', ' b']);
});

test('time links skip code and links; muted looks into children but not nested lists', () => {
  const tree: MdNode = { type: 'root', children: [
    { type: 'paragraph', children: [{ type: 'text', value: 'at [1:05]' }, { type: 'inlineCode', value: '[2:00]' }] },
    { type: 'paragraph', children: [{ type: 'link', url: 'https://x', children: [{ type: 'text', value: '[4:00]' }] }] },
  ] };
  linkTimes(tree);
  const first = tree.children![0].children!;
  assert.deepEqual(first.map((n) => n.type), ['text', 'link', 'inlineCode']);
  assert.equal(first[1].url, '#t-65000');
  assert.equal(tree.children![1].children![0].url, 'https://x');
  const item: MdNode = { type: 'listItem', children: [
    { type: 'paragraph', children: [{ type: 'text', value: 'plain' }] },
    { type: 'list', children: [{ type: 'listItem', children: [{ type: 'text', value: '[1:00]' }] }] },
  ] };
  assert.equal(holdsTime(item), false);
  assert.equal(holdsTime({ type: 'paragraph', children: [{ type: 'strong', children: [{ type: 'text', value: '[1:00]' }] }] }), true);
  assert.equal(holdsTime({ type: 'paragraph', children: [{ type: 'link', url: '#t-5', children: [] }] }), true);
});

test('welcome card: dismissed never again, first-visit cards only in the same window', () => {
  const local = new MemoryStore();
  let session = new MemoryStore();
  assert.equal(welcomeShows('home', true, local, session), true);
  assert.equal(local.getItem('amp:welcome:home'), 'seen');
  assert.equal(welcomeShows('home', true, local, session), true);
  session = new MemoryStore();
  assert.equal(welcomeShows('home', true, local, session), false);
  assert.equal(welcomeShows('home', false, local, session), true);
  dismissWelcome('home', local);
  assert.equal(welcomeShows('home', false, local, new MemoryStore()), false);
});

test('milestones: rung by dial and accent, once per id, loud ones 4 s apart', () => {
  const table: [number, boolean, boolean, number][] = [
    [0, false, true, 0], [3, true, true, 0], [1, false, true, 1], [2, false, false, 1], [2, false, true, 2],
  ];
  for (const [dial, reduced, accent, want] of table) assert.equal(baseRung(dial, reduced, accent), want, `${dial} ${reduced} ${accent}`);
  let now = 10_000;
  const c = new Celebrations(() => now);
  const local = new MemoryStore();
  const loud = (id: string, oncePer: 'id' | 'always' = 'id') => c.rung({ id, dial: 2, reducedMotion: false, accent: true, oncePer }, local);
  assert.equal(loud('a'), 2);
  now += 3999;
  assert.equal(loud('b'), 1);
  assert.equal(loud('a'), 0);
  assert.equal(local.getItem('amp:milestone:a'), '1');
  now += 4001;
  assert.equal(loud('a', 'always'), 2);
  assert.throws(() => momentKind('nope'), { message: '[amp] unknown MOMENT_KIND "nope"' });
  assert.equal(momentKind('exceptional-recognised').accent, true);
});
