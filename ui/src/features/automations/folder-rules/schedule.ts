// Folder rules: reading a rule's stored configuration, and the wall-clock
// schedule (daily, weekly, monthly) evaluated in the rule's own time zone.

export type Cadence = 'daily' | 'weekly' | 'monthly';
export const SEND_DESTINATIONS = ['dovmer_pack', 'dovmer', 'kestrin_lead_flow'] as const;

export interface RuleSend { destination: string; includeTranscript?: boolean }

export interface RuleConfig {
  schedule: { cadence: Cadence; time: string; day_of_week: number; day_of_month: number; tz: string };
  window: 'since_last_run' | 'all';
  include_subfolders: boolean;
  digest: { enabled: boolean; prompt: string; model: string };
  extract_tasks: boolean;
  automation_tag_ids: string[];
  sends: RuleSend[];
}

export interface FolderRule {
  id: string;
  project_id: string;
  name: string;
  enabled: boolean;
  config: string;
  last_run_at: number | null;
  last_period: string | null;
  created_at: number;
  updated_at: number;
}

export const FOLDER_DIGEST_PROMPT = [
  "You are writing a digest of one folder's recent meetings from their summaries. Produce a concise Markdown report with these sections:",
  '## Overview\nA short paragraph on what happened in this period.',
  '## Key points by meeting\nOne or two bullets per meeting (cite title and date).',
  '## Decisions',
  '## Open items and owners',
  '## Patterns and themes\nAnything recurring across meetings.',
  '## Suggested focus for next period',
  'Use only what is in the summaries; do not invent anything.',
].join('\n\n');

export function zoneAccepted(tz: string): boolean {
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: tz });
    return true;
  } catch {
    return false;
  }
}

export function machineZone(): string {
  try {
    const z = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    return z && zoneAccepted(z) ? z : 'UTC';
  } catch {
    return 'UTC';
  }
}

const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

function readTime(v: unknown): string {
  const m = typeof v === 'string' ? /^(\d{1,2}):(\d{2})$/.exec(v) : null;
  if (!m) return '08:00';
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return '08:00';
  return `${String(h).padStart(2, '0')}:${m[2]}`;
}

const clampInt = (v: unknown, lo: number, hi: number, dflt: number) =>
  typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, Math.trunc(v))) : dflt;

/** A complete configuration from stored text: every field missing or invalid takes its default. */
export function readRuleConfig(text: unknown): RuleConfig {
  let raw: unknown = text;
  if (typeof text === 'string') {
    try { raw = JSON.parse(text); } catch { raw = {}; }
  }
  const o = obj(raw);
  const s = obj(o.schedule);
  const d = obj(o.digest);
  const cadence = s.cadence === 'daily' || s.cadence === 'weekly' || s.cadence === 'monthly' ? s.cadence : 'weekly';
  const tz = typeof s.tz === 'string' && s.tz !== '' && zoneAccepted(s.tz) ? s.tz : machineZone();
  const sends: RuleSend[] = [];
  for (const x of Array.isArray(o.sends) ? o.sends : []) {
    const e = obj(x);
    const dest = e.destination;
    if (typeof dest !== 'string' || !(SEND_DESTINATIONS as readonly string[]).includes(dest)) continue;
    sends.push(dest === 'dovmer_pack' ? { destination: dest, includeTranscript: e.includeTranscript === true } : { destination: dest });
  }
  return {
    schedule: {
      cadence, time: readTime(s.time), day_of_week: clampInt(s.day_of_week, 0, 6, 1),
      day_of_month: clampInt(s.day_of_month, 1, 31, 1), tz,
    },
    window: o.window === 'all' ? 'all' : 'since_last_run',
    include_subfolders: o.include_subfolders === true,
    digest: {
      enabled: typeof d.enabled === 'boolean' ? d.enabled : true,
      prompt: typeof d.prompt === 'string' ? d.prompt : FOLDER_DIGEST_PROMPT,
      model: typeof d.model === 'string' ? d.model : '',
    },
    extract_tasks: o.extract_tasks === true,
    automation_tag_ids: (Array.isArray(o.automation_tag_ids) ? o.automation_tag_ids : []).filter(
      (t): t is string => typeof t === 'string' && t !== ''),
    sends,
  };
}

// --- time-zone arithmetic -----------------------------------------------------

export interface WallParts { year: number; month: number; day: number; hour: number; minute: number; weekday: number }

const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(tz: string): Intl.DateTimeFormat {
  let f = formatters.get(tz);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: tz, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric',
      hour: 'numeric', minute: 'numeric', weekday: 'short',
    });
    formatters.set(tz, f);
  }
  return f;
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export function wallParts(ms: number, tz: string): WallParts {
  const p: Record<string, string> = {};
  for (const part of formatter(tz).formatToParts(new Date(ms))) p[part.type] = part.value;
  return {
    year: Number(p.year), month: Number(p.month), day: Number(p.day),
    hour: Number(p.hour) % 24, minute: Number(p.minute), weekday: WEEKDAYS.indexOf(p.weekday),
  };
}

/** Offset east of UTC in ms at an instant. */
export function zoneOffset(ms: number, tz: string): number {
  const w = wallParts(ms, tz);
  const asUtc = Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute);
  return asUtc - Math.floor(ms / 60000) * 60000;
}

