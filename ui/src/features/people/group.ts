// Everyone the user meets with, grouped from the attendees of every meeting
// and the people the user named in its transcript into people (with their
// meetings and open action items) and, for work addresses, into companies by
// mail domain. Nothing is stored.
import type { ActionItem, MeetingAttendees } from '../../bridge/records';
import { FREE_MAIL_DOMAINS, FREE_MAIL_LABELS, firstLabel, mailDomain } from '../account';

export interface MeetingRef { id: string; title: string; created_at: number }

export interface Person {
  key: string;
  name: string;
  email: string | null;
  domain: string | null;
  meetings: MeetingRef[];
  meetingCount: number;
  firstMet: number;
  lastMet: number;
  openActionItems: ActionItem[];
}

export interface Company {
  domain: string;
  label: string;
  people: Person[];
  meetings: MeetingRef[];
  meetingCount: number;
  personCount: number;
  firstMet: number;
  lastMet: number;
}

/** The user's own addresses and names, which never become people. */
export interface OwnIdentity { emails: string[]; names: string[]; domains: string[] }

export const NO_IDENTITY: OwnIdentity = { emails: [], names: [], domains: [] };

export const normalizeName = (name: string): string => name.trim().replace(/\s+/g, ' ').toLowerCase();
const firstName = (normalized: string): string => normalized.split(' ')[0] ?? '';

/** From the accounts' e-mails and display names; blanks are left out. */
export function ownIdentity(accounts: readonly { email: string | null | undefined; name: string | null | undefined }[]): OwnIdentity {
  const emails = new Set<string>();
  const names = new Set<string>();
  const domains = new Set<string>();
  for (const a of accounts) {
    const e = (a.email ?? '').trim().toLowerCase();
    if (e) {
      emails.add(e);
      const d = mailDomain(e);
      if (d) domains.add(d);
    }
    const n = normalizeName(a.name ?? '');
    if (n) names.add(n);
  }
  return { emails: [...emails], names: [...names], domains: [...domains] };
}

export function isPersonal(email: string | null): boolean {
  const d = mailDomain(email);
  return d === null || FREE_MAIL_DOMAINS.includes(d) || FREE_MAIL_LABELS.includes(firstLabel(d));
}

export function companyLabel(domain: string): string {
  return firstLabel(domain).replace(/[-_]/g, ' ').split(' ').filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1)).join(' ');
}

const isOpen = (i: ActionItem) => i.status !== 'done' && i.status !== 'suggested';

interface Draft {
  key: string;
  email: string | null;
  // Written forms in first-seen order with their counts.
  forms: Map<string, number>;
  meetings: Map<string, MeetingRef>;
}

const byRecency = <T extends { lastMet: number; meetingCount: number }>(a: T, b: T) =>
  b.lastMet - a.lastMet || b.meetingCount - a.meetingCount;

function newestFirst(meetings: Iterable<MeetingRef>): MeetingRef[] {
  return [...meetings].sort((a, b) => b.created_at - a.created_at);
}

function finish(d: Draft, items: ActionItem[]): Person {
  let name = '';
  let best = 0;
  for (const [form, n] of d.forms) if (n > best) { name = form; best = n; }
  const meetings = newestFirst(d.meetings.values());
  const times = meetings.map((m) => m.created_at);
  return {
    key: d.key, name: name || d.email || 'Unknown', email: d.email, domain: mailDomain(d.email),
    meetings, meetingCount: meetings.length,
    firstMet: times.length ? Math.min(...times) : 0, lastMet: times.length ? Math.max(...times) : 0,
    openActionItems: items,
  };
}

