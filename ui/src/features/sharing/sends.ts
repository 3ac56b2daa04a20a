// Sending a meeting to the user's connected products through the web app, and
// the proposed-actions pack for Dovmer: make sure there is a summary, mirror
// the meeting and its action items to the hosted account, then post the send.
// No DOM here: views, automations and folder rules all call the same object.
import { errorText } from '../../bridge/invoke';
import type { ActionItem, FullMeeting } from '../../bridge/records';
import { transcriptText } from '../../bridge/format';
import type { SummaryJobs, SummaryJobState } from '../../services/ai/summary-jobs';
import { AUTO_TITLE_PREFIX, generateTitle } from '../../services/ai/title';
import type { Generate, Track } from '../../services/ai/generate';
import { type WebAppDeps, errorOf, webAppRequest } from '../account';

export const CONNECTOR_LABELS: Readonly<Record<string, string>> = {
  kestrin: 'Pavondi CRM', dovmer: 'Dovmer Delivery', tarvish: 'Tarvish Product HQ', yurtle: 'Yurtle Vault',
};

/** Where each destination posts and the product it reaches. */
export const DESTINATIONS = {
  kestrin: { path: '/api/crm/push', label: 'Pavondi CRM', target: 'deal' },
  kestrin_lead_flow: { path: '/api/crm/leadflow', label: 'Pavondi CRM' },
  dovmer: { path: '/api/delivery/push', label: 'Dovmer Delivery' },
  dovmer_pack: { path: '/api/actions-pack/send', label: 'Dovmer' },
  tarvish: { path: '/api/insights/push', label: 'Tarvish Product HQ', target: 'product' },
} as const satisfies Record<string, { path: string; label: string; target?: 'deal' | 'product' }>;
export type Destination = keyof typeof DESTINATIONS;

export const isDestination = (d: string): d is Destination => Object.hasOwn(DESTINATIONS, d);

export const SEND_TEXTS = {
  signIn: 'Sign in to send.',
  needsDeal: 'This send needs a deal target.',
  needsProduct: 'This send needs a product target.',
  unknown: (d: string) => `Unknown destination ${d}.`,
  failed: (status: number) => `Send failed (${status}).`,
  packSignIn: 'Sign in to send meetings to Dovmer.',
  packNoTranscript: 'This meeting has no transcript yet — nothing to send to Dovmer.',
  packNoModel: 'No AI model is set up to write the summary Dovmer needs — add one in Settings.',
  packSummaryFailed: (error: string | null) => `Couldn't generate the summary Dovmer needs${error ? `: ${error}` : '.'}`,
  packPushFailed: (error: string) => `Couldn't sync this meeting to your Sonvel cloud before sending to Dovmer: ${error}`,
  packItemsFailed: (stage: ItemStage, error: string) =>
    `Couldn't sync this meeting's action items to your Sonvel cloud — nothing was sent to Dovmer (${stage}: ${error}).`,
  packFailed: (status: number) => `Send to Dovmer failed (${status}).`,
} as const;

export interface SendTarget { type: 'deal' | 'product'; id: string; name: string }
export interface Send {
  destination: string;
  mode?: 'ask' | 'auto';
  target?: { type?: string; id?: string; name?: string } | null;
  includeTranscript?: boolean;
}

/** The web app's answer, passed on as it came, plus what this side adds. */
export interface SendResult {
  kind?: string;
  name?: string;
  existed?: boolean;
  todosMessage?: string;
  pushedAt?: string;
  alreadySent?: boolean;
  summaryGenerated?: boolean;
  [key: string]: unknown;
}

export interface Connector { id: string; name: string }

/** Hosted copies of a meeting's action items, as the pack compares them. */
export interface CloudActionItem {
  id: string;
  title?: string | null;
  due?: string | null;
  meeting_title?: string | null;
  project_id?: string | null;
}
export type ItemStage = 'read local' | 'read cloud' | 'insert' | 'update';
export type ItemPatch = Partial<Pick<CloudActionItem, 'title' | 'due' | 'meeting_title' | 'project_id'>>;

/** The hosted account's side of the pack: filled by hosted sync, not connected by default. */
export interface PackCloud {
  pushMeeting(meetingId: string): Promise<void>;
  readActionItems(meetingId: string): Promise<CloudActionItem[]>;
  /** Inserts new rows owned by `ownerId`; an id already there is skipped. */
  insertActionItems(items: ActionItem[], ownerId: string): Promise<void>;
  updateActionItem(id: string, patch: ItemPatch): Promise<void>;
}

export const CLOUD_NOT_CONNECTED = 'Syncing to your Sonvel cloud isn\'t available in this version yet.';
export const notConnectedCloud: PackCloud = {
  pushMeeting: async () => { throw new Error(CLOUD_NOT_CONNECTED); },
  readActionItems: async () => { throw new Error(CLOUD_NOT_CONNECTED); },
  insertActionItems: async () => { throw new Error(CLOUD_NOT_CONNECTED); },
  updateActionItem: async () => { throw new Error(CLOUD_NOT_CONNECTED); },
};

