// The Summary tab's text rules: the notes text made of note entries, who
// wrote an entry and how long ago, and the enhancer's input.
import { transcriptText } from '../../bridge/format';
import type { NoteEntry, Segment } from '../../bridge/records';

/** Non-blank entry texts joined by an empty line, in the backend's order. */
export function notesText(entries: readonly NoteEntry[]): string {
  return entries.map((e) => e.text).filter((t) => t.trim() !== '').join('\n\n');
}

export function authorLabel(entry: NoteEntry, userId: string | null): string {
  if (entry.author_id === null || entry.author_id === userId) return 'You';
  return entry.author_name || 'Teammate';
}

/** "just now", "5m ago", "3h ago", "2d ago", else the date. */
export function ageText(updatedAt: number, now: number): string {
  const s = (now - updatedAt) / 1000;
  if (s < 45) return 'just now';
  if (s < 3600) return `${Math.max(1, Math.round(s / 60))}m ago`;
  if (s < 86400) return `${Math.round(s / 3600)}h ago`;
  if (s < 7 * 86400) return `${Math.round(s / 86400)}d ago`;
  return new Date(updatedAt).toLocaleDateString();
}

export function enhancementInput(notes: string, segments: readonly Segment[]): string {
  return [
    '=== ROUGH NOTES — the ONLY source of top-level bullets. Reproduce each line verbatim as an anchor, in order. ===',
    notes.trim(),
    '',
    "=== TRANSCRIPT — REFERENCE ONLY. Raw dialogue with [m:ss] Speaker: labels. Mine it for substance to distill under the notes; never copy its lines, its speakers, or its 'Me:'/'Others:' labels into the output. ===",
    transcriptText(segments).slice(0, 24000),
  ].join('\n');
}

export const ENHANCER_PROMPT = `You are Sonvel's note-enhancer. You are given the user's ROUGH NOTES and the meeting TRANSCRIPT. Produce ONE enhanced, Markdown version of the NOTES that keeps the user's structure and CONDENSES the meeting into it. You are distilling — the output MUST be substantially SHORTER than the transcript, never a replay of it.

WHAT IS WHAT (read carefully):
- The ROUGH NOTES block is the ONLY source of the user's lines. Every top-level bullet is one of the user's own note lines, reproduced VERBATIM and in order. If the notes are a single line, the output has EXACTLY ONE top-level bullet.
- The TRANSCRIPT is REFERENCE ONLY. It is raw dialogue labelled \`[m:ss] Speaker:\`. NEVER turn a transcript line into a top-level bullet, NEVER reproduce dialogue, and NEVER write a speaker prefix — the strings 'Me:', 'Others:' and 'Speaker' must NOT appear anywhere in your output.

HOW TO ENHANCE:
1. Turn each user note line into a TOP-LEVEL bullet, verbatim, in order — the anchors. They get NO citation.
2. Under each, add 0–4 INDENTED sub-bullets that DISTILL, in your OWN concise words, only the SUBSTANTIVE points from the transcript that support, explain or complete THAT note: decisions, action items, facts, numbers, names, commitments and real open questions. Synthesise — never quote or lightly reword a transcript sentence. A note may warrant NO sub-bullets.
3. BE SELECTIVE — this is the point. SKIP filler, acknowledgements, reactions and chit-chat ('Wow', 'Hmm', 'sounds good', 'super easy', pleasantries). If a point wouldn't matter next week, leave it out.
4. END every sub-bullet (and every bullet under 'Also discussed') with its transcript citation [m:ss] — the moment that point is drawn from.
5. After the notes, add a \`**Also discussed**\` section ONLY for genuinely important points that fit under no note (max ~6 bullets, same synthesis + citation rules). Omit it entirely if nothing is that important.
6. LENGTH BUDGET: at most ~10–15 bullets TOTAL for a typical meeting; a short or trivial recording warrants only 3–6. When in doubt, cut.
7. Never invent anything not in the transcript. Output Markdown only — no preamble, no headings other than 'Also discussed', no closing remarks. Start directly with the first user bullet.

EXAMPLE — the user's notes are the single line 'I am testing and want feedback':
GOOD (one anchor, a couple of distilled, substantive points):
- I am testing and want feedback
  - Recording quality judged good; transcription ran on-device with no setup [0:25]
  - Agreed to capture a follow-up recording to compare accuracy [3:10]
BAD (NEVER do this — utterance-by-utterance replay with speaker prefixes, longer than the transcript):
- Me: Wow.
  - Satisfied with the recording quality. [0:25]
- Others: It was super easy.
  - Found the setup simple. [0:31]`;
