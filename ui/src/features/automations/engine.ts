// The tag automations engine: a rule checks a meeting (quick conditions, else
// AI classification), tags it and runs its actions once per meeting, each step
// kept in a ledger (locally, and in the hosted backend when signed in). Live
// runs for arriving meetings, retro runs over past ones, and a replay of the
// pairs that waited for cloud-AI consent.
import { errorText } from '../../bridge/invoke';
import {
  addMeetingTag, getMeeting, hasAutomationRun, listAutomations, listWorkflows, moveMeetingToProject,
  recordAutomationRun, setWorkflowOutput, updateMeeting,
} from '../../bridge/commands.gen';
import { transcriptText } from '../../bridge/format';
import type { FullMeeting, LedgerRow, Workflow } from '../../bridge/records';
import type { KeyValueStore } from '../../services/kv-store';
import { type Generate, type Track, countBucket } from '../../services/ai/generate';
import { type SendReceipt, runWorkflowAutomation } from '../workflows';
import type { WorkflowBlock } from '../../bridge/records';
import type { AutomationCloud } from '../../services/automation-cloud';
import {
  type Automation, type AutomationSend, CLASSIFY_INSTRUCTION, type MeetingFacts, type StoredAutomation, classifyInput,
  meetingFacts, quickMatch, readAutomation, readClassifyReply,
} from './match';

export const DEFERRED_KEY = 'sonvel.automations.consentDeferred';
export const SUMMARY_INPUT_LIMIT = 24000;

/** The hosted copy of the ledger and tags; signed out it does nothing. */
export type { AutomationCloud, LedgerRow };

export const signedOutCloud: AutomationCloud = {
  signedIn: () => false,
  hasRun: async () => false,
  insertRun: async () => true,
  addMeetingTag: async () => {},
  pushMeeting: async () => {},
};

/** A send to a web-app destination; only reached when signed in. */
export type Sender = (send: AutomationSend, meeting: FullMeeting) => Promise<unknown>;
export const noSender: Sender = async () => { throw new Error('Sending is not available.'); };

/** Sends one workflow send block's meeting now; only installed where sends can reach their destination. */
export type WorkflowSender = (block: WorkflowBlock, meetingId: string) => Promise<SendReceipt>;

/** Runs a workflow over a transcript for an automation. */
export type WorkflowRunner = (workflow: Workflow, meetingId: string, transcript: string, model: string | null) => Promise<void>;

export interface EngineDeps {
  generate: Generate;
  track: Track;
  defaultModel: () => string;
  autogenModel: () => string;
  store: KeyValueStore;
  isConsentError: (e: unknown) => boolean;
  cloud?: AutomationCloud;
  sender?: Sender;
  runWorkflow?: WorkflowRunner;
  workflowSender?: WorkflowSender;
  /** Maps retired model ids of stored blocks to their replacements. */
  mapModel?: (id: string) => string;
}

export interface Counts { matched: number; executed: number; queued: number; failed: number; deferred: number }
export interface OneResult extends Counts { matchedBy: 'rule' | 'ai' | null; alreadyDone: boolean; errors: string[] }

const zero = (): Counts => ({ matched: 0, executed: 0, queued: 0, failed: 0, deferred: 0 });
const pairKey = (meetingId: string, tagId: string) => `${meetingId}\u0000${tagId}`;

export interface RetroOptions {
  concurrency?: number;
  strict?: boolean;
  signal?: AbortSignal;
  onProgress?: (p: RetroResult) => void;
}
export interface RetroResult extends Counts { total: number; evaluated: number; errors: number }

export class TagAutomations {
  private queues = new Map<string, Promise<unknown>>();
  private cloud: AutomationCloud;

  constructor(private deps: EngineDeps) { this.cloud = deps.cloud ?? signedOutCloud; }

