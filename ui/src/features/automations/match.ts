// Tag automations: what a meeting looks like to a rule (its facts), the quick
// conditions, and the AI classification's prompt and reply reading.
import type { Attendee, FullMeeting, Segment, StoredAutomation } from '../../bridge/records';
import { transcriptText } from '../../bridge/format';
import { wallParts, zoneAccepted } from './folder-rules/schedule';

export interface ScheduleWindow {
  days?: number[];
  start_hhmm?: string;
  end_hhmm?: string;
  utc_offset_minutes?: number;
  /** The saving machine's zone; evaluated in it when present, so a clock change does not move the window. */
  tz?: string;
}

export interface AutomationMatch {
  title_keywords?: string[];
  attendee_emails?: string[];
  attendee_names?: string[];
  sources?: string[];
  schedule_window?: ScheduleWindow;
}

export interface MeetingFacts {
  id: string;
  title: string;
  source: string;
  startedAt: string;
  attendees: Attendee[];
  speakerNames: string[];
  transcriptExcerpt: string;
}

export const EXCERPT_LIMIT = 4000;

export function sourceOfId(id: string): string {
  if (id.startsWith('conn-teams-')) return 'teams';
  if (id.startsWith('web-')) return 'web';
  const m = /^conn-([A-Za-z0-9]+)-/.exec(id);
  return m ? m[1].toLowerCase() : 'desktop';
}

export function speakerNames(segments: readonly Segment[]): string[] {
  const out: string[] = [];
  for (const s of segments) {
    const n = (s.speaker ?? '').trim();
    if (!n || /^(speaker(\s+\S+)?|me|others|you)$/i.test(n) || out.includes(n)) continue;
    out.push(n);
  }
  return out;
}

export function meetingFacts(m: FullMeeting, source: string = sourceOfId(m.id)): MeetingFacts {
  return {
    id: m.id, title: m.title ?? '', source, startedAt: new Date(m.created_at).toISOString(),
    attendees: m.attendees ?? [], speakerNames: speakerNames(m.segments ?? []),
    transcriptExcerpt: transcriptText(m.segments ?? []).slice(0, EXCERPT_LIMIT),
  };
}

const minutesOf = (hhmm: string | undefined): number | null => {
  const m = typeof hhmm === 'string' ? /^(\d{1,2}):(\d{2})$/.exec(hhmm) : null;
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
};

function inWindow(w: ScheduleWindow, startedAt: string): boolean {
  const t = Date.parse(startedAt);
  if (Number.isNaN(t)) return false;
  let weekday: number;
  let minutes: number;
  if (typeof w.tz === 'string' && zoneAccepted(w.tz)) {
    const p = wallParts(t, w.tz);
    weekday = p.weekday;
    minutes = p.hour * 60 + p.minute;
  } else {
    const d = new Date(t + (w.utc_offset_minutes ?? 0) * 60000);
    weekday = d.getUTCDay();
    minutes = d.getUTCHours() * 60 + d.getUTCMinutes();
  }
  if (Array.isArray(w.days) && w.days.length > 0 && !w.days.includes(weekday)) return false;
  const lo = minutesOf(w.start_hhmm);
  const hi = minutesOf(w.end_hhmm);
  if (lo !== null && minutes < lo) return false;
  if (hi !== null && minutes > hi) return false;
  return true;
}

const norm = (s: unknown) => (typeof s === 'string' ? s.trim().toLowerCase() : '');
const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** Conditions are alternatives; a schedule window then restricts. No condition, no match. */
export function quickMatch(match: AutomationMatch, facts: MeetingFacts): boolean {
  const checks: boolean[] = [];
  const title = facts.title.toLowerCase();
  for (const k of list(match.title_keywords)) { const n = norm(k); if (n) checks.push(title.includes(n)); }
  const emails = facts.attendees.map((a) => norm(a.email)).filter(Boolean);
  for (const e of list(match.attendee_emails)) { const n = norm(e); if (n) checks.push(emails.includes(n)); }
  const names = [...facts.attendees.map((a) => norm(a.name)), ...facts.speakerNames.map(norm)].filter(Boolean);
  for (const a of list(match.attendee_names)) { const n = norm(a); if (n) checks.push(names.some((x) => x.includes(n))); }
  const sources = list(match.sources);
  if (sources.length > 0) checks.push(sources.includes(facts.source));
  if (!checks.some(Boolean)) return false;
  return match.schedule_window ? inWindow(match.schedule_window, facts.startedAt) : true;
}

export const CLASSIFY_INSTRUCTION =
  'You classify meetings. Decide whether this meeting matches the user\'s category description. Respond with ONLY the JSON object {"match": true} or {"match": false} — no prose, no code fences.';

export function classifyInput(hint: string, f: MeetingFacts): string {
  const people = [...f.attendees.map((a) => [a.name, a.email].filter(Boolean).join(' ')).filter(Boolean), ...f.speakerNames];
  return [
    `Category description: ${hint}`, '', `Meeting title: ${f.title}`, `Source: ${f.source} · Started: ${f.startedAt}`,
    `Participants: ${people.length ? people.join(', ') : 'unknown'}`, '', 'Transcript excerpt:',
    f.transcriptExcerpt ? f.transcriptExcerpt.slice(0, EXCERPT_LIMIT) : '(no transcript)',
  ].join('\n');
}

/** True only when the reply's first brace-delimited object parses with `match` exactly true. */
export function readClassifyReply(reply: string): boolean {
  const m = /\{[\s\S]*?\}/.exec(reply);
  if (!m) return false;
  try {
    const v = JSON.parse(m[0]) as { match?: unknown };
    return v?.match === true;
  } catch {
    return false;
  }
}

export interface AiClassify { enabled: boolean; hint?: string; model?: string }
export interface AutomationSend {
  destination: string;
  mode: 'ask' | 'auto';
  target?: { type?: string; id?: string; name?: string } | null;
  includeTranscript?: boolean;
}
export interface AutomationActions {
  project_id?: string;
  workflow_id?: string;
  prompt_id?: string;
  summary_prompt_text?: string;
  summary_model?: string;
  actions_model?: string;
  sends?: AutomationSend[];
}

/** As the backend stores it. */
export type { StoredAutomation };

export interface Automation { tag_id: string; enabled: boolean; match: AutomationMatch; ai_classify: AiClassify; actions: AutomationActions }

function parsed<T>(text: unknown, dflt: T): T {
  try {
    const v = JSON.parse(String(text));
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as T) : dflt;
  } catch {
    return dflt;
  }
}

export function readAutomation(s: StoredAutomation): Automation {
  const ai = parsed<AiClassify>(s.ai_classify_json, { enabled: false });
  return {
    tag_id: s.tag_id, enabled: s.enabled === true, match: parsed<AutomationMatch>(s.match_json, {}),
    ai_classify: { ...ai, enabled: ai.enabled === true }, actions: parsed<AutomationActions>(s.actions_json, {}),
  };
}

export function storeAutomation(a: Automation): StoredAutomation {
  return {
    tag_id: a.tag_id, enabled: a.enabled, match_json: JSON.stringify(a.match),
    ai_classify_json: JSON.stringify(a.ai_classify), actions_json: JSON.stringify(a.actions),
  };
}
