// Workflow editing without the page: new blocks, the send destinations, and
// the moves and removals that keep every block's input pointing at a block
// that still runs before it.
import type { Workflow, WorkflowBlock } from '../../bridge/records';

export interface Destination { id: string; label: string; target?: 'deal' | 'product' }

export const DESTINATIONS: readonly Destination[] = [
  { id: 'kestrin', label: 'Pavondi CRM (deal)', target: 'deal' },
  { id: 'kestrin_lead_flow', label: 'Pavondi CRM (create lead)' },
  { id: 'dovmer', label: 'Dovmer Delivery' },
  { id: 'tarvish', label: 'Tarvish Product HQ', target: 'product' },
];

export const destinationOf = (id: string | undefined) => DESTINATIONS.find((d) => d.id === id);
export const destinationLabel = (id: string | undefined) => destinationOf(id)?.label ?? id ?? '';

export const TRANSCRIPT = 'transcript';

/** Block ids: "blk-", the time in ms, "-" and a random integer below 1,000,000. */
export function blockId(now: number, random: () => number = Math.random): string {
  return `blk-${now}-${Math.floor(random() * 1_000_000)}`;
}

export function newPromptBlock(now: number, random?: () => number): WorkflowBlock {
  return {
    id: blockId(now, random), name: 'New block', type: 'prompt', prompt_text: '', prompt_ref: null,
    input: TRANSCRIPT, model: null,
  };
}

export function newSendBlock(now: number, random?: () => number): WorkflowBlock {
  return {
    id: blockId(now, random), name: 'Send to CRM', type: 'send', prompt_text: '', prompt_ref: null,
    input: TRANSCRIPT, model: null, send: { destination: 'kestrin_lead_flow', mode: 'ask' },
  };
}

/** The workflow "New workflow" saves: named after the count, with one prompt block. */
export function newWorkflow(existing: number, now: number, random?: () => number): Workflow {
  return { id: '', name: `Workflow ${existing + 1}`, blocks: [newPromptBlock(now, random)], created_at: 0 };
}

/** Inputs that name a block which no longer runs earlier read the transcript again. */
export function resetInputs(blocks: readonly WorkflowBlock[]): WorkflowBlock[] {
  const earlier = new Set<string>();
  return blocks.map((b) => {
    const keep = b.input === TRANSCRIPT || earlier.has(b.input);
    earlier.add(b.id);
    return keep ? b : { ...b, input: TRANSCRIPT };
  });
}

/** Swaps the block at `index` with its neighbour (`by` -1 up, +1 down); out of range changes nothing. */
export function moveBlock(blocks: readonly WorkflowBlock[], index: number, by: -1 | 1): WorkflowBlock[] {
  const other = index + by;
  if (index < 0 || index >= blocks.length || other < 0 || other >= blocks.length) return [...blocks];
  const next = [...blocks];
  [next[index], next[other]] = [next[other], next[index]];
  return resetInputs(next);
}

export function removeBlock(blocks: readonly WorkflowBlock[], index: number): WorkflowBlock[] {
  return resetInputs(blocks.filter((_, i) => i !== index));
}

export function updateBlock(blocks: readonly WorkflowBlock[], index: number, patch: Partial<WorkflowBlock>): WorkflowBlock[] {
  return blocks.map((b, i) => (i === index ? { ...b, ...patch } : b));
}

/** A blank name, or a save under way, keeps "Save workflow" disabled. */
export const canSave = (name: string, saving: boolean) => !saving && name.trim() !== '';
