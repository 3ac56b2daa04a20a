// The knowledge refresh after a summary the user generated: wiki pages
// extracted from the meeting (every fact with its quote) and the rolling brief
// of the meeting's folder. Both run in the background and end quietly.
import { getMeeting, listActionItems, listMeetings, setProjectBrief, upsertWikiPages } from '../../bridge/commands.gen';
import { formatDateTime, transcriptText } from '../../bridge/format';
import type { ActionItem, FullMeeting, MeetingMeta } from '../../bridge/records';
import type { Generate } from '../../services/ai/generate';

export const TRANSCRIPT_LIMIT = 24_000;
export const BRIEF_MEETINGS = 10;

export interface ExtractedFact { quote: string; t_ms: number | null }
export interface ExtractedPage {
  kind: string;
  title: string;
  summary_line: string;
  tags: string[];
  links: string[];
  content_md: string;
  facts: ExtractedFact[];
}

export interface KnowledgeDeps {
  generate: Generate;
  defaultModel: () => string;
}

export const WIKI_INSTRUCTION = [
  'You maintain a knowledge wiki compiled from meeting transcripts. From the meeting provided, extract wiki pages for durable entities: people discussed (kind "person"), projects/engagements (kind "project"), and recurring topics (kind "topic"). Skip small talk and one-off details.',
  '',
  'Respond with ONLY a JSON object, no code fences:',
  '{"pages":[{"kind":"person|project|topic","title":"...","summary_line":"one line","tags":["..."],"content_md":"markdown body with the durable facts","facts":[{"quote":"verbatim supporting quote from the transcript","t_ms":123000}]}]}',
  '',
  'Rules: every page MUST have at least one fact whose quote appears verbatim (or near-verbatim) in the input; t_ms is the [m:ss] timestamp converted to milliseconds when available, else null. 0-4 pages per meeting; empty pages array if nothing durable was discussed. Never invent facts.',
].join('\n');

export const BRIEF_INSTRUCTION = [
  'You maintain a rolling project brief for a meeting notetaker. From the meeting summaries and open action items provided, write a compact Markdown brief with exactly these sections:',
  '',
  '## State',
  '2-4 sentences on where the project stands now.',
  '',
  '## Decisions',
  'Bullet list of decisions made so far (most recent first). Cite the meeting title in parentheses.',
  '',
  '## Open actions',
  'Bullet list of open/unfinished actions with owners where known.',
  '',
  'Only use facts present in the input. No preamble, no code fences.',
].join('\n');

/** Cuts to `limit` UTF-16 units without leaving half a surrogate pair. */
function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const end = /[\uD800-\uDBFF]/.test(text[limit - 1]) ? limit - 1 : limit;
  return text.slice(0, end);
}

