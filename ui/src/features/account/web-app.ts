// Requests to the maker's web app: the bearer token goes only to the
// configured address, and only over https (plain http only to 127.0.0.1, for
// the fakes). Answers are read whole as JSON; an unreadable one is empty.

import { tokenSafeBase } from '../../bridge/config';

export const NETWORK_FAILURE = 'Couldn\'t reach Sonvel\'s servers — check your connection and try again later.';
export const NOT_SET_UP = 'Sending isn\'t set up in this version of Sonvel.';

export interface WebAppDeps {
  /** The web app's base address; empty when the build has none. */
  baseUrl: () => string;
  accessToken: () => Promise<string | null>;
  fetch?: typeof fetch;
  /** Time limit of one request, body included. */
  timeoutMs?: number;
}

export interface WebAppAnswer { status: number; ok: boolean; body: Record<string, unknown> }

/** Raised when no answer came: refused, reset, or over the time limit. */
export class NetworkError extends Error {
  override name = 'NetworkError';
  constructor(cause?: unknown) { super(NETWORK_FAILURE, { cause }); }
}

/** The base address without its trailing slash, or null when a token must not go there. */
export const safeBase = tokenSafeBase;

export const DEFAULT_TIMEOUT_MS = 30_000;

export async function webAppRequest(
  deps: WebAppDeps, method: 'GET' | 'POST', path: string, body?: unknown,
  opts: { timeoutMs?: number; token?: 'required' | 'optional' } = {},
): Promise<WebAppAnswer> {
  const base = safeBase(deps.baseUrl());
  if (!base) throw new Error(NOT_SET_UP);
  const token = await deps.accessToken();
  if (!token && opts.token !== 'optional') throw new Error('Sign in to send.');
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const limit = opts.timeoutMs ?? deps.timeoutMs ?? DEFAULT_TIMEOUT_MS;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limit);
  try {
    let res: Response;
    try {
      res = await (deps.fetch ?? fetch)(`${base}${path}`, {
        method, headers, body: body === undefined ? undefined : JSON.stringify(body), signal: controller.signal,
        redirect: 'error',
      });
    } catch (e) {
      throw new NetworkError(e);
    }
    return { status: res.status, ok: res.ok, body: await readJson(res, controller.signal) };
  } finally {
    clearTimeout(timer);
  }
}

/** The answer's JSON object; malformed, cut short or not an object: empty. A body still coming at the time limit is no answer. */
async function readJson(res: Response, signal: AbortSignal): Promise<Record<string, unknown>> {
  let text: string;
  try {
    text = await res.text();
  } catch (e) {
    if (signal.aborted) throw new NetworkError(e);
    return {};
  }
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export const errorOf = (body: Record<string, unknown>): string | null =>
  typeof body.error === 'string' && body.error.trim() ? body.error : null;
