import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendSegment, autoAnswerStep, detectQuestion, sameQuestion } from '../../src/features/copilot/live.ts';
import {
  buildPlan, coverageWords, coveredItems, eventInProgress, parseSections, planContext, planItems, withoutFooter,
  type CalendarEvent,
} from '../../src/features/copilot/plan.ts';
import { clampPosition, clampSize, storedPosition, storedSize } from '../../src/features/copilot/geometry.ts';
import { PROMPTS, SCREENSHOT_NOTE, TEXTS, answeringLine, systemWithImage, userText } from '../../src/features/copilot/prompts.ts';
import { loadPlan, type PrepSource } from '../../src/features/copilot/prep-source.ts';

test('question detection: the last question-like sentence, speaker labels removed', () => {
  const cases: [string, string | null][] = [
    ['Alice: We looked at the numbers. Can we ship Friday', 'Can we ship Friday'],
    ['Alice: Can we ship Friday? Bob: So we ship Friday.', 'Can we ship Friday?'],
    ['Alice: Can we ship Friday?\nBob: So we ship Friday.', 'Can we ship Friday?'],
    ['Bob: So we ship Friday.', null],
    // Lines are joined: a sentence may run across speakers.
    ['Speaker 1: the budget is fine\nSpeaker 2: right?', 'the budget is fine right?'],
    ['Ann: Eh?', null],  // under 4 characters
    ['Ann: Who?', 'Who?'],
    ['Ann: "What" about the plan. Ok.', '"What" about the plan.'],
    // A "label" over 40 characters is part of the sentence, whose first word is then no opener.
    ['Ann: is it done', 'is it done'],
    ['Someone who speaks for more than forty chars: is it done', null],
    ['', null],
  ];
  for (const [buffer, want] of cases) assert.equal(detectQuestion(buffer), want, buffer);
  // Only the last 1500 characters are looked at.
  const old = `Ann: Is this old?\n${'Bob: we talked at length.\n'.repeat(70)}`;
  assert.equal(detectQuestion(old), null);
  assert.equal(detectQuestion(`Ann: Is this old?\n${'Bob: we talked.\n'.repeat(10)}`), 'Is this old?');
});

test('the same question in other words or cut short matches; marks alone match only marks', () => {
  const cases: [string, string, boolean][] = [
    ['Can we ship Friday?', 'can we ship friday', true],
    ['Can we ship Friday', 'Can we ship Friday, or Monday?', true],
    ['Can we ship Friday?', 'Who owns pricing?', false],
    ['????', 'Who owns pricing?', false],
    ['????', '!!!!?', true],
  ];
  for (const [a, b, want] of cases) assert.equal(sameQuestion(a, b), want, `${a} / ${b}`);
});

test('automatic answers: once per question, at least 5 s apart', () => {
  const q1 = 'Ann: Can we ship Friday?';
  const q2 = `${q1}\nBob: Who owns the pricing page?`;
  const cases: [string, { question: string; at: number } | null, number, unknown][] = [
    [q1, null, 1500, { kind: 'answer', question: 'Can we ship Friday?' }],
    [`${q1}\nAnn: can we ship friday`, { question: 'Can we ship Friday?', at: 1500 }, 40_000, { kind: 'none' }],
    [q2, { question: 'Can we ship Friday?', at: 1500 }, 4500, { kind: 'wait', ms: 2000 }],
    [q2, { question: 'Can we ship Friday?', at: 1500 }, 6500, { kind: 'answer', question: 'Who owns the pricing page?' }],
    ['Bob: fine.', null, 0, { kind: 'none' }],
  ];
  for (const [buffer, last, now, want] of cases) assert.deepEqual(autoAnswerStep(buffer, last, now), want, `${buffer} @${now}`);
});

test('the buffer keeps lines with their speaker and only the last 4000 characters', () => {
  let b = appendSegment('', 'Ann', 'hello');
  b = appendSegment(b, '', 'no speaker');
  b = appendSegment(b, undefined, undefined);
  assert.equal(b, 'Ann: hello\nno speaker\n');
  const long = appendSegment('x'.repeat(3999), 'Bob', 'yes');
  assert.equal(long.length, 4000);
  assert.ok(long.endsWith('\nBob: yes'));
});

const PREP = [
  '# Prep: Pricing review',
  'intro line outside any section',
  '## Why this meeting',
  'Decide the enterprise price.',
  '## Talking Points',
  '- Discuss pricing for the **enterprise** tier',
  '* `Timeline` for launch',
  '• x',
  '1. Budget owner',
  '2) Legal review',
  'not a bullet',
  '   ### Questions to ask',
  '- Who signs off?',
  '-no blank after the dash',
  '## People',
  '- Ann (CFO)',
  '',
  '---',
  '_Auto-prepared by Sonvel from your last meetings._',
].join('\n');

