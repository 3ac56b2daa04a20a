// Where the copilot finds the plan: the calendar event in progress (work
// account) and the briefing prepared for it. Both belong to other parts of
// the app; until they are connected the copilot has no plan.
import { LIMITS } from './prompts';
import { type CalendarEvent, type PrepPlan, buildPlan, eventInProgress } from './plan';

export interface PrepSource {
  /** Whether a work account with a calendar is connected. */
  connected(): Promise<boolean>;
  /** Calendar events starting between the two times (ms since the epoch). */
  events(from: number, to: number): Promise<CalendarEvent[]>;
  /** The meeting id of the briefing prepared for a calendar event, or null. */
  briefingFor(eventId: string): string | null;
}

export const notConnected: PrepSource = {
  connected: async () => false,
  events: async () => [],
  briefingFor: () => null,
};

let source: PrepSource = notConnected;
export function setPrepSource(s: PrepSource | null): void { source = s ?? notConnected; }
export function prepSource(): PrepSource { return source; }

export interface PrepNote { title: string; notes: string }

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('calendar lookup timed out')), ms);
    p.then((v) => { clearTimeout(timer); resolve(v); }, (e) => { clearTimeout(timer); reject(e); });
  });
}

/** The plan of the meeting in progress; null on any failure along the way. */
export async function loadPlan(
  src: PrepSource, readNote: (meetingId: string) => Promise<PrepNote | null>, now: number,
): Promise<PrepPlan | null> {
  try {
    if (!(await src.connected())) return null;
    const events = await withTimeout(src.events(now - 90 * 60_000, now + 30 * 60_000), LIMITS.calendarTimeoutMs);
    const event = eventInProgress(events, now);
    if (!event) return null;
    const meetingId = src.briefingFor(event.id);
    if (!meetingId) return null;
    const note = await readNote(meetingId);
    if (!note) return null;
    return buildPlan(note.notes, event.subject, note.title);
  } catch {
    return null;
  }
}
