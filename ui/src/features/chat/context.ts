// What a chat question is asked with: the context builders of the four chat
// places (retrieved excerpts, meeting digests, one meeting, the live
// transcript), the recent turns, and the text sent to the model. Failing
// reads count as nothing found: a question is never refused for its context.
import {
  getMeeting, getWorkflowOutputs, listMeetings, listMeetingsIn, listWorkflows, searchMeetings, searchTranscripts,
  searchTranscriptsIn,
} from '../../bridge/commands.gen';
import { formatDateTime, transcriptText, type TranscriptLine } from '../../bridge/format';
import type { FullMeeting, MeetingMeta, TranscriptHit, Workflow, WorkflowOutput } from '../../bridge/records';

export interface Shown { role: 'user' | 'assistant'; content: string }

export const NO_MEETINGS = '(no meetings found)';
export const EXCERPTS_HEAD = 'RETRIEVED EXCERPTS (verbatim matches for this question):';
export const LIVE_HEAD = 'LIVE TRANSCRIPT (recording in progress):';
export const NOTHING_YET = '(nothing transcribed yet)';
export const TRANSCRIPT_LIMIT = 24000;
export const DIGEST_TEXT_LIMIT = 1500;
export const HISTORY_TURNS = 4;
export const TITLE_LIMIT = 60;
const HIT_LIMIT = 6;

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/** The first `units` UTF-16 units, one fewer when the cut would split a surrogate pair. */
export function cutStart(text: string, units: number): string {
  if (text.length <= units) return text;
  const end = units > 0 && isHigh(text.charCodeAt(units - 1)) && isLow(text.charCodeAt(units)) ? units - 1 : units;
  return text.slice(0, end);
}

/** The last `units` UTF-16 units, one fewer when the cut would split a surrogate pair. */
export function cutEnd(text: string, units: number): string {
  if (text.length <= units) return text;
  const start = text.length - units;
  const from = isLow(text.charCodeAt(start)) && isHigh(text.charCodeAt(start - 1)) ? start + 1 : start;
  return text.slice(from);
}

const when = (ms: number) => formatDateTime(ms);
const heading = (m: { title: string; created_at: number }) => `### ${m.title} — ${when(m.created_at)}`;
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** Blocks of the first `n` meetings: the summary, else the start of the transcript; unreadable meetings are left out. */
export async function meetingDigest(meetings: readonly { id: string }[], n: number): Promise<string> {
  const read = await Promise.all(meetings.slice(0, n).map((m) => getMeeting<FullMeeting>({ id: m.id }).catch(() => null)));
  return read
    .filter((m): m is FullMeeting => m !== null && typeof m === 'object')
    .map((m) => `${heading(m)}\n${m.summary.trim() ? m.summary : cutStart(transcriptText(m.segments ?? []), DIGEST_TEXT_LIMIT)}`)
    .join('\n\n');
}

export interface Where { folderId?: string | null; folderIds?: string[] | null }

/** Transcript passages matching the question, or "" when none (or the search failed). */
export async function retrievedExcerpts(question: string, where: Where = {}): Promise<string> {
  let hits: TranscriptHit[];
  try {
    hits = list<TranscriptHit>(where.folderIds
      ? await searchTranscriptsIn({ query: question, projectIds: where.folderIds, limit: HIT_LIMIT })
      : await searchTranscripts({ query: question, projectId: where.folderId ?? null, limit: HIT_LIMIT }));
  } catch {
    hits = [];
  }
  if (hits.length === 0) return '';
  const lines = hits.map((h) => `- **${h.title}** (${when(h.created_at)}): …${h.snippet}…`);
  return `${EXCERPTS_HEAD}\n${lines.join('\n')}\n\n`;
}

/** The Chat page: matches of the question, else every meeting, under the excerpts. */
export async function allMeetingsContext(question: string): Promise<string> {
  let meetings = list<MeetingMeta>(await searchMeetings({ query: question }).catch(() => []));
  if (meetings.length === 0) meetings = list<MeetingMeta>(await listMeetings({ projectId: null }).catch(() => []));
  return (await retrievedExcerpts(question)) + (await meetingDigest(meetings, 6));
}

