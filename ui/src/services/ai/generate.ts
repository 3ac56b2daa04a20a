// What the generation engines are handed instead of importing the AI layer
// (the call itself and the analytics sink), and the buckets their analytics
// properties use (the analytics filter passes the same ones).
import type { GenerateOptions } from './generation';

export type Generate = (user: string, system: string, model: string, opts?: GenerateOptions) => Promise<string>;
export type Track = (event: string, props?: Record<string, unknown>) => void;

export function errorKind(e: unknown): string {
  const name = e && typeof e === 'object' ? (e as { name?: unknown }).name : undefined;
  return errorNameKind(typeof name === 'string' ? name : undefined);
}

export function durationBucket(ms: number): string {
  const min = ms / 60_000;
  if (!(min >= 1)) return '<1m';
  if (min < 5) return '1-5m';
  if (min < 15) return '5-15m';
  if (min < 30) return '15-30m';
  if (min < 60) return '30-60m';
  return '60m+';
}

export function countBucket(n: number): string {
  if (!(n > 0)) return '0';
  if (n <= 1) return '1';
  if (n <= 5) return '2-5';
  if (n <= 20) return '6-20';
  if (n <= 100) return '21-100';
  return '100+';
}

const FAMILY_WORDS: [RegExp, string][] = [
  [/^apple|apple[-_:]/, 'apple'],
  [/claude|anthropic/, 'claude'],
  [/gpt|openai|(?:^|[^a-z0-9])o[134](?:-|$|[^a-z0-9])/, 'openai'],
  [/gemini/, 'gemini'],
  [/gemma/, 'gemma'],
  [/llama/, 'llama'],
  [/qwen/, 'qwen'],
  [/mistral|mixtral/, 'mistral'],
  [/granite/, 'granite'],
  [/phi/, 'phi'],
  [/deepseek/, 'deepseek'],
];

export function modelFamily(model: string): string {
  const m = model.toLowerCase();
  for (const [re, family] of FAMILY_WORDS) if (re.test(m)) return family;
  return 'other';
}

export function errorNameKind(name: string | undefined): string {
  if (name === 'NoAiError') return 'no_ai';
  if (name === 'QuotaError') return 'quota';
  if (name === 'AbortError') return 'abort';
  return 'other';
}
