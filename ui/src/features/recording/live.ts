// The live page's rules outside the view: start arguments, engine names for
// analytics, slide-capture choices, the notices, and the finish record.
import type { Attendee, LiveCapture, MeetingWindow, Segment } from '../../bridge/records';
import { mergeByTime } from './transcript';

export type LiveMode = 'meeting' | 'memo';

export interface CatchupExchange { question: string; answer: string }

export interface FinishRecord {
  title: string;
  dateISO: string;
  segments: Segment[];
  images: { t_ms: number; src_path: string; caption: string }[];
  notes: string;
  attendees: Attendee[] | null;
  catchup: CatchupExchange[] | null;
}

/** "apple", "parakeet", "whisper" or "other", by a case-insensitive substring test in that order. */
export function engineFamily(engine: string): 'apple' | 'parakeet' | 'whisper' | 'other' {
  const e = engine.toLowerCase();
  if (e.includes('apple')) return 'apple';
  if (e.includes('parakeet')) return 'parakeet';
  if (e.includes('whisper')) return 'whisper';
  return 'other';
}

export const clockText = (seconds: number) => `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;

/** Abbreviated month and day in the user's locale ("Dec 17"). */
export const shortDate = (d: Date) => d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });

export const SYSTEM_AUDIO_NOTICE =
  "System audio unavailable — recording your microphone only, so the other side of this call won't be transcribed. Fix: ";

export function joinedTranscript(segments: readonly Segment[]): string {
  return segments.map((s) => s.text.trim()).filter((t) => t !== '').join(' ');
}

export interface CalendarEvent { subject?: string | null; attendees?: { name?: string | null; email?: string | null }[] | null }

export function attendeeNames(event: CalendarEvent | null): string[] {
  return (event?.attendees ?? []).map((a) => (a.name ?? '').trim()).filter((n) => n !== '');
}

export function finishRecord(args: {
  mode: LiveMode; stoppedAt: Date; segments: Segment[]; images: LiveCapture[]; notes: string;
  event: CalendarEvent | null; catchup: CatchupExchange[];
}): FinishRecord {
  const { mode, stoppedAt, segments, event } = args;
  const notes = mode === 'memo'
    ? [args.notes.trim(), joinedTranscript(segments)].filter((p) => p !== '').join('\n\n')
    : args.notes;
  const subject = (event?.subject ?? '').trim();
  const title = mode === 'memo'
    ? `Voice memo · ${shortDate(stoppedAt)}`
    : subject || `Meeting · ${shortDate(stoppedAt)}`;
  const attendees = (event?.attendees ?? [])
    .map((a) => ({ name: a.name ?? null, email: a.email ?? null }))
    .filter((a) => a.name !== null || a.email !== null)
    .slice(0, 30);
  return {
    title,
    dateISO: stoppedAt.toISOString(),
    segments,
    images: args.images.map((i) => ({ t_ms: i.t_ms, src_path: i.src_path, caption: '' })),
    notes,
    attendees: attendees.length > 0 ? attendees : null,
    catchup: args.catchup.length > 0 ? args.catchup : null,
  };
}

/** Slide-capture windows: meeting windows first, then the larger ones. */
export function windowChoices(windows: readonly MeetingWindow[]): { id: number; label: string }[] {
  return [...windows]
    .sort((a, b) => Number(b.meeting) - Number(a.meeting) || b.width * b.height - a.width * a.height)
    .map((w) => ({ id: w.id, label: w.title ? `${w.app} — ${w.title}` : `${w.app} — ${w.width}×${w.height}` }));
}

/** Live items by time; at equal times a segment comes before an image. */
export const liveItems = (segments: readonly Segment[], images: readonly LiveCapture[]) =>
  mergeByTime(segments, images, (_image, n) => `i${n}`);

// Payload checks: the live page ignores events whose payload is not the
// shape the backend sends.
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
export const validStatus = (v: unknown): v is { state: string; message: string } =>
  isObj(v) && typeof v.state === 'string' && (v.message === undefined || v.message === null || typeof v.message === 'string');
export const validProgress = (v: unknown): v is { downloaded: number; total: number } =>
  isObj(v) && typeof v.downloaded === 'number' && typeof v.total === 'number';
export const validSources = (v: unknown): v is { mic: boolean; system: boolean; systemRequested: boolean } =>
  isObj(v) && typeof v.mic === 'boolean' && typeof v.system === 'boolean' && typeof v.systemRequested === 'boolean';
export const validCloudStatus = (v: unknown): v is { stage: string } => isObj(v) && typeof v.stage === 'string';
export const validCapture = (v: unknown): v is LiveCapture => isObj(v) && typeof v.t_ms === 'number' && typeof v.src_path === 'string';

/** A downloaded share as a whole percentage; null while the total is unknown. */
export function downloadPercent(p: { downloaded: number; total: number }): number | null {
  return p.total > 0 ? Math.round((p.downloaded / p.total) * 100) : null;
}

/** Where the recorder can find the calendar event in progress; none until a calendar is connected. */
let calendar: (() => Promise<CalendarEvent | null>) | null = null;
export function setCalendarSource(fn: (() => Promise<CalendarEvent | null>) | null): void { calendar = fn; }

/** The event in progress, waited for at most `limitMs`; late or failed answers count as none. */
export function currentEvent(limitMs: number, timers: { set: typeof setTimeout; clear: typeof clearTimeout } = { set: setTimeout, clear: clearTimeout }): Promise<CalendarEvent | null> {
  if (!calendar) return Promise.resolve(null);
  const ask = calendar;
  return new Promise((resolve) => {
    const t = timers.set(() => resolve(null), limitMs);
    ask().then((e) => { timers.clear(t); resolve(e ?? null); }, () => { timers.clear(t); resolve(null); });
  });
}