  /** A workflow block wraps the error it met; the consent question may sit inside. */
  private consent(e: unknown): boolean {
    return this.deps.isConsentError(e) || this.deps.isConsentError((e as { cause?: unknown } | null)?.cause);
  }

  setCloud(c: AutomationCloud | null): void { this.cloud = c ?? signedOutCloud; }
  setSender(s: Sender | null): void { this.deps.sender = s ?? undefined; }
  setWorkflowSender(s: WorkflowSender | null): void { this.deps.workflowSender = s ?? undefined; }

  // --- consent-deferred pairs --------------------------------------------------

  deferredPairs(): [string, string][] {
    try {
      const v = JSON.parse(this.deps.store.getItem(DEFERRED_KEY) ?? '[]');
      return (Array.isArray(v) ? v : []).filter((x): x is string => typeof x === 'string' && x.includes('\u0000'))
        .map((x) => x.split('\u0000') as [string, string]);
    } catch {
      return [];
    }
  }

  private setDeferred(meetingId: string, tagId: string, on: boolean): void {
    const keys = this.deferredPairs().map(([m, t]) => pairKey(m, t)).filter((k) => k !== pairKey(meetingId, tagId));
    if (on) keys.push(pairKey(meetingId, tagId));
    this.deps.store.setItem(DEFERRED_KEY, JSON.stringify(keys));
  }

  private isDeferred(meetingId: string, tagId: string): boolean {
    return this.deferredPairs().some(([m, t]) => m === meetingId && t === tagId);
  }

  // --- ledger ---------------------------------------------------------------------

  async alreadyRan(meetingId: string, tagId: string, action: string): Promise<boolean> {
    if (this.cloud.signedIn()) {
      try { if (await this.cloud.hasRun(meetingId, tagId, action)) return true; } catch { /* local ledger decides */ }
    }
    try { return (await hasAutomationRun<boolean>({ meetingId, tagId, action })) === true; } catch { return false; }
  }

  async record(row: LedgerRow): Promise<boolean> {
    let inserted = true;
    if (this.cloud.signedIn()) {
      try { inserted = await this.cloud.insertRun(row); } catch { inserted = true; }
    }
    await recordAutomationRun({ run: {
      meeting_id: row.meeting_id, tag_id: row.tag_id, action: row.action, status: row.status,
      detail_json: JSON.stringify(row.detail), ran_by: 'desktop', ran_at: 0,
    } }).catch(() => {});
    return inserted;
  }

  // --- one automation over one meeting --------------------------------------------

  /** Serialised per meeting and tag; different pairs run in parallel. */
  runOne(auto: Automation, facts: MeetingFacts, strict = false): Promise<OneResult> {
    const key = pairKey(facts.id, auto.tag_id);
    const prev = this.queues.get(key) ?? Promise.resolve();
    const next = prev.catch(() => {}).then(() => this.runOneNow(auto, facts, strict));
    this.queues.set(key, next);
    const drop = () => { if (this.queues.get(key) === next) this.queues.delete(key); };
    next.then(drop, drop);
    return next;
  }

  private async classify(auto: Automation, facts: MeetingFacts): Promise<boolean> {
    const hint = (auto.ai_classify.hint ?? '').trim();
    if (!auto.ai_classify.enabled || !hint) return false;
    const reply = await this.deps.generate(classifyInput(hint, facts), CLASSIFY_INSTRUCTION,
      auto.ai_classify.model || this.deps.defaultModel(), { interactive: false });
    return readClassifyReply(reply);
  }

