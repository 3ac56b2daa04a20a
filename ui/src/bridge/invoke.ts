// Command calls: the host's answer as the promise's value, the backend's
// error value as its rejection, unchanged.
import { host } from '../host';

export function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return host().invoke(cmd, args) as Promise<T>;
}

/** Text of a rejection: a text as it is, an error's message, anything else converted. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  try {
    return typeof e === 'object' && e !== null ? JSON.stringify(e) : String(e);
  } catch {
    return String(e);
  }
}
