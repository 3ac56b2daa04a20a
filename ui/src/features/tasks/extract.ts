// Action items from a transcript: the model is asked for a JSON array, the
// reply is read leniently (fences, prose around the array), and spoken names
// are matched to the members of the meeting's shared folder.
import { type TranscriptLine, transcriptText } from '../../bridge/format';
import type { NewActionItem, ProjectMember } from '../../bridge/records';
import { type Generate, type Track, countBucket } from '../../services/ai/generate';

export const EXTRACT_INSTRUCTION =
  'Extract every action item from this meeting transcript. Reply with ONLY a JSON array (no markdown fence, no prose). Each element: {"title": string (imperative, specific, max ~15 words), "assignee": string|null (the person responsible, using the name said in the meeting; null if nobody was named), "due": string|null (the deadline as spoken, e.g. "Friday", "end of Q3"; null if none)}. Only include real commitments from the transcript — do not invent items. If there are none, reply [].';

export const NO_ARRAY = 'The model returned no JSON array.';

const trimmedOrNull = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

/** The items of a model reply; throws NO_ARRAY when it holds no array. */
export function parseActionItems(reply: string): NewActionItem[] {
  let t = reply.trim();
  t = t.replace(/^```(?:json)?\s*/i, '').replace(/\s*```$/, '');
  const first = t.indexOf('[');
  const last = t.lastIndexOf(']');
  if (first < 0 || last <= first) throw new Error(NO_ARRAY);
  let parsed: unknown;
  try {
    parsed = JSON.parse(t.slice(first, last + 1));
  } catch {
    throw new Error(NO_ARRAY);
  }
  if (!Array.isArray(parsed)) throw new Error(NO_ARRAY);
  const out: NewActionItem[] = [];
  for (const el of parsed) {
    if (!el || typeof el !== 'object') continue;
    const { title, assignee, due } = el as Record<string, unknown>;
    if (typeof title !== 'string' || title.trim() === '') continue;
    out.push({ title: title.trim(), assignee_name: trimmedOrNull(assignee), assignee_uid: null, due: trimmedOrNull(due) });
  }
  return out;
}

const localPart = (email: string | null | undefined) => (email ?? '').split('@')[0].trim().toLowerCase();
const firstWord = (s: string) => s.trim().split(/\s+/)[0] ?? '';

/** The one member a spoken name points at: by full name or mail name, then by first words. */
export function matchAssignee(name: string, members: readonly ProjectMember[]): ProjectMember | null {
  const n = name.trim().toLowerCase();
  if (!n) return null;
  const exact = members.filter((m) => (m.display_name ?? '').trim().toLowerCase() === n || localPart(m.email) === n);
  if (exact.length === 1) return exact[0];
  const w = firstWord(n);
  const byFirst = members.filter((m) =>
    firstWord((m.display_name ?? '').toLowerCase()) === w || localPart(m.email) === w);
  return byFirst.length === 1 ? byFirst[0] : null;
}

export interface ExtractDeps { generate: Generate; track: Track; lastRoute: () => string }

export async function extractActionItems(
  segments: readonly TranscriptLine[], model: string, members: readonly ProjectMember[], interactive: boolean,
  deps: ExtractDeps,
): Promise<NewActionItem[]> {
  const reply = await deps.generate(transcriptText(segments), EXTRACT_INSTRUCTION, model, { interactive });
  const items = parseActionItems(reply);
  deps.track('tasks_extracted', { ai_route: deps.lastRoute(), count: countBucket(items.length) });
  return items.map((it) => {
    const m = it.assignee_name ? matchAssignee(it.assignee_name, members) : null;
    return m ? { ...it, assignee_uid: m.user_id } : it;
  });
}