  private async runOneNow(auto: Automation, facts: MeetingFacts, strict: boolean): Promise<OneResult> {
    const tagId = auto.tag_id;
    const result: OneResult = { ...zero(), matchedBy: null, alreadyDone: false, errors: [] };
    if (await this.alreadyRan(facts.id, tagId, 'tag')) {
      result.matched = 1;
      if (!this.isDeferred(facts.id, tagId)) { result.alreadyDone = true; return result; }
      const c = await this.runActions(auto, facts.id, result.errors);
      this.setDeferred(facts.id, tagId, c.deferred > 0);
      return { ...result, ...c, matched: 1 };
    }
    let by: 'rule' | 'ai' | null = quickMatch(auto.match, facts) ? 'rule' : null;
    if (!by) {
      try {
        if (await this.classify(auto, facts)) by = 'ai';
      } catch (e) {
        // Waiting for consent is not "no match": the pair is tried again once consent is granted.
        if (this.deps.isConsentError(e)) {
          this.setDeferred(facts.id, tagId, true);
          return { ...result, deferred: 1 };
        }
        if (strict) throw e;
      }
    }
    if (!by) {
      if (this.isDeferred(facts.id, tagId)) this.setDeferred(facts.id, tagId, false);
      return result;
    }
    result.matched = 1;
    result.matchedBy = by;
    const inserted = await this.record({ meeting_id: facts.id, tag_id: tagId, action: 'tag', status: 'done', detail: { matched_by: by } });
    await addMeetingTag({ meetingId: facts.id, tagId, addedBy: by }).catch(() => {});
    if (this.cloud.signedIn()) await this.cloud.addMeetingTag(facts.id, tagId, by).catch(() => {});
    if (!inserted) { result.alreadyDone = true; return result; }
    const c = await this.runActions(auto, facts.id, result.errors);
    this.setDeferred(facts.id, tagId, c.deferred > 0);
    return { ...result, ...c, matched: 1 };
  }

  private async runActions(auto: Automation, meetingId: string, errors: string[]): Promise<Counts> {
    const c = zero();
    const a = auto.actions;
    const tagId = auto.tag_id;
    let meeting: FullMeeting | null = null;
    const load = async () => (meeting ??= await getMeeting<FullMeeting>({ id: meetingId }));
    const step = async (action: string, fn: () => Promise<'deferred' | LedgerRow['detail'] & { status?: string; counted?: keyof Counts | null }>) => {
      if (await this.alreadyRan(meetingId, tagId, action)) return;
      let out: Awaited<ReturnType<typeof fn>>;
      try {
        out = await fn();
      } catch (e) {
        if (this.consent(e)) { c.deferred++; return; }
        errors.push(errorText(e));
        c.failed++;
        await this.record({ meeting_id: meetingId, tag_id: tagId, action, status: 'failed', detail: { error: errorText(e) } });
        return;
      }
      if (out === 'deferred') { c.deferred++; return; }
      const { status = 'done', counted = 'executed', ...detail } = out;
      if (counted) c[counted]++;
      await this.record({ meeting_id: meetingId, tag_id: tagId, action, status, detail });
    };

    if (a.project_id) {
      const projectId = a.project_id;
      if (!(await this.alreadyRan(meetingId, tagId, 'move'))) {
        try {
          await moveMeetingToProject({ meetingId, projectId });
          if (this.cloud.signedIn()) await this.cloud.pushMeeting(await load()).catch(() => {});
          c.executed++;
          await this.record({ meeting_id: meetingId, tag_id: tagId, action: 'move', status: 'done', detail: { project_id: projectId, error: null } });
        } catch (e) {
          c.failed++;
          errors.push(errorText(e));
          await this.record({ meeting_id: meetingId, tag_id: tagId, action: 'move', status: 'failed', detail: { project_id: projectId, error: errorText(e) } });
        }
      }
    }
    if (a.workflow_id) {
      const workflowId = a.workflow_id;
      await step('workflow', async () => {
        const wf = ((await listWorkflows<Workflow[]>()) ?? []).find((w) => w.id === workflowId);
        if (!wf) throw new Error('workflow not found');
        const m = await load().catch(() => null);
        if (!m || wf.blocks.length === 0) throw new Error('empty workflow or meeting');
        await (this.deps.runWorkflow ?? this.defaultWorkflow)(wf, meetingId, transcriptText(m.segments ?? []), a.actions_model ?? null);
        return { workflow_id: workflowId, error: null };
      });
    }
    if (a.summary_prompt_text || a.summary_model || a.prompt_id) {
      await step('summary', async () => {
        const m = await load();
        const text = transcriptText(m.segments ?? []);
        const model = a.summary_model || this.deps.defaultModel();
        let generated = false;
        if (!(m.summary ?? '').trim() && a.summary_prompt_text && text.trim()) {
          const summary = await this.deps.generate(text.slice(0, SUMMARY_INPUT_LIMIT), a.summary_prompt_text, model, { interactive: false });
          // Generation takes long: read again and write nothing when a summary appeared meanwhile,
          // keeping whatever title, notes and folder the meeting has now.
          const now = await getMeeting<FullMeeting>({ id: meetingId });
          if (!(now.summary ?? '').trim()) {
            const saved = await updateMeeting<FullMeeting>({ id: meetingId, title: now.title, notes: now.notes, summary, projectId: now.project_id });
            if (this.cloud.signedIn()) await this.cloud.pushMeeting(saved ?? now).catch(() => {});
            generated = true;
          }
        }
        return { prompt_id: a.prompt_id ?? null, summary_model: model, generated, error: null, counted: generated ? 'executed' : null };
      });
    }
    for (const send of a.sends ?? []) {
      await step(`send:${send.destination}`, async () => {
        if (send.mode === 'auto' && this.cloud.signedIn()) {
          const result = await (this.deps.sender ?? noSender)(send, await load());
          return { send, result };
        }
        return { send, status: 'pending_approval', counted: 'queued' };
      });
    }
    return c;
  }