export function wikiInput(meeting: Pick<FullMeeting, 'title' | 'created_at' | 'segments'>, summary: string): string {
  let out = `MEETING: ${meeting.title} — ${formatDateTime(meeting.created_at)}\n\n`;
  if (summary.trim()) out += `SUMMARY:\n${summary}\n\n`;
  return `${out}TRANSCRIPT:\n${cut(transcriptText(meeting.segments ?? []), TRANSCRIPT_LIMIT)}`;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

// The backend refuses the whole list over one mistyped field, so each field is
// made storable here: a bad time becomes null, a fact without a quote goes.
function factOf(v: unknown): ExtractedFact | null {
  if (!v || typeof v !== 'object') return null;
  const { quote, t_ms } = v as Record<string, unknown>;
  if (typeof quote !== 'string' || quote.trim() === '') return null;
  const time = typeof t_ms === 'number' && Number.isSafeInteger(t_ms) && t_ms >= 0 ? t_ms : null;
  return { quote, t_ms: time };
}

function pageOf(v: unknown): ExtractedPage | null {
  if (!v || typeof v !== 'object') return null;
  const p = v as Record<string, unknown>;
  if (typeof p.title !== 'string' || typeof p.content_md !== 'string' || !Array.isArray(p.facts)) return null;
  const facts = p.facts.map(factOf).filter((f): f is ExtractedFact => f !== null);
  if (facts.length === 0) return null;
  return {
    kind: typeof p.kind === 'string' ? p.kind : 'topic',
    title: p.title,
    summary_line: typeof p.summary_line === 'string' ? p.summary_line : '',
    tags: texts(p.tags),
    links: texts(p.links),
    content_md: p.content_md,
    facts,
  };
}

/** The pages of a model reply, read from the first "{" to the last "}"; unreadable text gives none. */
export function parseWikiReply(text: string): ExtractedPage[] {
  const start = text.indexOf('{');
  const end = text.lastIndexOf('}');
  if (start < 0 || end <= start) return [];
  let parsed: unknown;
  try { parsed = JSON.parse(text.slice(start, end + 1)); } catch { return []; }
  const pages = parsed && typeof parsed === 'object' ? (parsed as { pages?: unknown }).pages : null;
  if (!Array.isArray(pages)) return [];
  return pages.map(pageOf).filter((p): p is ExtractedPage => p !== null);
}

/** Extracts and stores the meeting's wiki pages; the number stored. */
export async function refreshWiki(meeting: FullMeeting, summary: string, deps: KnowledgeDeps): Promise<number> {
  const reply = await deps.generate(wikiInput(meeting, summary), WIKI_INSTRUCTION, deps.defaultModel(), { interactive: false });
  const pages = parseWikiReply(reply);
  if (pages.length === 0) return 0;
  const stored = await upsertWikiPages<number>({ meetingId: meeting.id, pages: pages as unknown as Record<string, unknown>[] });
  return typeof stored === 'number' ? stored : pages.length;
}

interface BriefMeeting { title: string; created_at: number; summary: string }

/** The brief's input, or null when no meeting has a summary yet. */
export function briefInput(meetings: readonly BriefMeeting[], items: readonly Pick<ActionItem, 'title' | 'assignee_name' | 'status'>[]): string | null {
  const blocks = meetings.filter((m) => (m.summary ?? '').trim() !== '')
    .map((m) => `### ${m.title} — ${formatDateTime(m.created_at)}\n${m.summary}`);
  if (blocks.length === 0) return null;
  const open = items.filter((i) => i.status !== 'done')
    .map((i) => `- ${i.title}${i.assignee_name ? ` (${i.assignee_name})` : ''}`);
  let out = `MEETING SUMMARIES (newest first):\n\n${blocks.join('\n\n')}`;
  if (open.length > 0) out += `\n\nOPEN ACTION ITEMS:\n${open.join('\n')}`;
  return out;
}

/** Rewrites the folder's brief from its newest meetings; false when nothing was written. */
export async function refreshFolderBrief(projectId: string, fresh: { id: string; summary: string } | null, deps: KnowledgeDeps): Promise<boolean> {
  const rows = (await listMeetings<MeetingMeta[]>({ projectId })) ?? [];
  const newest = [...rows].sort((a, b) => b.created_at - a.created_at).slice(0, BRIEF_MEETINGS);
  // The summary just generated may not be stored yet: it wins over the stored one.
  const meetings = await Promise.all(newest.map(async (m): Promise<BriefMeeting> => {
    if (fresh && m.id === fresh.id) return { title: m.title, created_at: m.created_at, summary: fresh.summary };
    if (!m.has_summary) return { title: m.title, created_at: m.created_at, summary: '' };
    const full = await getMeeting<FullMeeting>({ id: m.id });
    return { title: m.title, created_at: m.created_at, summary: full?.summary ?? '' };
  }));
  const items = ((await listActionItems<ActionItem[]>({})) ?? []).filter((i) => i.project_id === projectId);
  const input = briefInput(meetings, items);
  if (input === null) return false;
  const reply = (await deps.generate(input, BRIEF_INSTRUCTION, deps.defaultModel(), { interactive: false })).trim();
  if (!reply) return false;
  await setProjectBrief({ projectId, content: reply });
  return true;
}

/** Both refreshes after a summary; never rejects. */
export async function refreshKnowledge(meeting: FullMeeting, summary: string, deps: KnowledgeDeps): Promise<void> {
  const quiet = (p: Promise<unknown>) => p.catch(() => {});
  await Promise.all([
    quiet(refreshWiki(meeting, summary, deps)),
    meeting.project_id ? quiet(refreshFolderBrief(meeting.project_id, { id: meeting.id, summary }, deps)) : Promise.resolve(),
  ]);
}
