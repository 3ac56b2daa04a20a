// Sign-in through the maker's single sign-on in the user's browser: a
// one-shot loopback listener receives the redirect, the code is exchanged
// (with a PKCE verifier) at the web app, and the returned token is verified
// by a scratch client before the main client takes the session. Only the
// latest attempt may act; older ones end quietly.
import { errorText } from '../../bridge/invoke';

export const ZELK_TEXTS = {
  mismatch: 'Sign-in state mismatch — please try Continue with Zelk ID again.',
  failed: 'Zelk ID sign-in failed. Please try again.',
  noSession: 'Zelk ID sign-in returned no session. Please try again.',
  secured: 'You\'re signed in. Because this email had never been confirmed, we reset the Sonvel password on it to keep it safe. Use Continue with Zelk ID, or Forgot password to set a new Sonvel password.',
} as const;

const ERRORS: Record<string, string> = {
  state_mismatch: 'That Zelk ID sign-in expired or was opened in another tab. Please try again.',
  denied: 'Zelk ID sign-in was cancelled.',
  email_unverified: 'Verify your email in Zelk ID first, then try again.',
  no_email: 'Your Zelk ID account has no email address.',
  account: 'We couldn\'t open your Sonvel account. Please try again.',
};

export function zelkErrorText(code: string): string { return ERRORS[code] ?? ZELK_TEXTS.failed; }

export function base64url(bytes: Uint8Array): string {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export async function pkcePair(): Promise<{ state: string; verifier: string; challenge: string }> {
  const rand = () => base64url(crypto.getRandomValues(new Uint8Array(32)));
  const state = rand();
  const verifier = rand();
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier)));
  return { state, verifier, challenge: base64url(digest) };
}

export interface ZelkDeps {
  listen(): Promise<number>;
  /** Takes only the redirect that carries `state`. */
  wait(state: string): Promise<string>;
  cancel(): Promise<void>;
  openUrl(url: string): Promise<void>;
  webAppUrl: string;
  /** POST of {code, verifier} to the exchange address: status and parsed body. */
  exchange(url: string, body: { code: string; verifier: string }): Promise<{ ok: boolean; body: unknown }>;
  /** Verification by a client that keeps nothing: the tokens or an error text. */
  verify(tokenHash: string): Promise<{ access_token: string; refresh_token: string } | null | { error: string }>;
  setSession(access: string, refresh: string): Promise<string | null>;
}

export type ZelkOutcome =
  | { kind: 'stale' }
  | { kind: 'error'; message: string }
  | { kind: 'signed-in'; secured: boolean };

/** One attempt; `current()` says whether it is still the latest. */
export async function runZelkSignIn(deps: ZelkDeps, current: () => boolean): Promise<ZelkOutcome> {
  const stale = { kind: 'stale' } as const;
  const fail = (message: string): ZelkOutcome => (current() ? { kind: 'error', message } : stale);
  try {
    const port = await deps.listen();
    if (!current()) return stale;
    const { state, verifier, challenge } = await pkcePair();
    const waiting = deps.wait(state);
    waiting.catch(() => {});
    const start = new URL(`${deps.webAppUrl.replace(/\/$/, '')}/api/auth/zelk-id/desktop`);
    start.searchParams.set('port', String(port));
    start.searchParams.set('state', state);
    start.searchParams.set('challenge', challenge);
    try {
      await deps.openUrl(start.href);
    } catch (e) {
      await deps.cancel().catch(() => {});
      return fail(errorText(e) || ZELK_TEXTS.failed);
    }
    const query = await waiting;
    if (!current()) return stale;
    const params = new URLSearchParams(query.startsWith('?') ? query.slice(1) : query);
    if (params.get('state') !== state) return fail(ZELK_TEXTS.mismatch);
    const error = params.get('error');
    if (error !== null) return fail(zelkErrorText(error));
    const code = params.get('code');
    if (!code) return fail(ZELK_TEXTS.failed);
    const ex = await deps.exchange(`${deps.webAppUrl.replace(/\/$/, '')}/api/auth/zelk-id/desktop/exchange`, { code, verifier });
    if (!current()) return stale;
    const body = (ex.body && typeof ex.body === 'object' ? ex.body : {}) as Record<string, unknown>;
    if (!ex.ok || typeof body.token_hash !== 'string' || body.token_hash === '' || body.type !== 'magiclink') return fail(ZELK_TEXTS.failed);
    const verified = await deps.verify(body.token_hash);
    if (!current()) return stale;
    if (verified && 'error' in verified) return fail(verified.error);
    if (!verified) return fail(ZELK_TEXTS.noSession);
    const setError = await deps.setSession(verified.access_token, verified.refresh_token);
    if (!current()) return stale;
    if (setError) return fail(setError);
    return { kind: 'signed-in', secured: body.secured === true };
  } catch (e) {
    return fail(errorText(e) || ZELK_TEXTS.failed);
  }
}
