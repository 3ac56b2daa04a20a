// Running a workflow over one meeting from the meeting view: blocks in
// order, each prompt block fed the transcript or an earlier block's output,
// send blocks asking first in "ask" mode; every output is stored as it comes.
import { errorText } from '../../bridge/invoke';
import type { Workflow, WorkflowBlock } from '../../bridge/records';
import { destinationLabel } from './blocks';

export const INPUT_LIMIT = 24000;
export const NO_SENDER = 'Not sent — sending isn\'t available here.';
export const DECLINED = 'Not sent — you declined.';
export const NEEDS_CONFIRMATION = 'Skipped — this ask-mode send needs confirmation.';

export const isSend = (b: WorkflowBlock) => b.type === 'send' && !!b.send;

export class BlockError extends Error {
  override name = 'BlockError';
  constructor(readonly blockId: string, message: string, cause?: unknown) { super(message, { cause }); }
}

export interface RunDeps {
  /** Generates from the input with the block's prompt as instruction and its model (or the default when null). */
  generate: (input: string, instruction: string, model: string | null) => Promise<string>;
  /** Stores a block's output (`set_workflow_output`). */
  store: (blockId: string, output: string) => Promise<void>;
  /** Sends the meeting; resolves with the send's message. */
  send?: (block: WorkflowBlock) => Promise<string>;
  /** Asks the user before an "ask" send; false when declined. */
  confirm?: (block: WorkflowBlock) => Promise<boolean>;
  onBlockStart?: (blockId: string) => void;
  onBlockOutput?: (blockId: string, output: string) => void;
}

async function sendOutput(block: WorkflowBlock, deps: RunDeps): Promise<string> {
  if (!deps.send) return NO_SENDER;
  if (block.send?.mode === 'ask') {
    if (!deps.confirm) return NEEDS_CONFIRMATION;
    if (!(await deps.confirm(block))) return DECLINED;
  }
  return (await deps.send(block)) || 'Not sent.';
}


/**
 * Runs one block with the input `inputOf` gives (it throws when the input is
 * missing), stores and reports its output; any failure becomes a BlockError.
 */
async function runBlock(
  block: WorkflowBlock, inputOf: () => string, deps: RunDeps,
  sendOf: (block: WorkflowBlock) => Promise<string> = (b) => sendOutput(b, deps),
): Promise<string> {
  deps.onBlockStart?.(block.id);
  let output: string;
  try {
    output = isSend(block)
      ? await sendOf(block)
      : await deps.generate(inputOf(), block.prompt_text, block.model ?? null);
    await deps.store(block.id, output);
  } catch (e) {
    throw e instanceof BlockError ? e : new BlockError(block.id, errorText(e), e);
  }
  deps.onBlockOutput?.(block.id, output);
  return output;
}

/** Every block in order, inputs cut to the limit; the first failure stops the run. */
async function runChain(
  workflow: Workflow, transcript: string, deps: RunDeps, sendOf?: (block: WorkflowBlock) => Promise<string>,
): Promise<Record<string, string>> {
  const outputs: Record<string, string> = {};
  for (const block of workflow.blocks) {
    outputs[block.id] = await runBlock(block, () => {
      if (block.input === 'transcript') return transcript.slice(0, INPUT_LIMIT);
      if (block.input in outputs) return outputs[block.input].slice(0, INPUT_LIMIT);
      throw new Error(`Block "${block.name}" depends on a block that has not run.`);
    }, deps, sendOf);
  }
  return outputs;
}

/** "Run all" from the meeting view. */
export function runWorkflowInteractive(workflow: Workflow, transcript: string, deps: RunDeps): Promise<Record<string, string>> {
  return runChain(workflow, transcript, deps);
}

/** What an automatic send reports back: whether the web app had it already. */
export interface SendReceipt { alreadySent: boolean }

export interface AutomationRunDeps {
  generate: RunDeps['generate'];
  store: RunDeps['store'];
  /** Sends the meeting now; absent while no destination can be reached from here. */
  send?: (block: WorkflowBlock) => Promise<SendReceipt>;
}

/**
 * The same chain for a tag automation: nobody is there to confirm, so
 * ask-mode sends are skipped and automatic ones go out at once.
 */
export function runWorkflowAutomation(workflow: Workflow, transcript: string, deps: AutomationRunDeps): Promise<Record<string, string>> {
  return runChain(workflow, transcript, { generate: deps.generate, store: deps.store }, async (block) => {
    if (block.send?.mode !== 'auto') return NEEDS_CONFIRMATION;
    if (!deps.send) return NO_SENDER;
    const destination = destinationLabel(block.send.destination);
    return (await deps.send(block)).alreadySent ? `Already sent to ${destination} earlier.` : `Sent to ${destination}.`;
  });
}

/**
 * One block on its own: its input is the transcript or the stored output of
 * its input block, passed whole. Sends ask first in "ask" mode.
 */
export function runSingleBlock(
  workflow: Workflow, block: WorkflowBlock, transcript: string, stored: Record<string, string>, deps: RunDeps,
): Promise<string> {
  return runBlock(block, () => {
    if (block.input === 'transcript') return transcript;
    if (block.input in stored) return stored[block.input];
    const source = workflow.blocks.find((b) => b.id === block.input);
    throw new Error(`Run “${source?.name ?? block.input}” first — this block uses its output.`);
  }, deps);
}
