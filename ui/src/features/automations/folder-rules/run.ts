// Folder rules at work: the scheduler tick, claiming a run and processing it
// (digest, task suggestions, tag automations, sends), with a per-meeting item
// ledger in the backend so that failed or waiting items are retried later.
import { errorText } from '../../../bridge/invoke';
import {
  folderRuleClaim, folderRuleFinish, folderRuleGet, folderRuleItemsDone, folderRuleItemsUnfinished, folderRuleMeetings,
  folderRuleRecordItem, folderRulesList, getMeeting, insertReportOutput, listActionItems, listProjects, setMeetingActionItems,
} from '../../../bridge/commands.gen';
import type { ActionItem, FullMeeting, NewActionItem, Project, ProjectMember } from '../../../bridge/records';
import type { KeyValueStore } from '../../../services/kv-store';
import { type Generate, type Track, countBucket } from '../../../services/ai/generate';
import type { RetroResult } from '../engine';
import { MAX_MEETINGS, type ReportOutput, countPart, formatSummaries, mediumDate } from '../../reports';
import {
  type FolderRule, type RuleConfig, dueTest, manualPeriodKey, readRuleConfig, shiftPeriods,
} from './schedule';

export interface FolderRuleMeeting {
  id: string; title: string; project_id: string | null; created_at: number; filed_at: number; summary: string;
}

export interface FolderRuleRun {
  id: string; rule_id: string; period_key: string; trigger: string; status: string; started_at: number;
  finished_at: number | null; meeting_count: number; output_id: string | null; detail: string; attempts: number;
}

export const UNRECORDED_KEY = 'sonvel.folderRules.unrecordedSends';
export const SIGN_IN_TO_SEND = 'Sign in to send.';
export const WAITING_CONSENT = 'Waiting for permission to use cloud AI.';
export const FOLDER_GONE = 'This folder no longer exists.';
export const COULD_NOT_EVALUATE = 'The automation could not evaluate this meeting.';

export interface FolderRuleDeps {
  now: () => number;
  generate: Generate;
  track: Track;
  defaultModel: () => string;
  store: KeyValueStore;
  isConsentError: (e: unknown) => boolean;
  notifyReport: (name: string, count: number) => Promise<void>;
  extract: (m: FullMeeting, model: string, members: ProjectMember[]) => Promise<NewActionItem[]>;
  /** One tag automation over one meeting, strictly, one at a time. */
  runAutomation: (tagId: string, meetingId: string) => Promise<RetroResult>;
  /** Outside pieces with a signed-out default. */
  userId?: () => string | null;
  members?: (projectId: string) => Promise<ProjectMember[]>;
  send?: (destination: string, meetingId: string, opts: { mode: 'auto'; includeTranscript?: boolean }) => Promise<unknown>;
  /** Whether an auto-sort run is running or cancelling. */
  autosortActive?: () => boolean;
}

export interface RunOutcome { ran: boolean; busy?: boolean; status?: string; meetingCount?: number; outputId?: string | null; detail?: RunDetail }

interface ItemCounts { pending?: number; gave_up?: number; error?: string }
export interface RunDetail {
  error?: string;
  carried?: number;
  digest?: { output_id?: string; error?: string };
  tasks?: { extracted: number; skipped: number; failed: number } & ItemCounts;
  automations?: ({ tag_id: string; matched: number; executed: number; queued: number; failed: number; errors: number } & ItemCounts)[];
  sends?: ({ destination: string; sent: number; failed: number } & ItemCounts)[];
}


interface Unrecorded { rule: string; meeting: string; action: string; detail: string }

export class FolderRuleRunner {
  private running = new Set<string>();
  private ticking = false;
  private listeners = new Set<() => void>();

  constructor(private deps: FolderRuleDeps) {}

  onChange(fn: () => void): () => void { this.listeners.add(fn); return () => { this.listeners.delete(fn); }; }
  changed(): void { for (const fn of [...this.listeners]) { try { fn(); } catch { /* a listener never stops a run */ } } }
  busy(ruleId: string): boolean { return this.running.has(ruleId); }

  /** One scheduler pass; returns how many rules ran. */
  async tick(): Promise<number> {
    if (this.ticking || this.deps.autosortActive?.()) return 0;
    this.ticking = true;
    try {
      const [rules, projects] = await Promise.all([
        folderRulesList<FolderRule[]>({ projectId: null }), listProjects<Project[]>(),
      ]);
      const ids = new Set((projects ?? []).map((p) => p.id));
      let ran = 0;
      for (const rule of rules ?? []) {
        if (!ids.has(rule.project_id)) continue;
        const due = dueTest(rule, this.deps.now());
        if (!due.due) continue;
        try {
          const r = await this.runRule(rule.id, 'schedule', { periodKey: due.periodKey, occurrence: due.occurrence, notify: true });
          if (r.ran) ran++;
        } catch { /* one rule's failure never stops the others */ }
      }
      return ran;
    } catch {
      return 0;
    } finally {
      this.ticking = false;
    }
  }

