import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { WorkflowBlock } from '../../src/bridge/records.ts';
import { canSave, moveBlock, newPromptBlock, newSendBlock, newWorkflow, removeBlock } from '../../src/features/workflows/blocks.ts';

const b = (id: string, input = 'transcript'): WorkflowBlock => ({ id, name: id.toUpperCase(), type: 'prompt', prompt_text: '', input });
const inputs = (blocks: WorkflowBlock[]) => blocks.map((x) => `${x.id}<${x.input}`);

test('moving and removing blocks reset every input that no longer points at an earlier block', () => {
  const chain = [b('a'), b('b', 'a'), b('c', 'b'), b('d', 'a')];
  const cases: [string, () => WorkflowBlock[], string[]][] = [
    ['second above first: its input reads the transcript', () => moveBlock(chain, 1, -1),
      ['b<transcript', 'a<transcript', 'c<b', 'd<a']],
    ['first below second: the same swap from the other side', () => moveBlock(chain, 0, 1),
      ['b<transcript', 'a<transcript', 'c<b', 'd<a']],
    ['third above second: it used the second', () => moveBlock(chain, 2, -1),
      ['a<transcript', 'c<transcript', 'b<a', 'd<a']],
    ['last up: its source is still earlier', () => moveBlock(chain, 3, -1),
      ['a<transcript', 'b<a', 'd<a', 'c<b']],
    ['first up: out of range, unchanged', () => moveBlock(chain, 0, -1), inputs(chain)],
    ['last down: out of range, unchanged', () => moveBlock(chain, 3, 1), inputs(chain)],
    ['removing the first resets both blocks that used it', () => removeBlock(chain, 0),
      ['b<transcript', 'c<b', 'd<transcript']],
    ['removing the second resets only the third', () => removeBlock(chain, 1),
      ['a<transcript', 'c<transcript', 'd<a']],
    ['removing the last changes no input', () => removeBlock(chain, 3), ['a<transcript', 'b<a', 'c<b']],
  ];
  for (const [name, run, want] of cases) assert.deepEqual(inputs(run()), want, name);
  assert.deepEqual(inputs(chain), ['a<transcript', 'b<a', 'c<b', 'd<a'], 'the original list is left alone');
});

test('new blocks and workflows carry their defaults; a blank name or a save under way cannot save', () => {
  const rnd = () => 0.4242429;
  assert.deepEqual(newPromptBlock(1700000000000, rnd), {
    id: 'blk-1700000000000-424242', name: 'New block', type: 'prompt', prompt_text: '', prompt_ref: null, input: 'transcript', model: null,
  });
  assert.deepEqual(newSendBlock(5, () => 0.9999999).send, { destination: 'kestrin_lead_flow', mode: 'ask' });
  assert.equal(newSendBlock(5, () => 0.9999999).id, 'blk-5-999999');
  assert.equal(newSendBlock(5).name, 'Send to CRM');
  const wf = newWorkflow(2, 9, rnd);
  assert.equal(wf.name, 'Workflow 3');
  assert.equal(wf.id, '');
  assert.deepEqual(wf.blocks.map((x) => x.name), ['New block']);
  const cases: [string, boolean, boolean][] = [['Stories', false, true], ['', false, false], ['  \t', false, false], ['Stories', true, false]];
  for (const [name, saving, want] of cases) assert.equal(canSave(name, saving), want, JSON.stringify([name, saving]));
});
