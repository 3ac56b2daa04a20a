// What the generation engines are handed instead of importing the AI layer
// (the call itself and the analytics sink), and the buckets their analytics
// properties use (kept with the analytics filter).
import type { GenerateOptions } from './routing';
import { errorKind as errorKindOf } from '../../analytics/filter';

export type Generate = (user: string, system: string, model: string, opts?: GenerateOptions) => Promise<string>;
export type Track = (event: string, props?: Record<string, unknown>) => void;

export { countBucket, durationBucket, modelFamily } from '../../analytics/filter';

export function errorKind(e: unknown): string {
  const name = e && typeof e === 'object' ? (e as { name?: unknown }).name : undefined;
  return errorKindOf(typeof name === 'string' ? name : undefined);
}
