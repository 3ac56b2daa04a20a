// Formatting helpers the views share for backend data: transcript times and
// text, speaker colours, dates and day groups, the folder tree, media files.

export function transcriptTime(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export interface TranscriptLine { t0_ms: number; speaker: string; text: string }

export function transcriptText(segments: readonly TranscriptLine[]): string {
  return segments.map((s) => `[${transcriptTime(s.t0_ms)}] ${s.speaker}: ${s.text}`).join('\n');
}

export function speakerColorIndex(label: string): number {
  let h = 0;
  for (let i = 0; i < label.length; i++) h = (Math.imul(h, 31) + label.charCodeAt(i)) | 0;
  return (Math.abs(h) % 5) + 1;
}

export function speakerColor(label: string): string {
  if (label === 'Me') return 'var(--color-speaker-me)';
  return `var(--color-speaker-${speakerColorIndex(label)})`;
}

// Formatters are costly to make and lists format thousands of times: made once.
let timeFormat: Intl.DateTimeFormat | null = null;
let dateTimeFormat: Intl.DateTimeFormat | null = null;

export function formatDateTime(ms: number, timeOnly = false): string {
  if (timeOnly) return (timeFormat ??= new Intl.DateTimeFormat(undefined, { timeStyle: 'short' })).format(ms);
  return (dateTimeFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' })).format(ms);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function dayKey(ms: number | Date): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** "Today", "Yesterday", or the long British date (with the year only when not this year). */
export function dayLabel(ms: number, now: Date = new Date()): string {
  const key = dayKey(ms);
  if (key === dayKey(now)) return 'Today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (key === dayKey(yesterday)) return 'Yesterday';
  const d = new Date(ms);
  const opts: Intl.DateTimeFormatOptions = { weekday: 'long', day: 'numeric', month: 'long' };
  if (d.getFullYear() !== now.getFullYear()) opts.year = 'numeric';
  return d.toLocaleDateString('en-GB', opts);
}

export interface DayGroup<T> { key: string; label: string; items: T[] }

export function groupByDay<T>(items: readonly T[], timeOf: (item: T) => number, now: Date = new Date()): DayGroup<T>[] {
  const groups = new Map<string, DayGroup<T>>();
  for (const item of items) {
    const ms = timeOf(item);
    const key = dayKey(ms);
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { key, label: dayLabel(ms, now), items: [] }));
    g.items.push(item);
  }
  return [...groups.values()];
}

export interface ProjectLike { id: string; parent_id?: string | null }
export interface TreeEntry<P> { project: P; depth: number }

/**
 * Depth-first folder tree. A folder whose parent is not in the list is top
 * level. Folders caught in a parent cycle are never reachable from the top, so
 * they are added at the top level after the rest instead of disappearing.
 */
export function folderTree<P extends ProjectLike>(projects: readonly P[]): TreeEntry<P>[] {
  const ids = new Set(projects.map((p) => p.id));
  const children = new Map<string, P[]>();
  const roots: P[] = [];
  for (const p of projects) {
    const parent = p.parent_id ?? null;
    if (parent === null || parent === p.id || !ids.has(parent)) {
      roots.push(p);
    } else {
      let list = children.get(parent);
      if (!list) children.set(parent, (list = []));
      list.push(p);
    }
  }
  const out: TreeEntry<P>[] = [];
  const seen = new Set<string>();
  const walk = (p: P, depth: number) => {
    if (seen.has(p.id)) return;
    seen.add(p.id);
    out.push({ project: p, depth });
    for (const c of children.get(p.id) ?? []) walk(c, depth + 1);
  };
  for (const r of roots) walk(r, 0);
  for (const p of projects) if (!seen.has(p.id)) walk(p, 0);
  return out;
}

/** The folder and every folder below it, breadth-first, the folder first; empty when unknown. */
export function folderAndSubfolders(projects: readonly ProjectLike[], id: string): string[] {
  if (!projects.some((p) => p.id === id)) return [];
  const out = [id];
  const seen = new Set(out);
  for (let i = 0; i < out.length; i++) {
    for (const p of projects) {
      if (p.parent_id === out[i] && !seen.has(p.id)) {
        seen.add(p.id);
        out.push(p.id);
      }
    }
  }
  return out;
}

const MEDIA = new Set(['mp3', 'm4a', 'mp4', 'wav', 'flac', 'ogg', 'aac', 'mkv', 'webm']);

export function isMediaFile(name: string): boolean {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && MEDIA.has(name.slice(dot + 1).toLowerCase());
}