  async runRule(
    ruleId: string, trigger: 'schedule' | 'manual', opts: { periodKey?: string; occurrence?: number; notify?: boolean } = {},
  ): Promise<RunOutcome> {
    if (this.running.has(ruleId)) return { ran: false, busy: true };
    this.running.add(ruleId);
    this.changed();
    try {
      const key = trigger === 'manual' ? manualPeriodKey(this.deps.now()) : opts.periodKey!;
      const fresh = await folderRuleGet<FolderRule | null>({ id: ruleId });
      if (!fresh) return { ran: false };
      if (trigger === 'schedule') {
        const d = dueTest(fresh, this.deps.now());
        if (!d.due || d.periodKey !== key) return { ran: false };
      }
      const claim = await folderRuleClaim<{ run: FolderRuleRun | null; busy: boolean }>({ ruleId, periodKey: key, trigger });
      if (!claim?.run) return { ran: false, busy: claim?.busy === true };
      const rule = await folderRuleGet<FolderRule | null>({ id: ruleId });
      if (!rule) return { ran: false };
      const out = await this.process(rule, claim.run, trigger === 'schedule' ? (opts.occurrence ?? this.deps.now()) : this.deps.now(),
        opts.notify === true);
      this.deps.track('automation_run', {
        kind: 'folder_rule', trigger, status: out.status ?? 'skipped', meetings: countBucket(out.meetingCount ?? 0),
      });
      return out;
    } finally {
      this.running.delete(ruleId);
      this.changed();
    }
  }

  // --- sends whose "done" could not be written ---------------------------------------

  private unrecorded(): Unrecorded[] {
    try {
      const v = JSON.parse(this.deps.store.getItem(UNRECORDED_KEY) ?? '[]');
      return Array.isArray(v) ? v.filter((x) => x && typeof x.rule === 'string' && typeof x.meeting === 'string' && typeof x.action === 'string') : [];
    } catch {
      return [];
    }
  }

  private saveUnrecorded(list: Unrecorded[]): void {
    if (list.length === 0) this.deps.store.removeItem(UNRECORDED_KEY);
    else this.deps.store.setItem(UNRECORDED_KEY, JSON.stringify(list));
  }

  private async recordItem(ruleId: string, meetingId: string, action: string, status: string, detail: unknown): Promise<string | null> {
    try {
      const r = await folderRuleRecordItem<unknown>({ ruleId, meetingId, action, status, detail: JSON.stringify(detail ?? {}) });
      return typeof r === 'string' ? r : typeof (r as { status?: unknown })?.status === 'string' ? (r as { status: string }).status : 'recorded';
    } catch {
      return null;
    }
  }

  /** Writes the kept "done" items of this rule first; those still failing stay kept. */
  private async flushUnrecorded(ruleId: string): Promise<Set<string>> {
    const all = this.unrecorded();
    const kept: Unrecorded[] = [];
    const done = new Set<string>();
    for (const u of all) {
      if (u.rule !== ruleId) { kept.push(u); continue; }
      done.add(`${u.meeting}\u0000${u.action}`);
      if ((await this.recordItem(u.rule, u.meeting, u.action, 'done', JSON.parse(u.detail || '{}'))) === null) kept.push(u);
    }
    this.saveUnrecorded(kept);
    return done;
  }

  // --- processing a claimed run --------------------------------------------------------

  private async process(rule: FolderRule, run: FolderRuleRun, reference: number, notify: boolean): Promise<RunOutcome> {
    this.changed();
    const detail: RunDetail = {};
    let status = 'failed';
    let outputId: string | null = null;
    let count = 0;
    try {
      const cfg = readRuleConfig(rule.config);
      const projects = (await listProjects<Project[]>()) ?? [];
      const folder = projects.find((p) => p.id === rule.project_id);
      if (!folder) throw new Error(FOLDER_GONE);
      const scope = [folder.id, ...(cfg.include_subfolders ? descendants(projects, folder.id) : [])];
      const inScope = (await folderRuleMeetings<FolderRuleMeeting[]>({ projectIds: scope })) ?? [];
      const windowStart = cfg.window === 'all' ? null : (rule.last_run_at ?? shiftPeriods(cfg.schedule, reference, -1));
      const fresh = inScope.filter((m) => windowStart === null || m.filed_at > windowStart);
      const freshIds = new Set(fresh.map((m) => m.id));
      const kept = await this.flushUnrecorded(rule.id);
      const unfinished = new Set((await folderRuleItemsUnfinished<string[]>({ ruleId: rule.id })) ?? []);
      const work = inScope.filter((m) => freshIds.has(m.id) || unfinished.has(m.id));
      if (work.length > fresh.length) detail.carried = work.length - fresh.length;
      count = work.length;
      if (work.length === 0) {
        status = 'empty';
      } else {
        const tally = { ok: 0, bad: 0 };
        const model = cfg.digest.model || this.deps.defaultModel();
        if (cfg.digest.enabled && cfg.digest.prompt.trim() && fresh.length > 0) {
          outputId = await this.digest(rule, cfg, folder, fresh, notify, detail, tally);
        }
        if (cfg.extract_tasks) await this.tasks(rule, work, model, projects, detail, tally);
        for (const tagId of cfg.automation_tag_ids) await this.automation(rule, tagId, work, detail, tally);
        for (const s of cfg.sends) await this.sends(rule, s, work, kept, detail, tally);
        status = detail.digest?.error !== undefined || (tally.bad > 0 && tally.ok === 0) ? 'failed' : 'done';
      }
    } catch (e) {
      detail.error = errorText(e);
      status = 'failed';
    }
    await folderRuleFinish({ runId: run.id, status, meetingCount: count, outputId, detail: JSON.stringify(detail) }).catch(() => {});
    this.changed();
    return { ran: true, status, meetingCount: count, outputId, detail };
  }