/** A folder's panel; `folderIds` is the folder with its subfolders when they are included. */
export async function folderContext(question: string, folderId: string | null, folderIds: string[] | null): Promise<string> {
  const meetings = list<MeetingMeta>(await (folderIds
    ? listMeetingsIn({ projectIds: folderIds })
    : listMeetings({ projectId: folderId })).catch(() => []));
  const excerpts = question.trim() ? await retrievedExcerpts(question, { folderId, folderIds }) : '';
  return excerpts + (await meetingDigest(meetings, 8));
}

async function workflowBlocks(meetingId: string): Promise<string[]> {
  const out: string[] = [];
  for (const wf of list<Workflow>(await listWorkflows())) {
    for (const o of list<WorkflowOutput>(await getWorkflowOutputs({ meetingId, workflowId: wf.id }))) {
      if (!o.output?.trim()) continue;
      const block = wf.blocks.find((b) => b.id === o.block_id);
      out.push(`WORKFLOW OUTPUT (${wf.name} — ${block?.name || 'block'}):\n${o.output}`);
    }
  }
  return out;
}

/** The meeting tab: the whole meeting as far as it fits; the question is not used. */
export async function meetingContext(meeting: FullMeeting): Promise<string> {
  const blocks = [heading(meeting)];
  if (meeting.summary.trim()) blocks.push(`SUMMARY:\n${meeting.summary}`);
  if (meeting.notes.trim()) blocks.push(`NOTES:\n${meeting.notes}`);
  blocks.push(...await workflowBlocks(meeting.id).catch(() => []));
  blocks.push(`TRANSCRIPT:\n${cutStart(transcriptText(meeting.segments), TRANSCRIPT_LIMIT)}`);
  return blocks.join('\n\n');
}

/** The live catch-up: the most recent part of what has been said. */
export function liveContext(segments: readonly TranscriptLine[]): string {
  const text = transcriptText(segments);
  return `${LIVE_HEAD}\n${text === '' ? NOTHING_YET : cutEnd(text, TRANSCRIPT_LIMIT)}`;
}

/** The last turns before the new question, as the model reads them. */
export function historyText(shown: readonly Shown[]): string {
  return shown.slice(-HISTORY_TURNS).map((m) => `${m.role === 'user' ? 'User' : 'Sonvel'}: ${m.content}`).join('\n');
}

export function userText(context: string, history: string, question: string): string {
  const parts = [`MEETING CONTEXT:\n${context.trim() ? context : NO_MEETINGS}\n\n`];
  if (history) parts.push(`CONVERSATION SO FAR:\n${history}\n\n`);
  parts.push(`QUESTION: ${question}`);
  return parts.join('');
}

/**
 * A thread's title: the question on one line, at most 60 UTF-16 units, never
 * ending in half of a surrogate pair (the store refuses such text).
 */
export function threadTitle(question: string): string {
  return cutStart(question.replace(/\s+/g, ' '), TITLE_LIMIT);
}

export const isLocalModel = (model: string) => model.startsWith('local:') || model.startsWith('apple:');

export interface Citation { connectionName?: unknown; tool?: unknown }

/** The answer with the connections it drew on, grouped by connection in first-seen order. */
export function withCitations(content: string, citations: readonly Citation[]): string {
  const tools = new Map<string, string[]>();
  for (const c of citations) {
    if (typeof c?.connectionName !== 'string') continue;
    const seen = tools.get(c.connectionName) ?? [];
    if (typeof c.tool === 'string' && !seen.includes(c.tool)) seen.push(c.tool);
    tools.set(c.connectionName, seen);
  }
  if (tools.size === 0) return content;
  const used = [...tools].map(([name, t]) => `**${name}** (${t.join(', ')})`).join(' · ');
  return `${content}\n\n---\n*Connections used: ${used}*`;
}

/** "just now", "{n}m ago", "{n}h ago", "yesterday", "{n}d ago". */
export function ageText(then: number, now: number): string {
  const ms = Math.max(0, now - then);
  if (ms < 60_000) return 'just now';
  if (ms < 3_600_000) return `${Math.floor(ms / 60_000)}m ago`;
  if (ms < 86_400_000) return `${Math.floor(ms / 3_600_000)}h ago`;
  const days = Math.round(ms / 86_400_000);
  return days <= 1 ? 'yesterday' : `${days}d ago`;
}
