import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SummaryJobs } from '../../src/services/ai/summary-jobs.ts';
import { AUTO_TITLE_PREFIX, TITLE_INSTRUCTION, cleanTitle, generateTitle } from '../../src/services/ai/title.ts';
import { ModelChoices, effectiveModel } from '../../src/services/ai/model-choices.ts';
import { countBucket, durationBucket, errorKind, modelFamily } from '../../src/services/ai/generate.ts';
import { NoAiError, QuotaError } from '../../src/services/ai/errors.ts';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

function jobs() {
  const tracked: [string, Record<string, unknown> | undefined][] = [];
  const j = new SummaryJobs({ track: (e, p) => tracked.push([e, p]), lastRequest: () => ({ route: 'byok', model: 'anthropic/claude-haiku-5.5' }) });
  return { j, tracked };
}

test('a second start while generating is ignored and waiting returns the first result', async () => {
  const { j, tracked } = jobs();
  const first = deferred<string>();
  let secondRan = false;
  assert.equal(j.start('m1', () => first.promise), true);
  assert.equal(j.start('m1', async () => { secondRan = true; return 'other'; }), false);
  const waited = j.wait('m1');
  assert.equal(j.get('m1').status, 'generating');
  first.resolve('## Summary');
  assert.deepEqual(await waited, { status: 'done', summary: '## Summary' });
  assert.equal(secondRan, false);
  assert.deepEqual(tracked, [['summary_generated', { ai_route: 'byok', model_family: 'claude', success: true }]]);
});

test('the success callback finishes before the ready subscribers hear; a failing subscriber stops no one', async () => {
  const { j } = jobs();
  const order: string[] = [];
  j.onSummaryReady(() => { throw new Error('boom'); });
  j.onSummaryReady((id, s) => order.push(`ready ${id} ${s}`));
  j.start('m2', async () => 'S', { onSuccess: async () => { await Promise.resolve(); order.push('saved'); } });
  await j.wait('m2');
  assert.deepEqual(order, ['saved', 'ready m2 S']);
});

test('a failed job stores the message, tracks the error kind and calls the error callback', async () => {
  const cases: [unknown, string, string][] = [
    [new NoAiError(), 'no_ai', 'no-ai'],
    [new QuotaError(1, 1), 'quota', new QuotaError(1, 1).message],
    ['router answered 500', 'other', 'router answered 500'],
  ];
  for (const [error, kind, text] of cases) {
    const { j, tracked } = jobs();
    const seen: unknown[] = [];
    const watched: string[] = [];
    j.subscribe('m', (s) => watched.push(s.status));
    j.start('m', async () => { throw error; }, { onError: (e) => seen.push(e) });
    const state = await j.wait('m');
    assert.equal(state.status, 'error');
    assert.equal(state.error, text);
    assert.deepEqual(seen, [error]);
    assert.deepEqual(watched, ['generating', 'error']);
    assert.equal(tracked[0][1]?.error_kind, kind);
    assert.equal(tracked[0][1]?.success, false);
    // Once failed, a new start runs again.
    assert.equal(j.start('m', async () => 'ok'), true);
    assert.equal((await j.wait('m')).summary, 'ok');
  }
});

test('titles are cleaned from the model reply', () => {
  const cases: [string, string | null][] = [
    ['“Quarterly budget review.”', 'Quarterly budget review'],
    ['\n\n  # **Hiring plan** \nsecond line', 'Hiring plan**'],
    ['- "Launch checklist"...', 'Launch checklist'],
    ["'Roadmap'", 'Roadmap'],
    ['   \n  ', null],
    ['"."', null],
    ['x'.repeat(100), 'x'.repeat(80)],
    ['Ünïcode 🎉 title', 'Ünïcode 🎉 title'],
  ];
  for (const [reply, want] of cases) assert.equal(cleanTitle(reply), want, JSON.stringify(reply));
});

test('title generation: no segments gives nothing, failures give nothing, the input is cut to 6000 characters', async () => {
  const calls: { user: string; system: string; model: string; interactive?: boolean }[] = [];
  const generate = async (user: string, system: string, model: string, opts?: { interactive?: boolean }) => {
    calls.push({ user, system, model, interactive: opts?.interactive });
    return 'Budget sync';
  };
  assert.equal(await generateTitle([], true, generate, 'm'), null);
  assert.equal(calls.length, 0);
  const long = Array.from({ length: 400 }, (_, i) => ({ t0_ms: i * 1000, speaker: 'Me', text: 'word '.repeat(10) }));
  assert.equal(await generateTitle(long, false, generate, 'local:x.gguf'), 'Budget sync');
  assert.equal(calls[0].user.length, 6000);
  assert.match(calls[0].user, /^\[0:00\] Me: word/);
  assert.equal(calls[0].system, TITLE_INSTRUCTION);
  assert.deepEqual([calls[0].model, calls[0].interactive], ['local:x.gguf', false]);
  assert.equal(await generateTitle(long, false, async () => { throw new NoAiError(); }, 'm'), null);
  assert.equal(AUTO_TITLE_PREFIX, 'Meeting · ');
});