  private async digest(
    rule: FolderRule, cfg: RuleConfig, folder: Project, fresh: FolderRuleMeeting[], notify: boolean, detail: RunDetail,
    tally: { ok: number; bad: number },
  ): Promise<string | null> {
    const used = [...fresh].sort((a, b) => b.created_at - a.created_at).slice(0, MAX_MEETINGS);
    try {
      const body = await this.deps.generate(formatSummaries(used), cfg.digest.prompt, cfg.digest.model || this.deps.defaultModel(),
        { interactive: false });
      const label = `folder “${folder.name}”${cfg.include_subfolders ? ' (with subfolders)' : ''} · ${
        cfg.window === 'all' ? 'whole folder' : 'new since last run'} · ${countPart(used.length, fresh.length)}`;
      const out = await insertReportOutput<ReportOutput>({ output: {
        id: '', report_id: rule.id, title: `${rule.name} — ${mediumDate(this.deps.now())}`, body_md: body, generated_at: 0,
        meeting_count: used.length, scope_label: label,
      } });
      detail.digest = { output_id: out.id };
      tally.ok++;
      if (notify) await this.deps.notifyReport(rule.name, used.length).catch(() => {});
      return out.id;
    } catch (e) {
      detail.digest = { error: errorText(e) };
      tally.bad++;
      return null;
    }
  }

  private async tasks(
    rule: FolderRule, work: FolderRuleMeeting[], model: string, projects: Project[], detail: RunDetail,
    tally: { ok: number; bad: number },
  ): Promise<void> {
    const t: NonNullable<RunDetail['tasks']> = { extracted: 0, skipped: 0, failed: 0 };
    detail.tasks = t;
    try {
      const done = new Set((await folderRuleItemsDone<string[]>({ ruleId: rule.id, action: 'tasks' })) ?? []);
      const members = new Map<string, ProjectMember[]>();
      for (const m of work) {
        if (done.has(m.id)) continue;
        try {
          const items = (await listActionItems<ActionItem[]>({ meetingId: m.id })) ?? [];
          const full = await getMeeting<FullMeeting>({ id: m.id });
          if (items.length > 0 || (full.segments ?? []).length === 0) {
            t.skipped++;
          } else {
            const pid = full.project_id;
            if (pid && !members.has(pid)) members.set(pid, await (this.deps.members?.(pid) ?? Promise.resolve([])).catch(() => []));
            const extracted = await this.deps.extract(full, model, pid ? members.get(pid) ?? [] : []);
            await setMeetingActionItems({ meetingId: m.id, items: extracted as unknown as Record<string, unknown>[] });
            t.extracted += extracted.length;
          }
          await this.recordItem(rule.id, m.id, 'tasks', 'done', {});
          tally.ok++;
        } catch (e) {
          if (this.deps.isConsentError(e)) {
            await this.recordItem(rule.id, m.id, 'tasks', 'pending', { error: errorText(e) });
            t.pending = (t.pending ?? 0) + 1;
            continue;
          }
          t.failed++;
          t.error = errorText(e);
          tally.bad++;
          if ((await this.recordItem(rule.id, m.id, 'tasks', 'failed', { error: t.error })) === 'gave_up') t.gave_up = (t.gave_up ?? 0) + 1;
        }
      }
    } catch (e) {
      t.error = errorText(e);
      if (t.failed === 0) tally.bad++;
    }
  }

