// The copilot's prompts, word for word, and its fixed texts and limits.

export type PromptKey = 'say' | 'questions' | 'recap' | 'screen' | 'auto';

export interface CopilotPrompt { key: PromptKey; label: string | null; system: string }

export const PROMPTS: readonly CopilotPrompt[] = [
  { key: "say", label: "What should I say?",
    system: "You are a live meeting copilot for the user (\"you\"). Read the recent transcript and suggest what you could say next to keep the conversation productive and move it forward. Reply with up to 5 short, specific bullet points, written in the second person. No preamble, no headings, no closing remarks — just the bullets." },
  { key: "questions", label: "Follow-up questions",
    system: "You are a live meeting copilot for the user (\"you\"). From the recent transcript, propose sharp follow-up questions you could ask right now to clarify, dig deeper, or surface risks. Reply with up to 5 short question bullets in the second person. No preamble, no headings." },
  { key: "recap", label: "Recap",
    system: "You are a live meeting copilot for the user (\"you\"). Give a fast recap so you can re-orient. Reply with up to 5 short bullet points covering the key points, any decisions, and the open questions so far. No preamble, no headings." },
  { key: "screen", label: "What's on screen?",
    system: "You are a live meeting copilot for the user (\"you\"). A screenshot of the user's current screen is attached. Briefly say what's on their screen (e.g. the slide or document) and how it connects to the live discussion, then suggest what you could say or ask about it. Up to 5 short bullets in the second person. No preamble, no headings." },
  { key: "auto", label: null,
    system: "You are a live meeting copilot for the user (\"you\"). The transcript ends with a question. Answer that question for the user as best you can from the conversation context. Be direct and concrete — up to 5 short bullets or a short paragraph, second person. If the context does not contain the answer, say what you would need to answer it." },
];

export const SCREENSHOT_NOTE =
  "A screenshot of the user's current screen is attached as additional context (for example a slide or document they're viewing). Use it to inform your answer, but the live transcript remains the primary source of truth — do not contradict it or over-index on the image.";

export function promptFor(key: PromptKey): CopilotPrompt {
  return PROMPTS.find((p) => p.key === key)!;
}

/** The system prompt with the screenshot note when an image goes along. */
export function systemWithImage(system: string, withImage: boolean): string {
  return withImage ? `${system}\n\n${SCREENSHOT_NOTE}` : system;
}

export const LIMITS = {
  bufferChars: 4000,
  answerTokens: 160,
  autoAnswerWaitMs: 1500,
  autoAnswerGapMs: 5000,
  shownQuestionChars: 80,
  geometrySaveMs: 400,
  coverageEveryMs: 3000,
  planContextChars: 2000,
  calendarTimeoutMs: 2500,
  planItems: 12,
  coverageThreshold: 0.6,
  minWidth: 340,
  minHeight: 220,
} as const;

export const TEXTS = {
  noTranscript: '(No transcript has been captured yet.)',
  prepHead: 'PREP CONTEXT (your pre-meeting prep for this meeting — planned talking points, questions and background):',
  liveHead: 'LIVE TRANSCRIPT (what has been said so far):',
  screenPermission: 'Screen awareness couldn’t take a screenshot — it needs a desktop session Sonvel can capture (X11, or XWayland where your desktop allows it). Check that, then try again.',
  noAi: 'Set up AI in Settings to use the Meeting Copilot.',
  somethingWrong: 'Something went wrong.',
  screenAttached: '📷 screen attached',
  notRecording: 'Start a recording to use the Meeting Copilot.',
  noVisionModel: 'No screen-aware model is available — choose one under Settings ▸ Meeting Copilot.',
  thinking: 'Thinking…',
  listening: 'Listening for questions…',
  pick: 'Pick a prompt for live guidance drawn from the last few minutes.',
  // On X11 nothing keeps a window out of a screen share.
  footer: 'Private to you — visible if you share your screen.',
} as const;

/** The user text of a run: the transcript, after the prep context when there is one. */
export function userText(buffer: string, planContext: string | null): string {
  const transcript = buffer.trim() || TEXTS.noTranscript;
  if (!planContext) return transcript;
  return `${TEXTS.prepHead}\n${planContext}\n\n${TEXTS.liveHead}\n${transcript}`;
}

/** "Answering: “…”" with the question cut at 80 characters. */
export function answeringLine(question: string): string {
  const max = LIMITS.shownQuestionChars;
  const shown = question.length > max ? `${question.slice(0, max)}…` : question;
  return `Answering: “${shown}”`;
}
