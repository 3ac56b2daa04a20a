// A short title for a new meeting, named from its transcript by the model.
import { type TranscriptLine, transcriptText } from '../../bridge/format';
import type { Generate } from './generate';

export const TITLE_INSTRUCTION =
  'Name this meeting from its transcript. Reply with ONLY a short, specific title (at most 8 words) describing the main topic or outcome — no quotes, no trailing punctuation, no markdown, nothing else.';

export const AUTO_TITLE_PREFIX = 'Meeting · ';

const LEADING = /^["'“”‘’„«»#*\-\s]+/;
const TRAILING = /["'“”‘’„«».\s]+$/;

/** The title in a model reply: first non-empty line without quotes and markup; null when nothing is left. */
export function cleanTitle(reply: string): string | null {
  const line = reply.split(/\r?\n/).map((l) => l.trim()).find((l) => l !== '');
  if (!line) return null;
  const title = [...line.replace(LEADING, '').replace(TRAILING, '')].slice(0, 80).join('').trim();
  return title || null;
}

/** A title, or null without segments or on any failure. */
export async function generateTitle(
  segments: readonly TranscriptLine[], interactive: boolean, generate: Generate, model: string,
): Promise<string | null> {
  if (segments.length === 0) return null;
  try {
    const input = transcriptText(segments).slice(0, 6000);
    return cleanTitle(await generate(input, TITLE_INSTRUCTION, model, { interactive }));
  } catch {
    return null;
  }
}
