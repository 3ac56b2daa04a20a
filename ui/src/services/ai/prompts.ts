// The summary prompt library: built-in prompts and the user's stored list.
import { KEYS } from '../settings';
import { readJson, writeKey } from '../kv-store';

export interface SummaryPrompt { id: string; name: string; text: string }

const GENERAL_TEXT = [
  'You are an expert meeting note-taker. Using ONLY the transcript provided, write clean Markdown with these sections:',
  '',
  '## Summary',
  'A concise paragraph of what was discussed.',
  '',
  '## Key decisions',
  'Bullet points of decisions made.',
  '',
  '## Action items',
  'Bullet points as: owner — task — due date (if mentioned).',
  '',
  'Cite supporting moments with their timestamp like [3:24]. Do not invent anything not in the transcript. If something is unclear, say so rather than guessing.',
].join('\n');

export const BUILTIN_PROMPTS: readonly SummaryPrompt[] = [
  { id: 'general', name: 'General summary', text: GENERAL_TEXT },
  {
    id: 'actions',
    name: 'Action items only',
    text: "From the transcript, extract ONLY action items as Markdown bullets in the form: owner — task — due date (if mentioned), each with a [m:ss] timestamp. If there are none, say 'No action items found.' Do not invent anything.",
  },
  {
    id: 'minutes',
    name: 'Detailed minutes',
    text: "Write formal meeting minutes in Markdown from the transcript: attendees (by speaker label), agenda/topics discussed in order, decisions, action items (owner/task/due), and open questions. Cite timestamps [m:ss]. Use only what's in the transcript.",
  },
];

export function prompts(): SummaryPrompt[] {
  return readJson(
    KEYS.prompts,
    (v): v is SummaryPrompt[] => Array.isArray(v) && v.length > 0,
    () => BUILTIN_PROMPTS.map((p) => ({ ...p })),
  );
}

export function savePrompts(list: SummaryPrompt[]): void { writeKey(KEYS.prompts, JSON.stringify(list)); }
