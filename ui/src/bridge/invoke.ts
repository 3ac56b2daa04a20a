// Command calls: the host's answer as the promise's value, the backend's
// error value as its rejection, unchanged.
import { host } from '../host';

export function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return host().invoke(cmd, args) as Promise<T>;
}

/**
 * Text of a rejection, the one place a thrown value becomes words: the
 * backend's text as it is, an error's message, an object's `message` or
 * `error` field, else its JSON. Never "[object Object]".
 */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e === null || e === undefined) return 'Unknown error';
  if (typeof e !== 'object') return String(e);
  const o = e as { message?: unknown; error?: unknown };
  for (const field of [o.message, o.error]) {
    if (typeof field === 'string') return field;
    // Service answers nest their reason: { error: { message: "…" } }.
    if (field && typeof field === 'object' && typeof (field as { message?: unknown }).message === 'string') {
      return (field as { message: string }).message;
    }
  }
  try {
    const json = JSON.stringify(e);
    if (json !== undefined && json !== '{}') return json;
  } catch { /* a cycle or a BigInt: fall through to the type's name */ }
  const name = (e as { constructor?: { name?: unknown } }).constructor?.name;
  return typeof name === 'string' && name && name !== 'Object' ? `Unknown error (${name})` : 'Unknown error';
}
