// The transcript column's rules: segments and images in time order, search
// over speaker and text, and where a time link lands.
import type { MeetingImage, Segment } from '../../bridge/records';

export type TimedItem<I> =
  | { kind: 'segment'; key: string; t: number; index: number; segment: Segment }
  | { kind: 'image'; key: string; t: number; image: I };
export type TranscriptItem = TimedItem<MeetingImage>;

/** Segments (key "s{index}") and images by time; at equal times a segment comes first. */
export function mergeByTime<I extends { t_ms: number }>(
  segments: readonly Segment[], images: readonly I[], keyOf: (image: I, n: number) => string,
): TimedItem<I>[] {
  const items: TimedItem<I>[] = [
    ...segments.map((segment, index): TimedItem<I> => ({ kind: 'segment', key: `s${index}`, t: segment.t0_ms, index, segment })),
    ...images.map((image, n): TimedItem<I> => ({ kind: 'image', key: keyOf(image, n), t: image.t_ms, image })),
  ];
  // A stable sort keeps arrival order among equals.
  return items.sort((a, b) => a.t - b.t || (a.kind === b.kind ? 0 : a.kind === 'segment' ? -1 : 1));
}

export const transcriptItems = (segments: readonly Segment[], images: readonly MeetingImage[]) =>
  mergeByTime(segments, images, (image) => image.id);

/** Indexes of the segments whose "speaker text" contains the query (none for a blank query). */
export function searchMatches(segments: readonly Segment[], query: string): number[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const out: number[] = [];
  segments.forEach((s, i) => { if (`${s.speaker} ${s.text}`.toLowerCase().includes(q)) out.push(i); });
  return out;
}

/** The next match position after `current` (-1 before the first jump), wrapping at both ends. */
export function stepMatch(current: number, count: number, direction: 1 | -1): number {
  if (count === 0) return -1;
  if (current < 0) return direction === 1 ? 0 : count - 1;
  return (current + direction + count) % count;
}

/** The segment a time link points at: the last one starting at or before it, else the first. */
export function seekIndex(segments: readonly Segment[], ms: number): number | null {
  if (segments.length === 0) return null;
  let found = 0;
  segments.forEach((s, i) => { if (s.t0_ms <= ms) found = i; });
  return found;
}

const SPEAKER_NUMBER = /^Speaker \d+$/;

/** What the rename field starts with: empty for "Speaker N" labels. */
export function renameStart(label: string): string { return SPEAKER_NUMBER.test(label) ? '' : label; }

/** Attendee names not already a speaker label of the meeting (any case), trimmed, without repeats. */
export function attendeeChoices(attendees: readonly { name: string | null }[] | null, segments: readonly Segment[]): string[] {
  const labels = new Set(segments.map((s) => s.speaker.toLowerCase()));
  const out: string[] = [];
  for (const a of attendees ?? []) {
    const n = (a.name ?? '').trim();
    if (n && !labels.has(n.toLowerCase()) && !out.includes(n)) out.push(n);
  }
  return out;
}