export function groupPeople(
  meetings: readonly MeetingAttendees[], actionItems: readonly ActionItem[], own: OwnIdentity = NO_IDENTITY,
): { people: Person[]; companies: Company[] } {
  const drafts = new Map<string, Draft>();
  for (const m of meetings) {
    const ref: MeetingRef = { id: m.id, title: m.title, created_at: m.created_at };
    // A named speaker is met like an attendee known by name alone, unless the
    // invite already lists that name.
    const invited = new Set((m.attendees ?? []).map((a) => normalizeName(a.name ?? '')));
    const speakers = (m.speakers ?? []).filter((n) => !invited.has(normalizeName(n))).map((name) => ({ name, email: null }));
    for (const a of [...(m.attendees ?? []), ...speakers]) {
      const email = (a.email ?? '').trim().toLowerCase() || null;
      const name = (a.name ?? '').trim();
      const norm = normalizeName(name);
      if (!email && !norm) continue;
      if (email && own.emails.includes(email)) continue;
      if (!email && own.names.includes(norm)) continue;
      const key = email ?? `name:${norm}`;
      let d = drafts.get(key);
      if (!d) drafts.set(key, d = { key, email, forms: new Map(), meetings: new Map() });
      if (!d.meetings.has(m.id)) d.meetings.set(m.id, ref);
      if (name) d.forms.set(name, (d.forms.get(name) ?? 0) + 1);
    }
  }

  // A name seen alone joins the one person with an address who goes by it.
  const withEmail = new Map<string, Draft[]>();
  for (const d of drafts.values()) {
    if (!d.email) continue;
    for (const n of new Set([...d.forms.keys()].map(normalizeName))) withEmail.set(n, [...(withEmail.get(n) ?? []), d]);
  }
  for (const d of [...drafts.values()]) {
    if (d.email) continue;
    const owners = withEmail.get(d.key.slice('name:'.length)) ?? [];
    if (owners.length !== 1) continue;
    const into = owners[0];
    for (const [id, ref] of d.meetings) if (!into.meetings.has(id)) into.meetings.set(id, ref);
    for (const [form, n] of d.forms) into.forms.set(form, (into.forms.get(form) ?? 0) + n);
    drafts.delete(d.key);
  }

  const byName = new Map<string, Draft[]>();
  const byFirst = new Map<string, Draft[]>();
  const byMeeting = new Map<string, Draft[]>();
  const add = (index: Map<string, Draft[]>, key: string, d: Draft) => {
    const list = index.get(key) ?? [];
    if (!list.includes(d)) index.set(key, [...list, d]);
  };
  for (const d of drafts.values()) {
    for (const form of d.forms.keys()) {
      const n = normalizeName(form);
      add(byName, n, d);
      if (firstName(n).length >= 3) add(byFirst, firstName(n), d);
    }
    for (const id of d.meetings.keys()) add(byMeeting, id, d);
  }
  const items = new Map<Draft, ActionItem[]>();
  for (const item of actionItems) {
    if (!isOpen(item)) continue;
    const assignee = normalizeName(item.assignee_name ?? '');
    const to = assignee
      ? byName.get(assignee) ?? byFirst.get(firstName(assignee)) ?? []
      : byMeeting.get(item.meeting_id) ?? [];
    for (const d of to) items.set(d, [...(items.get(d) ?? []), item]);
  }

  const people = [...drafts.values()].map((d) => finish(d, items.get(d) ?? [])).sort(byRecency);

  const domains = new Map<string, Person[]>();
  for (const p of people) {
    if (!p.email || !p.domain || isPersonal(p.email) || own.domains.includes(p.domain)) continue;
    domains.set(p.domain, [...(domains.get(p.domain) ?? []), p]);
  }
  const companies = [...domains].map(([domain, members]): Company => {
    const merged = new Map<string, MeetingRef>();
    for (const p of members) for (const m of p.meetings) if (!merged.has(m.id)) merged.set(m.id, m);
    const list = newestFirst(merged.values());
    return {
      domain, label: companyLabel(domain), people: members, meetings: list, meetingCount: list.length,
      personCount: members.length, firstMet: Math.min(...members.map((p) => p.firstMet)),
      lastMet: Math.max(...members.map((p) => p.lastMet)),
    };
  }).sort(byRecency);

  return { people, companies };
}

/**
 * Everything the grouping reads, as one text. It covers the attendees, titles
 * and open items too, so a task set to done or an attendee added regroups on
 * the next load instead of showing the old result.
 */
export function groupingSignature(meetings: readonly MeetingAttendees[], actionItems: readonly ActionItem[], own: OwnIdentity): string {
  return JSON.stringify([
    [...own.emails].sort(), [...own.names].sort(), [...own.domains].sort(),
    meetings.map((m) => [m.id, m.created_at, m.title, (m.attendees ?? []).map((a) => [a.name, a.email]), m.speakers ?? []]),
    actionItems.filter(isOpen).map((i) => [i.id, i.meeting_id, i.status, i.assignee_name, i.title, i.meeting_title]),
  ]);
}

/** Keeps the last grouping while its inputs read the same. */
export class PeopleCache {
  private kept: { signature: string; result: ReturnType<typeof groupPeople> } | null = null;

  get(meetings: readonly MeetingAttendees[], actionItems: readonly ActionItem[], own: OwnIdentity): ReturnType<typeof groupPeople> {
    const signature = groupingSignature(meetings, actionItems, own);
    if (this.kept?.signature !== signature) this.kept = { signature, result: groupPeople(meetings, actionItems, own) };
    return this.kept.result;
  }
}
