// Reports: a prompt run over the summaries of a set of meetings. Selection,
// the summaries formatter shared with folder digests, a run, the start-up pass
// for daily and weekly reports, the built-in templates and "Report ready".
import {
  insertReportOutput, listMeetingTags, listProjects, listReportMeetings, listReports, listTags, touchReportLastRun,
} from '../../bridge/commands.gen';
import type { MeetingTag, Project, Tag } from '../../bridge/records';
import { host } from '../../host';
import type { Generate } from '../../services/ai/generate';

export type ScopeType = 'all' | 'folder' | 'tag' | 'date_range';
export type ReportCadence = 'manual' | 'daily' | 'weekly';

export interface Report {
  id: string;
  name: string;
  prompt: string;
  scope_type: ScopeType;
  scope_value: string | null;
  cadence: ReportCadence;
  model: string;
  last_run_at: number | null;
  created_at: number;
  updated_at: number;
}

export interface ReportOutput {
  id: string;
  report_id: string;
  title: string;
  body_md: string;
  generated_at: number;
  meeting_count: number;
  scope_label: string;
}

export interface ReportMeetingRow { id: string; title: string; project_id: string | null; created_at: number; summary: string }

export const MAX_MEETINGS = 40;
export const SUMMARY_LIMIT = 1500;
export const CADENCE_MS: Record<ReportCadence, number | null> = { manual: null, daily: 82_800_000, weekly: 596_160_000 };

export const mediumDate = (ms: number) =>
  new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The meetings part of a label: capped "40 of 55 meetings (most recent 40)", else "3 meetings". */
export function countPart(used: number, total: number): string {
  return total > used ? `${used} of ${total} meetings (most recent ${MAX_MEETINGS})` : plural(used, 'meeting');
}

export function formatSummaries(rows: readonly { title: string; created_at: number; summary: string }[]): string {
  return rows.map((m) => {
    const s = (m.summary ?? '').trim().slice(0, SUMMARY_LIMIT);
    return `### ${m.title}\n${mediumDate(m.created_at)}\n\n${s || '(no summary yet)'}`;
  }).join('\n\n---\n\n');
}

interface Range { from: number; to: number }

export function readRange(value: string | null): Range | null {
  try {
    const v = JSON.parse(value ?? '') as { from?: unknown; to?: unknown };
    const day = (s: unknown) => (typeof s === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(s) : null);
    const f = day(v.from);
    const t = day(v.to);
    if (!f || !t) return null;
    const from = new Date(Number(f[1]), Number(f[2]) - 1, Number(f[3])).getTime();
    const to = new Date(Number(t[1]), Number(t[2]) - 1, Number(t[3]), 23, 59, 59, 999).getTime();
    return { from, to };
  } catch {
    return null;
  }
}

/** The selected rows (newest first): the first 40 and the total before the cap. */
export function selectMeetings(
  report: Pick<Report, 'scope_type' | 'scope_value'>, rows: readonly ReportMeetingRow[], tags: readonly MeetingTag[],
): { used: ReportMeetingRow[]; total: number } {
  let sel: ReportMeetingRow[];
  const v = report.scope_value ?? '';
  switch (report.scope_type) {
    case 'folder': sel = v ? rows.filter((r) => r.project_id === v) : []; break;
    case 'tag': {
      const ids = new Set(tags.filter((t) => t.tag_id === v).map((t) => t.meeting_id));
      sel = v ? rows.filter((r) => ids.has(r.id)) : [];
      break;
    }
    case 'date_range': {
      const r = readRange(report.scope_value);
      sel = r ? rows.filter((m) => m.created_at >= r.from && m.created_at <= r.to) : [];
      break;
    }
    default: sel = [...rows];
  }
  return { used: sel.slice(0, MAX_MEETINGS), total: sel.length };
}

export function reportDue(r: Pick<Report, 'cadence' | 'last_run_at'>, now: number): boolean {
  const t = CADENCE_MS[r.cadence];
  if (t === null || t === undefined) return false;
  return r.last_run_at === null || now - r.last_run_at >= t;
}

/** Shows "Report ready"; asks for permission first and stays silent when refused. */
export async function notifyReportReady(name: string, count: number): Promise<void> {
  try {
    const h = host();
    let perm = await h.notificationPermission();
    if (perm !== 'granted') perm = await h.requestNotificationPermission();
    if (perm !== 'granted') return;
    await h.notify('Report ready', `“${name}” finished — ${plural(count, 'meeting')} analysed.`);
  } catch { /* a notification never fails a run */ }
}

export interface ReportDeps {
  generate: Generate;
  defaultModel: () => string;
  mapModel?: (m: string) => string;
  now: () => number;
}

export interface RunResult { output: ReportOutput | null; count: number }

function scopeLabel(r: Report, projects: Project[], tags: Tag[], used: number, total: number): string {
  let what = 'all meetings';
  if (r.scope_type === 'folder') what = `folder “${projects.find((p) => p.id === r.scope_value)?.name ?? r.scope_value ?? ''}”`;
  else if (r.scope_type === 'tag') what = `tag “${tags.find((t) => t.id === r.scope_value)?.name ?? r.scope_value ?? ''}”`;
  else if (r.scope_type === 'date_range') {
    const range = readRange(r.scope_value);
    what = range ? `${mediumDate(range.from)} – ${mediumDate(range.to)}` : 'date range';
  }
  return `${what} · ${countPart(used, total)}`;
}

