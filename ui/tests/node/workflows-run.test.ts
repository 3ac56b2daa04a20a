import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BlockError, DECLINED, INPUT_LIMIT, NEEDS_CONFIRMATION, NO_SENDER, runSingleBlock, runWorkflowAutomation, runWorkflowInteractive } from '../../src/features/workflows/run.ts';
import type { Workflow } from '../../src/bridge/records.ts';

const wf: Workflow = {
  id: 'w1', name: 'Stories',
  blocks: [
    { id: 'b1', name: 'Features', type: 'prompt', prompt_text: 'List features', input: 'transcript', model: null },
    { id: 'b2', name: 'Stories', type: 'prompt', prompt_text: 'Write stories', input: 'b1', model: 'openai/gpt-4o-mini' },
  ],
};

function recorder(reply = (input: string, instruction: string) => `${instruction}(${input.length})`) {
  const log: string[] = [];
  const stored: Record<string, string> = {};
  return {
    log, stored,
    deps: {
      generate: async (input: string, instruction: string, model: string | null) => { log.push(`gen ${instruction} ${model}`); return reply(input, instruction); },
      store: async (id: string, out: string) => { log.push(`store ${id}`); stored[id] = out; },
      onBlockStart: (id: string) => log.push(`start ${id}`),
      onBlockOutput: (id: string) => log.push(`out ${id}`),
    },
  };
}

const wf1 = wf;

test('run all goes in order, feeds the first output to the second and cuts inputs at 24000 characters', async () => {
  const r = recorder();
  const transcript = 'x'.repeat(30000);
  const out = await runWorkflowInteractive(wf, transcript, r.deps);
  assert.deepEqual(r.log, [
    'start b1', 'gen List features null', 'store b1', 'out b1',
    'start b2', 'gen Write stories openai/gpt-4o-mini', 'store b2', 'out b2',
  ]);
  assert.deepEqual(out, { b1: `List features(${INPUT_LIMIT})`, b2: 'Write stories(20)' });
});

test('a single run passes the whole input; the second block before the first ever ran asks to run it first', async () => {
  const r = recorder();
  const whole = 'y'.repeat(30000);
  assert.equal(await runSingleBlock(wf, wf.blocks[0], whole, {}, r.deps), 'List features(30000)');
  await assert.rejects(runSingleBlock(wf, wf.blocks[1], whole, {}, r.deps),
    (e: BlockError) => e.blockId === 'b2' && e.message === 'Run “Features” first — this block uses its output.');
  assert.equal(await runSingleBlock(wf, wf.blocks[1], whole, { b1: 'abc' }, r.deps), 'Write stories(3)');
});

test('a failing block stops the run with its id; earlier outputs stay stored', async () => {
  const r = recorder((input, instruction) => { if (instruction === 'Write stories') throw new Error('router answered 500'); return 'ok'; });
  await assert.rejects(runWorkflowInteractive(wf, 't', r.deps), (e: BlockError) => e.blockId === 'b2' && e.message === 'router answered 500');
  assert.deepEqual(r.stored, { b1: 'ok' });
});

test('send blocks: no sender, asking, declining, auto', async () => {
  const send = (mode: 'ask' | 'auto') => ({ id: 's', name: 'Send to CRM', type: 'send' as const, prompt_text: '', input: 'transcript', send: { destination: 'kestrin_lead_flow', mode } });
  const cases: [string, 'ask' | 'auto', boolean, boolean | null, string][] = [
    ['without a send executor', 'ask', false, true, NO_SENDER],
    ['ask, accepted', 'ask', true, true, 'Sent to Pavondi CRM.'],
    ['ask, declined', 'ask', true, false, DECLINED],
    ['ask, no confirmation', 'ask', true, null, NEEDS_CONFIRMATION],
    ['auto', 'auto', true, false, 'Sent to Pavondi CRM.'],
  ];
  for (const [name, mode, hasSender, answer, want] of cases) {
    const r = recorder();
    const deps = {
      ...r.deps,
      send: hasSender ? async () => 'Sent to Pavondi CRM.' : undefined,
      confirm: answer === null ? undefined : async () => answer,
    };
    const out = await runWorkflowInteractive({ id: 'w', name: 'W', blocks: [send(mode)] }, 't', deps);
    assert.equal(out.s, want, name);
    assert.equal(r.stored.s, want, name);
  }
});

test('the automation run: ask-mode sends are skipped, automatic ones go out, every output is stored', async () => {
  const block = (id: string, mode: 'ask' | 'auto', destination = 'dovmer') =>
    ({ id, name: id, type: 'send' as const, prompt_text: '', input: 'transcript', send: { destination, mode } });
  const cases: [string, ReturnType<typeof block>, { alreadySent: boolean } | 'no sender', string][] = [
    ['ask mode, even with a sender', block('s', 'ask'), { alreadySent: false }, NEEDS_CONFIRMATION],
    ['auto, first send', block('s', 'auto'), { alreadySent: false }, 'Sent to Dovmer Delivery.'],
    ['auto, the web app had it', block('s', 'auto', 'kestrin_lead_flow'), { alreadySent: true }, 'Already sent to Pavondi CRM (create lead) earlier.'],
    ['auto, nothing to send with', block('s', 'auto'), 'no sender', NO_SENDER],
  ];
  for (const [name, send, receipt, want] of cases) {
    const r = recorder();
    const sent: string[] = [];
    const wf = { id: 'w', name: 'W', blocks: [wf1.blocks[0], send] };
    const out = await runWorkflowAutomation(wf, 'the transcript', {
      ...r.deps,
      send: receipt === 'no sender' ? undefined : async (b) => { sent.push(b.id); return receipt; },
    });
    assert.deepEqual(out, { b1: 'List features(14)', s: want }, name);
    assert.deepEqual(r.stored, out, name);
    assert.deepEqual(sent, want.startsWith('Sent') || want.startsWith('Already') ? ['s'] : [], name);
  }
});

test('the automation run stops at a failing send with its block id; the prompt output before it stays', async () => {
  const r = recorder();
  const wf = { id: 'w', name: 'W', blocks: [wf1.blocks[0], { id: 's', name: 'Send', type: 'send' as const, prompt_text: '', input: 'transcript', send: { destination: 'dovmer', mode: 'auto' as const } }] };
  await assert.rejects(runWorkflowAutomation(wf, 't', { ...r.deps, send: async () => { throw new Error('dovmer answered 502'); } }),
    (e: BlockError) => e.blockId === 's' && e.message === 'dovmer answered 502');
  assert.deepEqual(Object.keys(r.stored), ['b1']);
});