/** The instant of a wall-clock date and time; a skipped time resolves to the later instant. */
export function wallToInstant(year: number, month: number, day: number, hour: number, minute: number, tz: string): number {
  const o = Date.UTC(year, month - 1, day, hour, minute);
  const offO = zoneOffset(o, tz);
  const c = o - offO;
  const offC = zoneOffset(c, tz);
  if (offC === offO) return c;
  const u = o - offC;
  const w = wallParts(u, tz);
  const want = new Date(Date.UTC(year, month - 1, day));
  if (w.hour === hour && w.minute === minute && w.day === want.getUTCDate()) return u;
  return Math.max(c, u);
}

const daysInMonth = (year: number, month: number) => new Date(Date.UTC(year, month, 0)).getUTCDate();

function hm(time: string): [number, number] {
  const [h, m] = time.split(':').map(Number);
  return [h, m];
}

type Schedule = RuleConfig['schedule'];

function monthInstant(s: Schedule, year: number, month: number): number {
  // Normalise month overflow first, then clamp the day to that month.
  const d = new Date(Date.UTC(year, month - 1, 1));
  const y = d.getUTCFullYear();
  const mo = d.getUTCMonth() + 1;
  const [h, m] = hm(s.time);
  return wallToInstant(y, mo, Math.min(s.day_of_month, daysInMonth(y, mo)), h, m, s.tz);
}

function dayInstant(s: Schedule, year: number, month: number, day: number): number {
  const d = new Date(Date.UTC(year, month - 1, day));
  const [h, m] = hm(s.time);
  return wallToInstant(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), h, m, s.tz);
}

/** The latest scheduled instant at or before `now` (or `now` when none of the three tries fits). */
export function latestOccurrence(s: Schedule, now: number): number {
  const w = wallParts(now, s.tz);
  if (s.cadence === 'monthly') {
    for (let k = 0; k < 3; k++) {
      const t = monthInstant(s, w.year, w.month - k);
      if (t <= now) return t;
    }
    return now;
  }
  const step = s.cadence === 'weekly' ? 7 : 1;
  const offset = s.cadence === 'weekly' ? (w.weekday - s.day_of_week + 7) % 7 : 0;
  for (let i = 0; i < 3; i++) {
    const t = dayInstant(s, w.year, w.month, w.day - offset - i * step);
    if (t <= now) return t;
  }
  return now;
}

/** The next scheduled instant strictly after `now` (shown to the user). */
export function nextOccurrence(s: Schedule, now: number): number {
  const w = wallParts(now, s.tz);
  if (s.cadence === 'monthly') {
    for (let k = 0; k < 3; k++) {
      const t = monthInstant(s, w.year, w.month + k);
      if (t > now) return t;
    }
    return now;
  }
  const step = s.cadence === 'weekly' ? 7 : 1;
  const offset = s.cadence === 'weekly' ? (s.day_of_week - w.weekday + 7) % 7 : 0;
  for (let i = 0; i < 3; i++) {
    const t = dayInstant(s, w.year, w.month, w.day + offset + i * step);
    if (t > now) return t;
  }
  return now;
}

/** Moves an instant by k periods keeping its wall time. */
export function shiftPeriods(s: Schedule, ms: number, k: number): number {
  const w = wallParts(ms, s.tz);
  if (s.cadence === 'monthly') {
    const d = new Date(Date.UTC(w.year, w.month - 1 + k, 1));
    const y = d.getUTCFullYear();
    const mo = d.getUTCMonth() + 1;
    return wallToInstant(y, mo, Math.min(w.day, daysInMonth(y, mo)), w.hour, w.minute, s.tz);
  }
  const days = s.cadence === 'weekly' ? 7 * k : k;
  const d = new Date(Date.UTC(w.year, w.month - 1, w.day + days));
  return wallToInstant(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), w.hour, w.minute, s.tz);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function periodKey(s: Schedule, occurrence: number): string {
  const w = wallParts(occurrence, s.tz);
  return `${s.cadence}:${String(w.year).padStart(4, '0')}-${pad2(w.month)}-${pad2(w.day)}`;
}

export const manualPeriodKey = (now: number) => `manual:${now}`;

export interface DueResult { due: boolean; occurrence: number; periodKey: string }

export function dueTest(rule: Pick<FolderRule, 'enabled' | 'config' | 'updated_at' | 'last_period'>, nowMs: number): DueResult {
  const s = readRuleConfig(rule.config).schedule;
  const occurrence = latestOccurrence(s, nowMs);
  const key = periodKey(s, occurrence);
  const due = rule.enabled && occurrence <= nowMs && occurrence >= rule.updated_at && key !== rule.last_period;
  return { due, occurrence, periodKey: key };
}

// --- texts shown for a schedule -----------------------------------------------------

export const WEEKDAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

export function scheduleText(s: Schedule): string {
  if (s.cadence === 'daily') return `Every day at ${s.time}`;
  if (s.cadence === 'monthly') {
    return s.day_of_month > 28
      ? `Monthly on day ${s.day_of_month} (or the last day) at ${s.time}`
      : `Monthly on day ${s.day_of_month} at ${s.time}`;
  }
  return `Every ${WEEKDAY_NAMES[s.day_of_week] ?? 'Monday'} at ${s.time}`;
}