test('plan items from the talking points and questions sections, numbered in order', () => {
  const items = planItems(parseSections(PREP));
  assert.deepEqual(items, [
    { id: 'p0', kind: 'talking', text: 'Discuss pricing for the enterprise tier' },
    { id: 'p1', kind: 'talking', text: 'Timeline for launch' },
    { id: 'p2', kind: 'talking', text: 'Budget owner' },
    { id: 'p3', kind: 'talking', text: 'Legal review' },
    { id: 'p4', kind: 'question', text: 'Who signs off?' },
  ]);
  const many = `## Talking point\n${Array.from({ length: 20 }, (_v, i) => `- item ${i}`).join('\n')}`;
  assert.equal(planItems(parseSections(many)).length, 12);
  // Headings need a blank after the marks and at most three leading blanks.
  assert.deepEqual(parseSections('#Talking points\n    ## Questions\n## Questions\n- a b').map((s) => s.heading), ['Questions']);
});

test('prep footer is dropped from the context; the event title falls back to the note title', () => {
  const plan = buildPlan(PREP, '  ', 'Prep: Pricing review')!;
  assert.equal(plan.eventTitle, 'Pricing review');
  assert.ok(plan.context.endsWith('- Ann (CFO)'), plan.context);
  assert.ok(!/auto-prepared/i.test(plan.context));
  assert.equal(buildPlan(PREP, ' Weekly pricing ', 'Prep: x')!.eventTitle, 'Weekly pricing');
  assert.equal(buildPlan('  \n ', 'x', 'y'), null);
  // A closing rule without the auto-prepared line stays.
  assert.equal(withoutFooter('notes\n---\nmine'), 'notes\n---\nmine');
});

