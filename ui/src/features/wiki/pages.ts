// What the Wiki tab shows of the stored pages: the rows grouped by kind, the
// source counts and times, and a page's body without the heading the stored
// file repeats.
import { transcriptTime } from '../../bridge/format';
import type { WikiFact, WikiPageDetail, WikiPageRow } from '../../bridge/records';

export const KIND_LABELS: readonly [string, string][] = [['person', 'People'], ['project', 'Projects'], ['topic', 'Topics']];

export const kindLabel = (kind: string): string | null => KIND_LABELS.find(([k]) => k === kind)?.[1] ?? null;

/** Groups in kind order, only kinds that have pages; other kinds follow under their own name. */
export function groupWikiPages(rows: readonly WikiPageRow[]): { kind: string; label: string; pages: WikiPageRow[] }[] {
  const kinds = [...KIND_LABELS.map(([k]) => k), ...new Set(rows.map((r) => r.kind).filter((k) => kindLabel(k) === null))];
  return kinds.map((kind) => ({ kind, label: kindLabel(kind) ?? kind, pages: rows.filter((r) => r.kind === kind) }))
    .filter((g) => g.pages.length > 0);
}

export const sourceCount = (n: number): string => `${n} ${n === 1 ? 'source' : 'sources'}`;

/** The meeting title, with " · m:ss" when the time is known. */
export const sourceLabel = (f: Pick<WikiFact, 'meeting_title' | 't_ms'>): string =>
  (f.t_ms === null || f.t_ms === undefined ? f.meeting_title : `${f.meeting_title} · ${transcriptTime(f.t_ms)}`);

/** The stored body starts with the title and summary line that the page already shows. */
export function pageBody(p: Pick<WikiPageDetail, 'title' | 'summary_line' | 'content_md'>): string {
  const head = `# ${p.title.trim()}\n\n_${p.summary_line.trim()}_\n\n`;
  return p.content_md.startsWith(head) ? p.content_md.slice(head.length) : p.content_md;
}