export interface SendDeps extends WebAppDeps {
  track: Track;
  /** The machine's IANA time zone. */
  timeZone: () => string;
  userId: () => string | null;
  jobs: SummaryJobs;
  getMeeting: (id: string) => Promise<FullMeeting>;
  /** Writes title, notes, summary and folder of a meeting. */
  updateMeeting: (m: { id: string; title: string; notes: string; summary: string; projectId: string | null }) => Promise<unknown>;
  localActionItems: (meetingId: string) => Promise<ActionItem[]>;
  generate: Generate;
  /** Instruction of the selected summary prompt (else the first). */
  summaryPrompt: () => string;
  autogenModel: () => string;
  responseLength: () => 'standard' | 'detailed';
  isNoAi: (e: unknown) => boolean;
  isConsent: (e: unknown) => boolean;
  cloud: PackCloud;
}

export interface PackOptions { includeTranscript?: boolean; resend?: boolean; interactive?: boolean }

const norm = (v: unknown) => (v === undefined || v === '' ? null : v);

/** What the hosted rows need so they match the local items: new rows and per-row patches of changed fields. */
export function actionItemChanges(local: readonly ActionItem[], cloud: readonly CloudActionItem[]) {
  const byId = new Map(cloud.map((r) => [r.id, r]));
  const inserts: ActionItem[] = [];
  const patches: { id: string; patch: ItemPatch }[] = [];
  for (const item of local) {
    const row = byId.get(item.id);
    if (!row) { inserts.push(item); continue; }
    const patch: ItemPatch = {};
    for (const k of ['title', 'due', 'meeting_title', 'project_id'] as const) {
      if (norm(item[k]) !== norm(row[k])) patch[k] = (norm(item[k]) as string | null);
    }
    if (Object.keys(patch).length > 0) patches.push({ id: item.id, patch });
  }
  return { inserts, patches };
}

/** The line shown after a send (meeting view, approvals). */
export function sendMessage(destination: string, result: SendResult): string {
  const label = isDestination(destination) ? DESTINATIONS[destination].label : destination;
  if (result.alreadySent) return `Already sent to ${label} earlier.`;
  const todos = typeof result.todosMessage === 'string' && result.todosMessage ? ` ${result.todosMessage}` : '';
  if (result.kind === 'lead' && typeof result.name === 'string' && result.name) {
    return `${result.existed === true ? 'Linked to existing lead' : 'Created lead'} “${result.name}”.${todos}`;
  }
  return `Sent to ${label}.${todos}`;
}

export class Sends {
  constructor(private deps: SendDeps) {}

  userId(): string | null { return this.deps.userId(); }
  private signedIn(): boolean { return this.deps.userId() !== null; }

  private sent(destination: string, success: boolean, interactive: boolean): void {
    this.deps.track('meeting_sent', {
      destination: isDestination(destination) ? destination : 'other', trigger: interactive ? 'manual' : 'automation', success,
    });
  }

  /** The user's connected products; none when signed out or on any failure. */
  async connectors(): Promise<Connector[]> {
    if (!this.signedIn()) return [];
    try {
      const a = await webAppRequest(this.deps, 'GET', '/api/connectors');
      if (!a.ok || !Array.isArray(a.body.providers)) return [];
      const out: Connector[] = [];
      for (const p of a.body.providers as unknown[]) {
        if (!p || typeof p !== 'object') continue;
        const { id, name, account } = p as { id?: unknown; name?: unknown; account?: { status?: unknown } | null };
        if (typeof id !== 'string' || !Object.hasOwn(CONNECTOR_LABELS, id)) continue;
        if (!account || typeof account !== 'object' || account.status === 'error') continue;
        out.push({ id, name: CONNECTOR_LABELS[id] ?? (typeof name === 'string' ? name : id) });
      }
      return out;
    } catch {
      return [];
    }
  }

  /** Sends a meeting to one destination; every check that needs no answer runs before any request. */
  async send(meetingId: string, send: Send, interactive = false): Promise<SendResult> {
    if (!this.signedIn()) throw new Error(SEND_TEXTS.signIn);
    const d = send.destination;
    if (!isDestination(d)) throw new Error(SEND_TEXTS.unknown(d));
    if (d === 'dovmer_pack') return this.sendPack(meetingId, { includeTranscript: send.includeTranscript, interactive });
    const spec: { path: string; target?: 'deal' | 'product' } = DESTINATIONS[d];
    if (spec.target && !send.target?.id) throw new Error(spec.target === 'deal' ? SEND_TEXTS.needsDeal : SEND_TEXTS.needsProduct);
    const body: Record<string, unknown> = { meetingId };
    if (spec.target) body.target = { type: spec.target, id: send.target!.id, name: send.target!.name ?? '' };
    if (d === 'kestrin' || d === 'kestrin_lead_flow') body.timeZone = this.deps.timeZone();
    let a;
    try {
      a = await webAppRequest(this.deps, 'POST', spec.path, body);
    } catch (e) {
      this.sent(d, false, interactive);
      throw e;
    }
    if (a.status === 409) return { ...a.body, alreadySent: true };
    this.sent(d, a.ok, interactive);
    if (!a.ok) throw new Error(errorOf(a.body) ?? SEND_TEXTS.failed(a.status));
    return a.body as SendResult;
  }