  private defaultWorkflow: WorkflowRunner = async (wf, meetingId, transcript, model) => {
    const map = this.deps.mapModel ?? ((id: string) => id);
    const sender = this.deps.workflowSender;
    await runWorkflowAutomation(wf, transcript, {
      generate: (input, instruction, m) => this.deps.generate(input, instruction, map(m || model || this.deps.defaultModel()), { interactive: false }),
      store: async (blockId, output) => { await setWorkflowOutput({ meetingId, workflowId: wf.id, blockId, output }); },
      send: sender && ((block) => sender(block, meetingId)),
    });
  };

  // --- runs -------------------------------------------------------------------------

  private async automations(): Promise<Automation[]> {
    return ((await listAutomations<StoredAutomation[]>()) ?? []).map(readAutomation);
  }

  /** Every enabled automation (or only one tag) over one meeting's facts. */
  async liveRun(facts: MeetingFacts, only?: string): Promise<Counts> {
    let list: Automation[];
    try { list = (await this.automations()).filter((a) => a.enabled && (!only || a.tag_id === only)); } catch { return zero(); }
    const sum = zero();
    for (const a of list) {
      try {
        const r = await this.runOne(a, facts);
        sum.matched += r.matched;
        sum.executed += r.executed; sum.queued += r.queued; sum.failed += r.failed; sum.deferred += r.deferred;
      } catch { /* one automation's error never stops the others */ }
    }
    if (sum.matched > 0) {
      this.deps.track('automation_run', {
        kind: 'tag_rule', trigger: only ? 'manual' : 'live', status: sum.failed > 0 ? 'failed' : 'ok',
        meetings: countBucket(1), actions: countBucket(sum.executed + sum.queued), failed: countBucket(sum.failed),
      });
    }
    return sum;
  }

  /** A freshly saved recording: its facts with source "desktop". */
  async runOnSaved(meetingId: string): Promise<Counts> {
    try {
      const m = await getMeeting<FullMeeting>({ id: meetingId });
      return await this.liveRun(meetingFacts(m, 'desktop'));
    } catch {
      return zero();
    }
  }