  private async automation(rule: FolderRule, tagId: string, work: FolderRuleMeeting[], detail: RunDetail, tally: { ok: number; bad: number }): Promise<void> {
    const a = { tag_id: tagId, matched: 0, executed: 0, queued: 0, failed: 0, errors: 0 } as NonNullable<RunDetail['automations']>[number];
    (detail.automations ??= []).push(a);
    const action = `automation:${tagId}`;
    try {
      const done = new Set((await folderRuleItemsDone<string[]>({ ruleId: rule.id, action })) ?? []);
      for (const m of work) {
        if (done.has(m.id)) continue;
        const r = await this.deps.runAutomation(tagId, m.id);
        a.executed += r.executed; a.queued += r.queued; a.failed += r.failed;
        if (r.errors > 0 || r.failed > 0) {
          a.errors++;
          tally.bad++;
          a.error = a.error ?? COULD_NOT_EVALUATE;
          if ((await this.recordItem(rule.id, m.id, action, 'failed', { error: COULD_NOT_EVALUATE })) === 'gave_up') a.gave_up = (a.gave_up ?? 0) + 1;
        } else if (r.deferred > 0) {
          a.pending = (a.pending ?? 0) + 1;
          await this.recordItem(rule.id, m.id, action, 'pending', { error: WAITING_CONSENT });
        } else {
          a.matched += r.matched;
          tally.ok++;
          await this.recordItem(rule.id, m.id, action, 'done', { matched: r.matched > 0 });
        }
      }
    } catch (e) {
      a.error = errorText(e);
      tally.bad++;
    }
  }

  private async sends(
    rule: FolderRule, s: RuleConfig['sends'][number], work: FolderRuleMeeting[], kept: Set<string>, detail: RunDetail,
    tally: { ok: number; bad: number },
  ): Promise<void> {
    const out = { destination: s.destination, sent: 0, failed: 0 } as NonNullable<RunDetail['sends']>[number];
    (detail.sends ??= []).push(out);
    const action = `send:${s.destination}`;
    try {
      const done = new Set((await folderRuleItemsDone<string[]>({ ruleId: rule.id, action })) ?? []);
      const left = work.filter((m) => !done.has(m.id));
      const user = this.deps.userId?.() ?? null;
      for (const m of left) {
        if (kept.has(`${m.id}\u0000${action}`)) { out.sent++; tally.ok++; continue; }
        if (!user || !this.deps.send) {
          await this.recordItem(rule.id, m.id, action, 'pending', { error: SIGN_IN_TO_SEND });
          out.pending = (out.pending ?? 0) + 1;
          out.error = SIGN_IN_TO_SEND;
          tally.bad++;
          continue;
        }
        let result: unknown;
        try {
          result = await this.deps.send(s.destination, m.id, s.destination === 'dovmer_pack'
            ? { mode: 'auto', includeTranscript: s.includeTranscript === true } : { mode: 'auto' });
        } catch (e) {
          if (this.deps.isConsentError(e)) {
            out.pending = (out.pending ?? 0) + 1;
            await this.recordItem(rule.id, m.id, action, 'pending', { error: errorText(e) });
          } else {
            out.failed++;
            out.error = errorText(e);
            tally.bad++;
            if ((await this.recordItem(rule.id, m.id, action, 'failed', { error: out.error })) === 'gave_up') out.gave_up = (out.gave_up ?? 0) + 1;
          }
          continue;
        }
        out.sent++;
        tally.ok++;
        // A send that went out must not go out again because its "done" could not be written:
        // retry once, else keep it here and write it first on the rule's next run.
        const d = { result: result ?? null };
        if ((await this.recordItem(rule.id, m.id, action, 'done', d)) === null &&
            (await this.recordItem(rule.id, m.id, action, 'done', d)) === null) {
          this.saveUnrecorded([...this.unrecorded(), { rule: rule.id, meeting: m.id, action, detail: JSON.stringify(d) }]);
        }
      }
    } catch (e) {
      out.error = errorText(e);
      tally.bad++;
    }
  }
}

export function descendants(projects: readonly Project[], id: string): string[] {
  const out: string[] = [];
  const walk = (pid: string) => {
    for (const p of projects) if (p.parent_id === pid && !out.includes(p.id) && p.id !== id) { out.push(p.id); walk(p.id); }
  };
  walk(id);
  return out;
}

/** The models a manual run may need, for asking cloud-AI consent once beforehand. */
export function ruleModels(cfg: RuleConfig, defaultModel: string, autogenModel: string, automationModels: (tagId: string) => string[]): string[] {
  const out = new Set<string>();
  const m = cfg.digest.model || defaultModel;
  if (cfg.digest.prompt.trim()) out.add(m);
  if (cfg.extract_tasks) out.add(m);
  for (const t of cfg.automation_tag_ids) for (const x of automationModels(t)) out.add(x);
  if (cfg.sends.some((s) => s.destination === 'dovmer_pack')) out.add(autogenModel);
  return [...out];
}

