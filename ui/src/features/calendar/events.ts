// Calendar events of the connected work account, without the page: reading
// their times, the upcoming list, the event in progress and its attendees.
// Other views ask `calendarReader()`; it is null while no account is connected.

export interface EventTime { dateTime?: string | null; timeZone?: string | null }
export interface CalendarEvent {
  id: string;
  subject?: string | null;
  start?: EventTime | null;
  end?: EventTime | null;
  isOnlineMeeting?: boolean | null;
  onlineMeeting?: { joinUrl?: string | null } | null;
  attendees?: { emailAddress?: { name?: string | null; address?: string | null } | null }[] | null;
}
export interface EventAttendee { name: string | null; email: string | null }

const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;
export const ATTENDEE_LIMIT = 30;

const ISO = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}:?\d{2})?$/i;

/**
 * Milliseconds since the epoch, or null when unreadable. A time without zone
 * designator is UTC when its zone is "UTC" (or not given), else this machine's local time.
 */
export function eventTime(t: EventTime | null | undefined): number | null {
  const text = t?.dateTime?.trim();
  if (!text) return null;
  const m = ISO.exec(text);
  if (!m) return null;
  const [, y, mo, d, h, mi, s, frac, zone] = m;
  const parts = [Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s ?? 0), frac ? Number(frac.slice(0, 3).padEnd(3, '0')) : 0] as const;
  if (parts[1] > 11 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 || parts[4] > 59 || parts[5] > 59) return null;
  const utc = Date.UTC(...parts);
  if (zone) {
    if (zone.toUpperCase() === 'Z') return utc;
    const sign = zone.startsWith('-') ? -1 : 1;
    const digits = zone.slice(1).replace(':', '');
    return utc - sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2))) * MINUTE;
  }
  const tz = (t?.timeZone ?? 'UTC').trim() || 'UTC';
  if (tz.toUpperCase() === 'UTC') return utc;
  const local = new Date(...parts).getTime();
  return Number.isNaN(local) ? null : local;
}

export const eventStart = (e: CalendarEvent) => eventTime(e.start);
export const eventEnd = (e: CalendarEvent) => eventTime(e.end);
export const joinUrl = (e: CalendarEvent): string | null => {
  const u = e.onlineMeeting?.joinUrl;
  return typeof u === 'string' && u.trim() !== '' ? u.trim() : null;
};

/** Events that have not ended, by start, at most `limit`. */
export function upcomingOf(events: readonly CalendarEvent[], now: number, limit: number): CalendarEvent[] {
  return events
    .filter((e) => { const t = eventEnd(e) ?? eventStart(e); return t !== null && t >= now; })
    .sort((a, b) => (eventStart(a) ?? Infinity) - (eventStart(b) ?? Infinity))
    .slice(0, limit);
}

/** The event running now: online meetings first, then the start closest to now. */
export function inProgressOf(events: readonly CalendarEvent[], now: number): CalendarEvent | null {
  const running = events.filter((e) => {
    const s = eventStart(e);
    const end = eventEnd(e);
    return s !== null && s <= now && (end === null || end >= now);
  });
  running.sort((a, b) => Number(!!b.isOnlineMeeting) - Number(!!a.isOnlineMeeting)
    || Math.abs(now - eventStart(a)!) - Math.abs(now - eventStart(b)!));
  return running[0] ?? null;
}

export function attendeesOf(e: CalendarEvent): EventAttendee[] {
  const out: EventAttendee[] = [];
  for (const a of e.attendees ?? []) {
    const name = a?.emailAddress?.name?.trim() || null;
    const email = a?.emailAddress?.address?.trim() || null;
    if (name || email) out.push({ name, email });
    if (out.length === ATTENDEE_LIMIT) break;
  }
  return out;
}

/** The calendar view address between two instants. */
export function calendarViewPath(from: number, to: number): string {
  const iso = (ms: number) => encodeURIComponent(new Date(ms).toISOString());
  return `/me/calendarView?startDateTime=${iso(from)}&endDateTime=${iso(to)}`
    + '&$top=50&$select=id,subject,start,end,onlineMeeting,isOnlineMeeting,attendees&$orderby=start/dateTime';
}

export interface CalendarReader {
  /** Every event between two instants (all pages). */
  view(from: number, to: number): Promise<CalendarEvent[]>;
  /** Events from `from` over `days` days that have not ended, at most `limit` (1 day, 10 events by default). */
  upcoming(from?: number, days?: number, limit?: number): Promise<CalendarEvent[]>;
  /** The event in progress now, or null. */
  inProgress(): Promise<CalendarEvent | null>;
}

export function calendarOver(list: (path: string, what: string) => Promise<CalendarEvent[]>, now: () => number): CalendarReader {
  const view = (from: number, to: number) => list(calendarViewPath(from, to), 'calendar view');
  return {
    view,
    async upcoming(from = now(), days = 1, limit = 10) {
      return upcomingOf(await view(from, from + days * DAY), from, limit);
    },
    async inProgress() {
      const t = now();
      return inProgressOf(await view(t - 90 * MINUTE, t + 30 * MINUTE), t);
    },
  };
}

let reader: CalendarReader | null = null;
const followers = new Set<() => void>();
/** The connected calendar, or null; set by the page when an account connects or disconnects. */
export function calendarReader(): CalendarReader | null { return reader; }
export function setCalendarReader(r: CalendarReader | null): void {
  reader = r;
  for (const fn of [...followers]) fn();
}
/** Called on every connect and disconnect until the returned function runs. */
export function onCalendarChange(fn: () => void): () => void {
  followers.add(fn);
  return () => { followers.delete(fn); };
}

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "Today", "Tomorrow", or the weekday, day and month (with the year when it differs), in local time. */
export function dayHeading(at: number, now: number): string {
  const d = new Date(at);
  const today = new Date(now);
  if (sameDay(d, today)) return 'Today';
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);
  if (sameDay(d, tomorrow)) return 'Tomorrow';
  const part = (o: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat('en-GB', o).format(d);
  const text = `${part({ weekday: 'long' })} ${part({ day: 'numeric' })} ${part({ month: 'long' })}`;
  return d.getFullYear() !== today.getFullYear() ? `${text} ${d.getFullYear()}` : text;
}

/** Events grouped under their day headings, in the order given. */
export function groupByDayHeading(events: readonly CalendarEvent[], now: number): { heading: string; events: CalendarEvent[] }[] {
  const groups: { heading: string; events: CalendarEvent[] }[] = [];
  for (const e of events) {
    const heading = dayHeading(eventStart(e) ?? now, now);
    const last = groups[groups.length - 1];
    if (last && last.heading === heading) last.events.push(e);
    else groups.push({ heading, events: [e] });
  }
  return groups;
}