  /**
   * The meeting page's run: one consent question for every model the enabled
   * automations may use (a refusal still runs them), then a live run. Throws
   * when the automations or the meeting cannot be read.
   */
  async runOnMeeting(meetingId: string, ensureConsent: (models: string[]) => Promise<unknown>): Promise<Counts> {
    const list = (await this.automations()).filter((a) => a.enabled);
    const workflows = list.some((a) => a.actions.workflow_id) ? ((await listWorkflows<Workflow[]>().catch(() => [])) ?? []) : [];
    const models = new Set(list.flatMap((a) => automationModels(a, workflows, this.deps.defaultModel(), this.deps.autogenModel())));
    if (models.size > 0) await ensureConsent([...models]).catch(() => false);
    return this.liveRun(meetingFacts(await getMeeting<FullMeeting>({ id: meetingId })));
  }

  async runOnIds(ids: readonly string[]): Promise<void> {
    for (const id of ids) {
      try { await this.liveRun(meetingFacts(await getMeeting<FullMeeting>({ id }))); } catch { /* next meeting */ }
    }
  }

  async retroRun(tagId: string, meetingIds: readonly string[], opts: RetroOptions = {}): Promise<RetroResult> {
    const r: RetroResult = { ...zero(), total: meetingIds.length, evaluated: 0, errors: 0 };
    let auto: Automation | undefined;
    try { auto = (await this.automations()).find((a) => a.tag_id === tagId); } catch { auto = undefined; }
    if (!auto) {
      if (opts.strict) { r.errors = r.evaluated = meetingIds.length; }
      return r;
    }
    const n = Math.min(5, Math.max(1, Math.trunc(opts.concurrency ?? 3)));
    for (let i = 0; i < meetingIds.length; i += n) {
      if (opts.signal?.aborted) break;
      await Promise.all(meetingIds.slice(i, i + n).map(async (id) => {
        try {
          const one = await this.runOne(auto!, meetingFacts(await getMeeting<FullMeeting>({ id })), opts.strict === true);
          r.matched += one.matched; r.executed += one.executed; r.queued += one.queued; r.failed += one.failed;
          r.deferred += one.deferred;
        } catch (e) {
          if (this.deps.isConsentError(e)) r.deferred++;
          else r.errors++;
        }
        r.evaluated++;
        opts.onProgress?.({ ...r });
      }));
    }
    this.deps.track('automation_run', {
      kind: 'tag_rule', trigger: 'retro', status: r.errors > 0 || r.failed > 0 ? 'failed' : 'ok',
      meetings: countBucket(r.evaluated), actions: countBucket(r.executed + r.queued), failed: countBucket(r.failed),
    });
    return r;
  }

  /** Consent granted: every pair that waited runs again, limited to its tag. */
  async replayDeferred(): Promise<void> {
    for (const [meetingId, tagId] of this.deferredPairs()) {
      try { await this.liveRun(meetingFacts(await getMeeting<FullMeeting>({ id: meetingId })), tagId); } catch { /* stays deferred */ }
    }
  }
}

/** The models an automation may use, for asking cloud-AI consent ahead of a run. */
export function automationModels(a: Automation, workflows: readonly Workflow[], defaultModel: string, autogenModel: string): string[] {
  const out = new Set<string>();
  if (a.ai_classify.enabled && (a.ai_classify.hint ?? '').trim()) out.add(a.ai_classify.model || defaultModel);
  const wf = a.actions.workflow_id ? workflows.find((w) => w.id === a.actions.workflow_id) : undefined;
  for (const b of wf?.blocks ?? []) {
    if (b.type === 'send') { if (b.send?.destination === 'dovmer_pack' && b.send.mode === 'auto') out.add(autogenModel); }
    else out.add(b.model || defaultModel);
  }
  if (a.actions.summary_prompt_text) out.add(a.actions.summary_model || defaultModel);
  if ((a.actions.sends ?? []).some((s) => s.destination === 'dovmer_pack')) out.add(autogenModel);
  return [...out];
}
