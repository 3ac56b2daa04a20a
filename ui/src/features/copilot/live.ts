// The live transcript buffer and the questions heard in it: which sentence is
// a question, whether it was answered already, and when to answer it.
import { LIMITS } from './prompts';

/** The buffer with one more segment as a line, keeping only its last 4000 characters. */
export function appendSegment(buffer: string, speaker: unknown, text: unknown): string {
  const words = typeof text === 'string' ? text : '';
  const who = typeof speaker === 'string' ? speaker : '';
  const line = who ? `${who}: ${words}` : words;
  const next = buffer ? `${buffer}\n${line}` : line;
  return next.length > LIMITS.bufferChars ? next.slice(next.length - LIMITS.bufferChars) : next;
}

const OPENERS = new Set(['what', 'how', 'why', 'when', 'who', 'where', 'which', 'can', 'could', 'do', 'does', 'did',
  'is', 'are', 'will', 'would', 'should']);
const SPEAKER_LABEL = /^[^\n:]{1,40}:[ \t]+/;
const QUESTION_WINDOW = 1500;

/** The last question in the buffer's last 1500 characters, trimmed, or null. */
export function detectQuestion(buffer: string): string | null {
  const tail = buffer.slice(Math.max(0, buffer.length - QUESTION_WINDOW));
  const joined = tail.split('\n').map((line) => line.replace(SPEAKER_LABEL, '')).join(' ');
  const sentences = joined.match(/[^.?!]+[.?!]?/g) ?? [];
  for (let i = sentences.length - 1; i >= 0; i--) {
    const s = sentences[i].trim();
    if (s.length < 4) continue;
    const first = (s.split(/\s+/)[0] ?? '').toLowerCase().replace(/[^a-z]/g, '');
    if (s.endsWith('?') || OPENERS.has(first)) return s;
  }
  return null;
}

export function normalizeQuestion(q: string): string {
  return q.toLowerCase().replace(/[^a-z0-9 ]/g, ' ').replace(/ +/g, ' ').trim();
}

/** Equal once normalised, or one the beginning of the other. */
export function sameQuestion(a: string, b: string): boolean {
  const x = normalizeQuestion(a);
  const y = normalizeQuestion(b);
  // A question of marks only must not swallow every later one.
  if (!x || !y) return x === y;
  return x === y || x.startsWith(y) || y.startsWith(x);
}

export interface LastAnswer { question: string; at: number }
export type AutoAnswerStep = { kind: 'none' } | { kind: 'wait'; ms: number } | { kind: 'answer'; question: string };

/** What a question check does now: nothing, check again later, or answer. */
export function autoAnswerStep(buffer: string, last: LastAnswer | null, now: number): AutoAnswerStep {
  const question = detectQuestion(buffer);
  if (!question) return { kind: 'none' };
  if (last && sameQuestion(question, last.question)) return { kind: 'none' };
  if (last && now - last.at < LIMITS.autoAnswerGapMs) return { kind: 'wait', ms: LIMITS.autoAnswerGapMs - (now - last.at) };
  return { kind: 'answer', question };
}
