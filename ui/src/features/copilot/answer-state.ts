// The card's answer as one value: what was asked, what has come so far, and
// whether it is still coming, finished or failed. These change together.
import type { PromptKey } from './prompts';

export interface AnswerState {
  answer: string;
  error: string | null;
  /** The question heard, when the answer is an automatic one. */
  question: string | null;
  running: PromptKey | null;
  finished: boolean;
  screenAttached: boolean;
}

export type AnswerAction =
  | { type: 'start'; key: PromptKey; question: string | null }
  | { type: 'screenAttached' }
  | { type: 'delta'; text: string }
  /** The answer is complete; routes that answer whole send their text only here. */
  | { type: 'finished'; whole: string }
  | { type: 'failed'; error: string }
  | { type: 'stopped' }
  | { type: 'clearError' }
  | { type: 'forgetQuestion' }
  /** Back to the empty card: no answer, no question, nothing running. */
  | { type: 'idle' };

export const NO_ANSWER: AnswerState = { answer: '', error: null, question: null, running: null, finished: false, screenAttached: false };

export function answerReducer(s: AnswerState, a: AnswerAction): AnswerState {
  switch (a.type) {
    case 'start': return { ...NO_ANSWER, running: a.key, question: a.question };
    case 'screenAttached': return { ...s, screenAttached: true };
    case 'delta': return { ...s, answer: s.answer + a.text };
    case 'finished': return { ...s, answer: a.whole || s.answer, finished: true };
    case 'failed': return { ...s, error: a.error };
    case 'stopped': return { ...s, running: null };
    case 'clearError': return { ...s, error: null };
    case 'forgetQuestion': return { ...s, question: null };
    case 'idle': return { ...s, answer: '', question: null, running: null };
  }
}