export async function runReport(
  report: Report, opts: { interactive: boolean; notify: boolean }, deps: ReportDeps,
): Promise<RunResult> {
  const rows = (await listReportMeetings<ReportMeetingRow[]>()) ?? [];
  const tags = report.scope_type === 'tag' ? ((await listMeetingTags<MeetingTag[]>()) ?? []) : [];
  const { used, total } = selectMeetings(report, rows, tags);
  if (used.length === 0) {
    await touchReportLastRun({ id: report.id, ranAt: deps.now() }).catch(() => {});
    return { output: null, count: 0 };
  }
  const model = report.model ? (deps.mapModel ?? ((m) => m))(report.model) : deps.defaultModel();
  const body = await deps.generate(formatSummaries(used), report.prompt, model, { interactive: opts.interactive });
  const [projects, allTags] = await Promise.all([
    report.scope_type === 'folder' ? listProjects<Project[]>().catch(() => []) : Promise.resolve([]),
    report.scope_type === 'tag' ? listTags<Tag[]>().catch(() => []) : Promise.resolve([]),
  ]);
  const output = await insertReportOutput<ReportOutput>({ output: {
    id: '', report_id: report.id, title: `${report.name} — ${mediumDate(deps.now())}`, body_md: body, generated_at: 0,
    meeting_count: used.length, scope_label: scopeLabel(report, projects ?? [], allTags ?? [], used.length, total),
  } });
  await touchReportLastRun({ id: report.id, ranAt: deps.now() }).catch(() => {});
  if (opts.notify) await notifyReportReady(report.name, used.length);
  return { output, count: used.length };
}

/** Runs every due daily or weekly report once; returns how many ran. */
export async function runDueReports(deps: ReportDeps): Promise<number> {
  let list: Report[];
  try { list = (await listReports<Report[]>()) ?? []; } catch { return 0; }
  let ran = 0;
  for (const r of list) {
    if (!reportDue(r, deps.now())) continue;
    try {
      await runReport(r, { interactive: false, notify: true }, deps);
      ran++;
    } catch { /* one report's failure never stops the others */ }
  }
  return ran;
}

export interface ReportTemplate {
  key: string; name: string; blurb: string; scope_type: ScopeType; cadence: ReportCadence; model: string; prompt: string;
}

const blocks = (...b: string[]) => b.join('\n\n');

export const REPORT_TEMPLATES: readonly ReportTemplate[] = [
  {
    key: 'themes', name: 'Cross-meeting themes',
    blurb: 'Recurring themes and open questions across all your recent meetings.', scope_type: 'all', cadence: 'manual', model: '',
    prompt: blocks(
      'You are analysing a set of meeting summaries to surface cross-cutting themes. Read the summaries below and produce a concise Markdown briefing that identifies:',
      ['1. The recurring themes and topics that appear across multiple meetings.', '2. How each theme is evolving over time.',
        '3. Tensions, disagreements, or open questions that keep resurfacing.', '4. Anything that seems important but under-discussed.'].join('\n'),
      'Group by theme, cite the meetings (by title and date) that support each point, and end with 3-5 things worth paying attention to next. Use ONLY what is in the summaries; do not invent anything.'),
  },
  {
    key: 'project_rollup', name: 'Per-project rollup',
    blurb: 'A status rollup for one folder — progress, decisions, blockers, next steps.', scope_type: 'folder', cadence: 'weekly', model: '',
    prompt: blocks(
      'You are writing a status rollup for a single project/workstream from its recent meeting summaries. Produce a Markdown report with these sections:',
      '## Where things stand\nA tight paragraph on current status.',
      '## Progress since last period\nWhat moved forward, with the meetings that show it.',
      '## Decisions made', '## Open items & blockers\nInclude the owner where known.', '## Risks or concerns', '## Next steps',
      'Be specific and attribute points to meetings by title and date. Use only the summaries provided.'),
  },
  {
    key: 'weekly_reflection', name: 'Weekly reflection',
    blurb: 'A warm, honest reflection over your recent meetings — wins, slips, follow-ups.', scope_type: 'all', cadence: 'weekly', model: '',
    prompt: blocks(
      'You are my thinking partner for a weekly reflection over my recent meetings. From the summaries below, write a warm but honest Markdown reflection covering:',
      '## What I spent my time on\nThe shape of the period.', '## Wins & progress', "## What's stuck or slipping",
      '## Decisions & commitments I made\nAnd to whom.', '## Follow-ups I owe people', '## One thing to focus on next',
      'Speak to me in the second person. Ground every point in the meetings, and flag where I seem overcommitted or where something is falling through the cracks. Use only what is in the summaries.'),
  },
  {
    key: 'sales_insights', name: 'Sales performance insights',
    blurb: 'Pipeline signals, objections, and concrete coaching across your sales meetings.', scope_type: 'tag', cadence: 'weekly',
    model: 'anthropic/claude-sonnet-5.5',
    prompt: blocks(
      'You are a sales coach and revenue analyst reviewing a set of sales-meeting summaries (discovery calls, demos, negotiations, check-ins). Produce a Markdown report with these sections:',
      '## Pipeline signals\nFor the deals/accounts discussed, what is progressing, what is stalling, and what is at risk — cite the meetings.',
      '## Buying signals & objections\nConcrete objections, blockers, and competitor mentions, plus positive buying signals.',
      "## What's working\nSpecific things the seller did well (discovery questions, framing, setting next steps).",
      "## Improvement areas\nHonest, specific coaching: where discovery was shallow, next steps were vague, talk-time was lopsided, value wasn't tied to the buyer's problem, or follow-through slipped. Tie each to a moment in a meeting.",
      '## Recommended next actions\nThe 3-5 highest-leverage moves across these opportunities.',
      'Be direct and practical. Use only what is in the summaries; where they lack detail, say what to capture next time rather than inventing.'),
  },
];