  /** The proposed-actions pack; records the send's outcome once it is known. */
  async sendPack(meetingId: string, opts: PackOptions = {}): Promise<SendResult> {
    if (!this.signedIn()) throw new Error(SEND_TEXTS.packSignIn);
    const interactive = opts.interactive === true;
    let result: SendResult;
    try {
      result = await this.pack(meetingId, opts);
    } catch (e) {
      this.sent('dovmer_pack', false, interactive);
      throw e;
    }
    if (!result.alreadySent) this.sent('dovmer_pack', true, interactive);
    return result;
  }

  private async pack(meetingId: string, opts: PackOptions): Promise<SendResult> {
    const { deps } = this;
    await deps.jobs.wait(meetingId);
    let meeting = await deps.getMeeting(meetingId);
    if (!(meeting.segments ?? []).some((s) => s.text.trim())) {
      throw new Error(SEND_TEXTS.packNoTranscript);
    }
    let summaryGenerated = false;
    if (!meeting.summary.trim()) {
      this.startSummary(meeting, opts.interactive === true);
      const state = await deps.jobs.wait(meetingId);
      meeting = await deps.getMeeting(meetingId);
      if (!meeting.summary.trim()) throw this.summaryError(state);
      summaryGenerated = true;
    }
    try {
      await deps.cloud.pushMeeting(meetingId);
    } catch (e) {
      throw new Error(SEND_TEXTS.packPushFailed(errorText(e)));
    }
    await this.syncActionItems(meetingId);
    const a = await webAppRequest(deps, 'POST', DESTINATIONS.dovmer_pack.path, {
      meetingId, includeTranscript: opts.includeTranscript === true, resend: opts.resend === true, timezone: deps.timeZone(),
    });
    if (a.status === 409) return { ...a.body, alreadySent: true };
    if (!a.ok) throw new Error(errorOf(a.body) ?? SEND_TEXTS.packFailed(a.status));
    deps.track('feature_used', { feature: 'dovmer_send', action: 'used' });
    return { ...a.body, summaryGenerated };
  }

  /** A summary job that re-reads the meeting before saving and writes only the summary (and an automatic title). */
  private startSummary(meeting: FullMeeting, interactive: boolean): void {
    const { deps } = this;
    const model = deps.autogenModel();
    let title: string | null = null;
    deps.jobs.start(meeting.id, async () => {
      if (meeting.title.startsWith(AUTO_TITLE_PREFIX)) title = await generateTitle(meeting.segments, interactive, deps.generate, model);
      return deps.generate(transcriptText(meeting.segments), deps.summaryPrompt(), model, { length: deps.responseLength(), interactive });
    }, {
      onSuccess: async (summary) => {
        const now = await deps.getMeeting(meeting.id);
        await deps.updateMeeting({
          id: now.id,
          title: title && now.title.startsWith(AUTO_TITLE_PREFIX) ? title : now.title,
          notes: now.notes,
          summary,
          projectId: now.project_id,
        });
      },
    });
  }

  private summaryError(state: SummaryJobState): unknown {
    if (state.status === 'error') {
      if (this.deps.isNoAi(state.cause)) return new Error(SEND_TEXTS.packNoModel);
      if (this.deps.isConsent(state.cause)) return state.cause;
      return new Error(SEND_TEXTS.packSummaryFailed(state.error ?? null));
    }
    return new Error(SEND_TEXTS.packSummaryFailed(null));
  }

  private async syncActionItems(meetingId: string): Promise<void> {
    const { deps } = this;
    const stage = async <T>(name: ItemStage, work: () => Promise<T>): Promise<T> => {
      try { return await work(); } catch (e) { throw new Error(SEND_TEXTS.packItemsFailed(name, errorText(e))); }
    };
    const local = (await stage('read local', () => deps.localActionItems(meetingId))).filter((i) => i.status !== 'suggested');
    if (local.length === 0) return;
    const cloud = await stage('read cloud', () => deps.cloud.readActionItems(meetingId));
    const { inserts, patches } = actionItemChanges(local, cloud);
    const owner = deps.userId();
    if (inserts.length > 0) await stage('insert', () => deps.cloud.insertActionItems(inserts, owner ?? ''));
    for (const p of patches) await stage('update', () => deps.cloud.updateActionItem(p.id, p.patch));
  }
}
