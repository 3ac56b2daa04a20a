// What a briefing is made of, as pure functions: the calendar event read
// into a plain shape, the search terms, the ranking of related meetings, the
// context text with its cut, and the choice of instruction and model.
import type { ActionItem, Attendee, FullMeeting } from '../../bridge/records';
import { FREE_MAIL_PROVIDERS } from '../account';

export const CONTEXT_LIMIT = 8000;
export const HITS_EXAMINED = 8;
export const RELATED_KEPT = 5;
export const PER_MEETING = 600;
export const OPEN_ITEMS = 12;
export const TERMS = 12;
export const ATTENDEES = 30;

export const STOP_WORDS: ReadonlySet<string> = new Set([
  'the', 'and', 'for', 'with', 'our', 'your', 'you', 'meeting', 'meet', 'call', 'sync', 'syncup', 'weekly', 'monthly',
  'daily', 'biweekly', 'catch', 'catchup', 'chat', 'standup', 'checkin', 'check', 'review', 'session', 'quick', 'team',
  'about', 'from', 'into', 'this', 'that', 'new', 'update', 'updates',
]);

// First labels of mail domains that say nothing about the company.
const FREE_MAIL_LABELS: ReadonlySet<string> = new Set(FREE_MAIL_PROVIDERS);

export const DEFAULT_BRIEFING_PROMPT = [
  'You are a meeting-prep assistant. Using ONLY the context provided (an upcoming',
  "calendar meeting, related past meetings, open action items and the user's",
  'workspace background), write a short pre-meeting briefing in Markdown so the',
  'user can walk in prepared. Use EXACTLY these sections, each as a `##` heading,',
  'and omit a section only if there is genuinely nothing to say for it:',
  '',
  '## Why this meeting matters',
  'One or two lines on the purpose / stakes, inferred from the title and history.',
  '',
  '## People',
  'Who the attendees are, drawn from past meetings — role, what they care about,',
  'recent involvement. One bullet per person. Skip people you know nothing about.',
  '',
  '## Last time you spoke',
  'Key points and decisions from the most relevant past meeting(s), with dates.',
  '',
  '## Open threads',
  'Unfinished action items or loose ends relevant to this meeting or these people.',
  '',
  '## Suggested talking points',
  '3–5 concrete things worth raising, grounded in the history.',
  '',
  '## Questions to ask',
  '2–3 sharp questions to move things forward.',
  '',
  'Be concise and specific. Do NOT invent facts, names, dates or commitments that',
  "are not in the context — if the history is thin, say so briefly rather than",
  "guessing. Write in the second person ('you').",
].join('\n');

export const FOOTER = '---\n_Auto-prepared by Sonvel Meeting Copilot before your meeting._';
export const PREP_PREFIX = 'Prep: ';

export interface EventAttendee { name: string | null; email: string | null }
export interface UpcomingEvent { id: string; subject: string; start: number; attendees: EventAttendee[] }
export interface OwnAccount { displayName: string; mail: string | null }

const text = (v: unknown) => (typeof v === 'string' ? v : null);
const blankToNull = (v: string | null) => (v && v.trim() ? v.trim() : null);

/** A calendar time: ms, or a `dateTime` read as UTC when its zone says "UTC" (the default) and it carries none. */
export function eventTime(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (!v || typeof v !== 'object') return null;
  const dt = text((v as { dateTime?: unknown }).dateTime);
  if (!dt) return null;
  const zone = text((v as { timeZone?: unknown }).timeZone) ?? 'UTC';
  const hasDesignator = /(Z|[+-]\d\d:?\d\d)$/i.test(dt.trim());
  const ms = Date.parse(!hasDesignator && zone.toUpperCase() === 'UTC' ? `${dt.trim()}Z` : dt.trim());
  return Number.isFinite(ms) ? ms : null;
}

/** Attendees as the calendar gives them (flat or under `emailAddress`), those with a name or address, at most 30. */
export function eventAttendees(v: unknown): EventAttendee[] {
  if (!Array.isArray(v)) return [];
  const out: EventAttendee[] = [];
  for (const a of v) {
    if (!a || typeof a !== 'object') continue;
    const inner = (a as { emailAddress?: unknown }).emailAddress;
    const src = (inner && typeof inner === 'object' ? inner : a) as Record<string, unknown>;
    const name = blankToNull(text(src.name));
    const email = blankToNull(text(src.email) ?? text(src.address));
    if (name || email) out.push({ name, email });
    if (out.length === ATTENDEES) break;
  }
  return out;
}

/** An event of the calendar, or null when it has no id or no readable start. */
export function readEvent(v: unknown): UpcomingEvent | null {
  if (!v || typeof v !== 'object') return null;
  const e = v as Record<string, unknown>;
  const id = blankToNull(text(e.id));
  const start = eventTime(e.start);
  if (!id || start === null) return null;
  return { id, subject: text(e.subject) ?? '', start, attendees: eventAttendees(e.attendees) };
}

export const briefingTitle = (e: UpcomingEvent) => e.subject.trim() || 'Untitled meeting';

/** The attendees without the user (by address; by name when there is no address). */
export function othersOf(attendees: readonly EventAttendee[], me: OwnAccount | null): EventAttendee[] {
  const mail = me?.mail?.trim().toLowerCase() || null;
  const name = me?.displayName?.trim().toLowerCase() || null;
  return attendees.filter((a) => (a.email
    ? !(mail && a.email.toLowerCase() === mail)
    : !(name && (a.name ?? '').trim().toLowerCase() === name)));
}