test('model choices: installed local models, the on-device model once, then cloud; remembered picks fall back', async () => {
  let appleAsks = 0;
  const apple = deferred<unknown>();
  const choices = new ModelChoices({
    localStatus: async (files) => files.map((f, i) => ({ file: f, present: i === 2 })),
    appleStatus: () => { appleAsks++; return apple.promise; },
  });
  const a = choices.use();
  const b = choices.use();
  assert.equal(choices.state().ready, false);
  apple.resolve({ available: false });
  await Promise.all([a, b]);
  assert.equal(appleAsks, 1);
  const { list, ready } = choices.state();
  assert.equal(ready, true);
  assert.deepEqual(list.slice(0, 2).map((m) => m.id), ['local:granite-3.3-2b-instruct-Q4_K_M.gguf', 'anthropic/claude-haiku-5.5']);
  assert.equal(list[0].label, 'Local: IBM Granite 3.3 2B');
  assert.equal(list[0].note, 'Free, on-device — no API key');
  const state = choices.state();
  const cases: [string, string][] = [
    ['local:gemma-3-4b-it-Q4_K_M.gguf', 'DEFAULT'], // its file was deleted
    ['local:granite-3.3-2b-instruct-Q4_K_M.gguf', 'local:granite-3.3-2b-instruct-Q4_K_M.gguf'],
    ['apple:foundation', 'DEFAULT'],
    ['openai/gpt-4o-mini', 'openai/gpt-4o-mini'],
    ['', 'DEFAULT'],
  ];
  for (const [chosen, want] of cases) assert.equal(effectiveModel(chosen, state, 'DEFAULT'), want, chosen);
  // Before the list is ready a remembered local pick is kept.
  assert.equal(effectiveModel('local:gone.gguf', { list: [], ready: false }, 'DEFAULT'), 'local:gone.gguf');
});

test('the on-device system model is never offered on Linux; a failed question still makes the list ready', async () => {
  let answer: () => Promise<unknown> = async () => { throw 'helper missing'; };
  const choices = new ModelChoices({ localStatus: async () => { throw 'no'; }, appleStatus: () => answer() });
  await choices.use();
  assert.equal(choices.state().ready, true);
  assert.ok(!choices.state().list.some((m) => m.id === 'apple:foundation'));
  // Even a helper that claims the model is there does not put it in the pickers.
  answer = async () => ({ available: true });
  await choices.use();
  assert.ok(!choices.state().list.some((m) => m.id === 'apple:foundation'));
  assert.equal(choices.state().list[0].id, 'anthropic/claude-haiku-5.5');
});

test('analytics buckets', () => {
  const families: [string, string][] = [
    ['apple:foundation', 'apple'], ['anthropic/claude-haiku-5.5', 'claude'], ['openai/gpt-4o-mini', 'openai'],
    ['openai/o3-mini', 'openai'], ['google/gemini-2.5-pro', 'gemini'], ['local:gemma-3-4b-it-Q4_K_M.gguf', 'gemma'],
    ['local:Qwen3-4B-Q4_K_M.gguf', 'qwen'], ['mistralai/mixtral-8x7b', 'mistral'], ['local:microsoft_Phi-4-mini.gguf', 'phi'],
    ['something/else', 'other'],
  ];
  for (const [m, f] of families) assert.equal(modelFamily(m), f, m);
  assert.deepEqual([0, 1, 5, 6, 20, 21, 100, 101].map(countBucket), ['0', '1', '2-5', '6-20', '6-20', '21-100', '21-100', '100+']);
  assert.deepEqual([59_999, 60_000, 299_999, 900_000, 1_800_000, 3_600_000].map(durationBucket),
    ['<1m', '1-5m', '1-5m', '15-30m', '30-60m', '60m+']);
  assert.deepEqual([new NoAiError(), new QuotaError(0, 0), { name: 'AbortError' }, 'x'].map(errorKind), ['no_ai', 'quota', 'abort', 'other']);
});