test('a long context is filled by section rank up to 2000 characters', () => {
  const body = (n: number) => 'w '.repeat(n).trim();
  const notes = [
    `## Background\n${body(300)}`,
    `## People\n${body(100)}`,
    `## Talking points\n${body(400)}`,
    `## Questions\n${body(200)}`,
    `## Last time\n${body(300)}`,
  ].join('\n');
  const ctx = planContext(notes);
  assert.ok(ctx.length <= 2000, String(ctx.length));
  const heads = [...ctx.matchAll(/^## (.*)$/gm)].map((m) => m[1]);
  // Talking points (799), questions (399), people (199) fit; "Last time" is cut into the 595 left.
  assert.deepEqual(heads, ['Talking points', 'Questions', 'People', 'Last time']);
  assert.equal(ctx.length, 2000);
  // With 120 or fewer characters left the next section is not cut in.
  const tight = planContext([`## Talking points\n${'x'.repeat(1870)}`, `## Questions\n${body(100)}`].join('\n'));
  assert.deepEqual([...tight.matchAll(/^## (.*)$/gm)].map((m) => m[1]), ['Talking points']);
  // No section fits: the first 2000 characters.
  const flat = 'y'.repeat(2500);
  assert.equal(planContext(flat), 'y'.repeat(2000));
});

test('coverage: three of three words once said; stop words and endings do not count', () => {
  const items = [
    { id: 'p0', kind: 'talking' as const, text: 'Discuss pricing for the enterprise tier' },
    { id: 'p1', kind: 'question' as const, text: 'Who owns the onboarding emails?' },
  ];
  assert.deepEqual([...coverageWords('Discuss pricing for the enterprise tier')].sort(), ['enterprise', 'pric', 'tier']);
  let covered = coveredItems(items, 'We talked about the enterprise plan', new Set());
  assert.deepEqual([...covered], []);
  // "priced" and "pricing" share their stem: 2 of 3 words.
  assert.deepEqual([...coveredItems(items, 'We priced the enterprise plan', new Set())], ['p0']);
  covered = coveredItems(items, 'Pricing of the enterprise tier is next', covered);
  assert.deepEqual([...covered], ['p0']);
  // Covered items stay covered whatever is said after.
  covered = coveredItems(items, 'something else', covered);
  assert.deepEqual([...covered], ['p0']);
  // 2 of 3 words (owns, onboarding, email) reach 0.6.
  assert.deepEqual([...coveredItems(items, 'who owns onboarding', new Set())], ['p1']);
});

test('the event in progress: running now, online first, then the closest start', () => {
  const now = Date.UTC(2026, 5, 1, 10);
  const m = 60_000;
  const ev = (id: string, start: number, end: number | null, isOnline = false): CalendarEvent =>
    ({ id, subject: id, start: now + start * m, end: end === null ? null : now + end * m, isOnline });
  const cases: [CalendarEvent[], string | null][] = [
    [[ev('later', 10, 40), ev('done', -60, -5)], null],
    [[ev('room', -5, 25), ev('call', -40, 20, true)], 'call'],
    [[ev('early', -50, 10), ev('close', -10, 10)], 'close'],
    [[ev('open-ended', -20, null)], 'open-ended'],
    [[ev('too-old', -120, 30)], null],
  ];
  for (const [events, want] of cases) assert.equal(eventInProgress(events, now)?.id ?? null, want, want ?? 'none');
});

test('loading a plan: each missing piece leaves none', async () => {
  const now = Date.UTC(2026, 5, 1, 10);
  const event = { id: 'ev1', subject: 'Pricing', start: now - 60_000, end: now + 60_000, isOnline: true };
  const src = (over: Partial<PrepSource>): PrepSource => ({
    connected: async () => true, events: async () => [event], briefingFor: (id) => (id === 'ev1' ? 'mtg-1' : null), ...over,
  });
  const note = async (id: string) => (id === 'mtg-1' ? { title: 'Prep: Pricing', notes: PREP } : null);
  assert.equal((await loadPlan(src({}), note, now))?.items.length, 5);
  assert.equal(await loadPlan(src({ connected: async () => false }), note, now), null);
  assert.equal(await loadPlan(src({ events: async () => { throw new Error('down'); } }), note, now), null);
  assert.equal(await loadPlan(src({ briefingFor: () => null }), note, now), null);
  assert.equal(await loadPlan(src({}), async () => ({ title: 'x', notes: '  ' }), now), null);
  const started = Date.now();
  assert.equal(await loadPlan(src({ events: () => new Promise(() => {}) }), note, now), null);
  assert.ok(Date.now() - started >= 2400);
});

test('stored geometry: malformed or non-positive values are ignored', () => {
  const sizes: [string | null, unknown][] = [
    ['{"w":500,"h":300}', { width: 500, height: 300 }],
    ['{"w":0,"h":300}', null], ['{"w":-5,"h":300}', null], ['{"w":"500","h":300}', null],
    ['[500,300]', null], ['not json', null], [null, null], ['null', null],
  ];
  for (const [raw, want] of sizes) assert.deepEqual(storedSize(raw), want, String(raw));
  assert.deepEqual(storedPosition('{"x":-1920,"y":40}'), { x: -1920, y: 40 });
  assert.equal(storedPosition('{"x":1}'), null);
  assert.equal(storedPosition('{"x":1e999,"y":2}'), null);
});

test('clamping into the monitor', () => {
  const monitor = { position: { x: 1920, y: 0 }, size: { width: 2560, height: 1440 }, scaleFactor: 2 };
  assert.deepEqual(clampSize({ width: 4000, height: 900 }, monitor), { width: 2560, height: 900 });
  assert.deepEqual(clampSize({ width: 0.5, height: 2000 }, monitor), { width: 1, height: 1440 });
  const cases: [{ x: number; y: number }, { width: number; height: number }, { x: number; y: number }][] = [
    [{ x: 100, y: 50 }, { width: 800, height: 920 }, { x: 1920, y: 50 }],
    [{ x: 4400, y: 1400 }, { width: 800, height: 920 }, { x: 3680, y: 520 }],
    [{ x: 2000, y: 10 }, { width: 3000, height: 920 }, { x: 1920, y: 10 }],
    [{ x: 2000, y: 10 }, { width: 800, height: 2000 }, { x: 2000, y: 0 }],
  ];
  for (const [pos, size, want] of cases) assert.deepEqual(clampPosition(pos, size, monitor), want, JSON.stringify(pos));
});

test('prompt texts: user text with and without a plan, the screenshot note, the question line and the footer', () => {
  assert.deepEqual(PROMPTS.map((p) => [p.key, p.label]), [
    ['say', 'What should I say?'], ['questions', 'Follow-up questions'], ['recap', 'Recap'],
    ['screen', "What's on screen?"], ['auto', null],
  ]);
  for (const p of PROMPTS) assert.ok(p.system.startsWith('You are a live meeting copilot for the user ("you").'), p.key);
  assert.equal(userText('  \n', null), '(No transcript has been captured yet.)');
  assert.equal(userText(' Ann: hi ', 'CTX'),
    'PREP CONTEXT (your pre-meeting prep for this meeting — planned talking points, questions and background):\nCTX\n\n' +
    'LIVE TRANSCRIPT (what has been said so far):\nAnn: hi');
  assert.equal(systemWithImage('SYS', true), `SYS\n\n${SCREENSHOT_NOTE}`);
  assert.equal(systemWithImage('SYS', false), 'SYS');
  assert.equal(answeringLine('q'.repeat(81)), `Answering: “${'q'.repeat(80)}…”`);
  assert.equal(answeringLine('Short?'), 'Answering: “Short?”');
  assert.equal(TEXTS.footer, 'Private to you — visible if you share your screen.');
});