const word = (w: string) => w.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');

export function searchTerms(title: string, attendees: readonly EventAttendee[]): string {
  const raw: string[] = title.split(/\s+/);
  for (const a of attendees) raw.push(...(a.name ?? '').split(/\s+/));
  for (const a of attendees) {
    const at = (a.email ?? '').lastIndexOf('@');
    if (at < 0) continue;
    raw.push(...a.email!.slice(0, at).split(/[._+-]/));
    const label = a.email!.slice(at + 1).split('.')[0].toLowerCase();
    if (!FREE_MAIL_LABELS.has(label)) raw.push(label);
  }
  const out: string[] = [];
  for (const w of raw.map(word)) {
    if (w.length >= 3 && !STOP_WORDS.has(w) && !out.includes(w)) out.push(w);
  }
  return out.slice(0, TERMS).join(' ');
}

export interface PeopleKeys { emails: Set<string>; names: Set<string> }

const firstName = (name: string) => name.split(/\s+/)[0] ?? '';

/** The event's addresses, and its names with the first names of at least 3 letters. */
export function peopleKeys(attendees: readonly EventAttendee[]): PeopleKeys {
  const emails = new Set<string>();
  const names = new Set<string>();
  for (const a of attendees) {
    if (a.email) emails.add(a.email.toLowerCase());
    const n = (a.name ?? '').trim().toLowerCase();
    if (!n) continue;
    names.add(n);
    const f = firstName(n);
    if ([...f].length >= 3) names.add(f);
  }
  return { emails, names };
}

const nameMatches = (name: string | null | undefined, keys: PeopleKeys) => {
  const n = (name ?? '').trim().toLowerCase();
  return n !== '' && (keys.names.has(n) || keys.names.has(firstName(n)));
};

export function overlap(attendees: readonly Attendee[] | null | undefined, keys: PeopleKeys): number {
  return (attendees ?? []).filter((a) => (a.email && keys.emails.has(a.email.toLowerCase())) || nameMatches(a.name, keys)).length;
}

export interface Related { meeting: FullMeeting; snippet: string; rank: number; overlap: number }

/** The 5 with the largest overlap; equal overlaps keep the search order. */
export function rankRelated(found: readonly Related[]): Related[] {
  return [...found].sort((a, b) => b.overlap - a.overlap || a.rank - b.rank).slice(0, RELATED_KEPT);
}

export function openItems(items: readonly ActionItem[], keys: PeopleKeys, related: ReadonlySet<string>): ActionItem[] {
  return items.filter((i) => i.status !== 'done' && (nameMatches(i.assignee_name, keys) || related.has(i.meeting_id)))
    .slice(0, OPEN_ITEMS);
}

export type When = (ms: number) => string;
export const mediumWhen: When = (ms) => {
  try {
    return new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));
  } catch {
    return 'time unknown';
  }
};

export function buildContext(
  event: UpcomingEvent, others: readonly EventAttendee[], related: readonly Related[], items: readonly ActionItem[],
  when: When = mediumWhen,
): string {
  const head = ['# Upcoming meeting', `Title: ${briefingTitle(event)}`, `When: ${when(event.start)}`];
  if (others.length === 0) head.push('Attendees: (none listed)');
  else {
    head.push('Attendees:');
    for (const a of others) head.push(`- ${a.name ?? a.email ?? 'Unknown'}${a.email ? ` <${a.email}>` : ''}`);
  }
  const sections = [head.join('\n')];
  if (related.length > 0) {
    const blocks = related.map(({ meeting: m, snippet }) => {
      const body = m.summary?.trim() ? m.summary : snippet.trim() ? snippet : '(no summary)';
      return `## ${m.title} — ${when(m.created_at)}\n${body.slice(0, PER_MEETING)}`;
    });
    sections.push(['# Related past meetings', ...blocks].join('\n\n'));
  }
  if (items.length > 0) {
    sections.push(['# Open action items', ...items.map((i) =>
      `- ${i.title}${i.assignee_name ? ` — ${i.assignee_name}` : ''} [${i.meeting_title}] (${i.status})`)].join('\n'));
  }
  if (related.length === 0 && items.length === 0) {
    sections.push('# History\nNo related past meetings or open action items were found.');
  }
  return sections.join('\n\n').slice(0, CONTEXT_LIMIT).trimEnd();
}

/** A prompt named "Dossier: <keyword>" whose keyword is in the title, else the default. */
export function briefingInstruction(title: string, library: readonly { name: string; text: string }[]): string {
  const t = title.toLowerCase();
  for (const p of library) {
    const m = /^\s*dossier:\s*(.*)$/i.exec(p.name);
    const keyword = m?.[1].trim().toLowerCase();
    if (keyword && t.includes(keyword) && p.text.trim()) return p.text;
  }
  return DEFAULT_BRIEFING_PROMPT;
}

/** The first installed catalogue model, else the on-device model, else the default: on this computer first. */
export function briefingModel(installed: readonly string[], onDevice: string | null, fallback: string): string {
  return installed[0] ?? onDevice ?? fallback;
}

export const briefingNotes = (reply: string) => `${reply.trim()}\n\n${FOOTER}`;
