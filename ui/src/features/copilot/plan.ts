// The prepared plan of the meeting in progress: the calendar event, the
// prep note's sections and items, the context sent along, and coverage of
// the items by what was said.
import { LIMITS } from './prompts';

export interface PlanItem { id: string; kind: 'talking' | 'question'; text: string }
export interface PrepPlan { eventTitle: string; context: string; items: PlanItem[] }
export interface Section { heading: string; body: string }

export interface CalendarEvent { id: string; subject: string; start: number; end: number | null; isOnline: boolean }

const MINUTE = 60_000;

/** The event in progress among those from 90 minutes ago to 30 minutes ahead: online first, then the closest start. */
export function eventInProgress(events: readonly CalendarEvent[], now: number): CalendarEvent | null {
  const running = events.filter((e) =>
    e.start >= now - 90 * MINUTE && e.start <= now + 30 * MINUTE && e.start <= now && (e.end === null || e.end >= now));
  running.sort((a, b) => Number(b.isOnline) - Number(a.isOnline) || Math.abs(a.start - now) - Math.abs(b.start - now));
  return running[0] ?? null;
}

const HEADING = /^ {0,3}#{1,6} (.*)$/;

/** Sections by Markdown heading; lines before the first heading belong to none. */
export function parseSections(notes: string): Section[] {
  const out: Section[] = [];
  for (const line of notes.split('\n')) {
    const h = HEADING.exec(line);
    if (h) out.push({ heading: h[1].trim(), body: '' });
    else if (out.length) {
      const cur = out[out.length - 1];
      cur.body = cur.body ? `${cur.body}\n${line}` : line;
    }
  }
  return out;
}

const BULLET = /^(?:[-*•]|\d+[.)])\s+(.*)$/;

export function planItems(sections: readonly Section[]): PlanItem[] {
  const items: PlanItem[] = [];
  for (const s of sections) {
    const kind = /talking\s*point/i.test(s.heading) ? 'talking' : /question/i.test(s.heading) ? 'question' : null;
    if (!kind) continue;
    for (const line of s.body.split('\n')) {
      const m = BULLET.exec(line.trim());
      if (!m) continue;
      const text = m[1].replace(/[*_`]/g, '').trim();
      if (text.length < 2) continue;
      if (items.length >= LIMITS.planItems) return items;
      items.push({ id: `p${items.length}`, kind, text });
    }
  }
  return items;
}

export function eventTitle(subject: string | null | undefined, noteTitle: string): string {
  return subject?.trim() || noteTitle.replace(/^\s*prep:\s*/i, '').trim();
}

/** The notes without a closing "---" footer that says it was auto-prepared. */
export function withoutFooter(notes: string): string {
  const at = notes.lastIndexOf('\n---');
  if (at >= 0 && /auto-prepared/i.test(notes.slice(at))) return notes.slice(0, at);
  return notes;
}

const RANK = ['talking point', 'question', 'why this meeting', 'open thread', 'people', 'last time'];

function rank(heading: string): number {
  const h = heading.toLowerCase();
  const i = RANK.findIndex((k) => h.includes(k));
  return i < 0 ? RANK.length : i;
}

/** What goes along with a prompt: the notes whole when short, else their sections in order of use. */
export function planContext(notes: string): string {
  const max = LIMITS.planContextChars;
  const whole = withoutFooter(notes).trim();
  if (whole.length <= max) return whole;
  const sections = parseSections(whole).map((s, i) => ({ s, i }))
    .sort((a, b) => rank(a.s.heading) - rank(b.s.heading) || a.i - b.i).map((x) => x.s);
  const parts: string[] = [];
  let used = 0;
  for (const s of sections) {
    const block = `## ${s.heading}\n${s.body.trim()}`;
    const sep = parts.length ? 2 : 0;
    if (used + sep + block.length <= max) {
      parts.push(block);
      used += sep + block.length;
      continue;
    }
    const room = max - used - sep;
    if (room > 120) parts.push(block.slice(0, room).trimEnd());
    break;
  }
  return parts.length ? parts.join('\n\n') : whole.slice(0, max);
}

export function buildPlan(notes: string, subject: string | null, noteTitle: string): PrepPlan | null {
  const trimmed = notes.trim();
  if (!trimmed) return null;
  return { eventTitle: eventTitle(subject, noteTitle), context: planContext(trimmed), items: planItems(parseSections(trimmed)) };
}

const STOP = new Set(['the', 'and', 'for', 'with', 'our', 'your', 'you', 'yours', 'their', 'this', 'that', 'these',
  'those', 'about', 'into', 'from', 'have', 'has', 'had', 'are', 'was', 'were', 'been', 'being', 'will', 'would',
  'should', 'could', 'can', 'may', 'might', 'not', 'but', 'any', 'all', 'who', 'what', 'when', 'where', 'why', 'how',
  'which', 'whom', 'get', 'got', 'make', 'made', 'need', 'want', 'discuss', 'ask', 'raise', 'mention', 'talk',
  'cover', 'share', 'them', 'they', 'his', 'her', 'its', 'out', 'off', 'per', 'via', 'onto']);

export function coverageWords(text: string): Set<string> {
  const out = new Set<string>();
  for (const w of text.toLowerCase().match(/[a-z0-9]{3,}/g) ?? []) {
    if (STOP.has(w)) continue;
    out.add(w.length > 4 ? w.replace(/(ings|ing|ed|es|s)$/, '') : w);
  }
  return out;
}

/** The covered ids after hearing `buffer`; covered items stay covered. */
export function coveredItems(items: readonly PlanItem[], buffer: string, covered: ReadonlySet<string>): Set<string> {
  const heard = coverageWords(buffer);
  const next = new Set(covered);
  for (const item of items) {
    if (next.has(item.id)) continue;
    const words = [...coverageWords(item.text)];
    if (!words.length) continue;
    const hits = words.filter((w) => heard.has(w)).length;
    if (hits / words.length >= LIMITS.coverageThreshold) next.add(item.id);
  }
  return next;
}
