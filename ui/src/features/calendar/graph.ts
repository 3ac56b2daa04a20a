// The work-account connection: browser sign-in with PKCE through the loopback
// listener, tokens (refresh token only in the system keyring, access token
// only in memory) and the calendar API client with its retries and paging.
// Nothing here touches the page: every outside effect comes in as a dependency.
import { errorText } from '../../bridge/invoke';
import { tokenMayGo } from '../../bridge/token-may-go';
import type { KeyValueStore } from '../../services/kv-store';
import { base64url } from '../account';

export { errorText };

export const MS_SCOPES = 'offline_access User.Read Calendars.Read OnlineMeetings.Read OnlineMeetingTranscript.Read.All';
export const REFRESH_TOKEN_ACCOUNT = 'microsoft-refresh-token';
export const MS_KEYS = {
  account: 'sonvel.ms.account',
  lastRun: 'sonvel.ms.import.lastRun',
  lastOutcome: 'sonvel.ms.import.lastOutcome',
} as const;

export const MS_TEXTS = {
  stateMismatch: 'Sign-in state mismatch — please try connecting again.',
  noCode: 'The sign-in redirect carried no authorization code.',
  notConnected: 'Microsoft account is not connected.',
  expired: 'Microsoft session expired — reconnect under Settings → Connections.',
  notConfigured: 'Connecting a Microsoft account isn\'t set up in this build.',
  redirectError: 'Microsoft sign-in did not complete',
} as const;

export const PAGE_CAP = 25;
export const ITEM_CAP = 2000;

export class GraphError extends Error {
  override name = 'GraphError';
  constructor(readonly status: number, readonly code: string | null, message: string) { super(message); }
}

export interface MsConfig { clientId: string; authority: string; graphUrl: string }
export interface MsAccount { displayName: string; mail: string | null }
export interface PagingCap { what: string; pages: number; items: number; at: number }

/** The origin of an address tokens may go to, else null. */
export function safeOrigin(url: string): string | null {
  return tokenMayGo(url) ? new URL(url).origin : null;
}

/** Every address set and safe; otherwise the feature stays hidden and sends nothing. */
export function msConfigured(c: MsConfig): boolean {
  return c.clientId.trim() !== '' && safeOrigin(c.authority) !== null && safeOrigin(c.graphUrl) !== null;
}

export interface MsDeps {
  config: MsConfig;
  fetch(url: string, init: { method: string; headers: Record<string, string>; signal: AbortSignal }): Promise<Response>;
  /** Posts a form to the token address (through the backend); the status and the reply text. */
  tokenRequest(url: string, body: string): Promise<{ status: number; body: string }>;
  keychain: { get(): Promise<string | null>; set(value: string): Promise<void>; remove(): Promise<void> };
  store: KeyValueStore;
  /** `wait` takes only the redirect that carries `state`. */
  loopback: { listen(): Promise<number>; wait(state: string): Promise<string>; cancel(): Promise<void> };
  openUrl(url: string): Promise<void>;
  now(): number;
  sleep(ms: number): Promise<void>;
  randomBytes?(n: number): Uint8Array;
  log?(line: string): void;
  /** Limits, shortened by tests. */
  timeoutMs?: number;
  retryCapMs?: number;
}

const REGISTRATION_FAULT = /AADSTS(50011|500113|7000218|9002326)(?!\d)/;

/** Registration faults get a hint the user can act on; other texts stand. */
export function explainSignInError(text: string): string {
  if (!REGISTRATION_FAULT.test(text)) return text;
  return 'The Microsoft app registration behind this build needs the "Mobile and desktop applications" platform with a '
    + `http://localhost redirect URI, and "Allow public client flows" switched on. (${text.slice(0, 300)})`;
}

/**
 * An error the sign-in redirect carried. Anyone on this computer can send a
 * redirect to the listener, so its words are never shown: a fixed text with
 * the error code, or the registration hint with the fault number alone.
 */
export function redirectErrorText(error: string, description: string): string {
  const fault = /AADSTS(50011|500113|7000218|9002326)(?!\d)/.exec(description);
  if (fault) return explainSignInError(fault[0]);
  const code = /^[a-z0-9_.-]{1,64}$/i.test(error) ? error : 'unknown_error';
  return `${MS_TEXTS.redirectError} (${code})`;
}

interface Tokens { access: string; refresh: string | null; expiresAt: number }

export class MsConnection {
  private token: { value: string; expiresAt: number } | null = null;
  private refreshing: Promise<string | null> | null = null;
  private cap: PagingCap | null = null;

  constructor(private readonly d: MsDeps) {}

  configured(): boolean { return msConfigured(this.d.config); }

  account(): MsAccount | null {
    const raw = this.d.store.getItem(MS_KEYS.account);
    if (!raw) return null;
    try {
      const v = JSON.parse(raw) as Partial<MsAccount>;
      return typeof v?.displayName === 'string' ? { displayName: v.displayName, mail: typeof v.mail === 'string' ? v.mail : null } : null;
    } catch {
      return null;
    }
  }

  connected(): boolean { return this.configured() && this.account() !== null; }

  private authority(): string { return this.d.config.authority.replace(/\/+$/, ''); }
  private random(n: number): Uint8Array { return this.d.randomBytes?.(n) ?? crypto.getRandomValues(new Uint8Array(n)); }

  async connect(): Promise<MsAccount> {
    if (!this.configured()) throw new Error(MS_TEXTS.notConfigured);
    const port = await this.d.loopback.listen();
    const redirectUri = `http://localhost:${port}`;
    const verifier = base64url(this.random(32));
    const challenge = base64url(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))));
    const state = base64url(this.random(16));
    const url = new URL(`${this.authority()}/oauth2/v2.0/authorize`);
    for (const [k, v] of Object.entries({
      client_id: this.d.config.clientId, response_type: 'code', redirect_uri: redirectUri, response_mode: 'query',
      scope: MS_SCOPES, state, code_challenge: challenge, code_challenge_method: 'S256', prompt: 'select_account',
    })) url.searchParams.set(k, v);
    const waiting = this.d.loopback.wait(state);
    waiting.catch(() => {});
    try {
      await this.d.openUrl(url.href);
    } catch (e) {
      await this.d.loopback.cancel().catch(() => {});
      throw e;
    }
    const query = await waiting;
    const params = new URLSearchParams(query.startsWith('?') ? query.slice(1) : query);
    const error = params.get('error');
    if (error !== null) throw new Error(redirectErrorText(error, params.get('error_description') ?? ''));
    if (params.get('state') !== state) throw new Error(MS_TEXTS.stateMismatch);
    const code = params.get('code');
    if (!code) throw new Error(MS_TEXTS.noCode);
    const tokens = await this.tokenCall({
      grant_type: 'authorization_code', code, redirect_uri: redirectUri, code_verifier: verifier, scope: MS_SCOPES, client_id: this.d.config.clientId,
    });
    // The refresh token must be kept before anything counts as connected.
    if (tokens.refresh !== null) {
      try { await this.d.keychain.set(tokens.refresh); } catch (e) { throw new Error(errorText(e)); }
    }
    this.token = { value: tokens.access, expiresAt: tokens.expiresAt };
    let profile: Record<string, unknown>;
    try {
      profile = await this.json('/me?$select=displayName,mail,userPrincipalName');
    } catch (e) {
      this.token = null;
      await this.d.keychain.remove().catch(() => {});
      throw new Error(`Connected, but reading your profile failed (${e instanceof GraphError ? e.status : errorText(e)}).`);
    }
    const str = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
    const upn = str(profile.userPrincipalName);
    const account: MsAccount = { displayName: str(profile.displayName) ?? upn ?? 'Microsoft account', mail: str(profile.mail) ?? upn };
    this.d.store.setItem(MS_KEYS.account, JSON.stringify(account));
    return account;
  }

  async disconnect(): Promise<void> {
    this.token = null;
    this.refreshing = null;
    let failure: unknown = null;
    await this.d.keychain.remove().catch((e) => { failure = e; });
    for (const k of Object.values(MS_KEYS)) this.d.store.removeItem(k);
    if (failure !== null) throw new Error(errorText(failure));
  }

  private async tokenCall(fields: Record<string, string>): Promise<Tokens> {
    const reply = await this.d.tokenRequest(`${this.authority()}/oauth2/v2.0/token`, new URLSearchParams(fields).toString());
    let body: Record<string, unknown> | null = null;
    try {
      const v = JSON.parse(reply.body) as unknown;
      if (v && typeof v === 'object') body = v as Record<string, unknown>;
    } catch { /* read as no reply below */ }
    const access = body?.access_token;
    if (reply.status < 200 || reply.status > 299 || typeof access !== 'string' || access === '') {
      const desc = body?.error_description || body?.error;
      throw new Error(explainSignInError(typeof desc === 'string' && desc ? desc : `Microsoft token request failed (${reply.status})`));
    }
    const seconds = typeof body!.expires_in === 'number' && body!.expires_in > 0 ? body!.expires_in : Number(body!.expires_in) || 3600;
    const refresh = typeof body!.refresh_token === 'string' && body!.refresh_token !== '' ? body!.refresh_token : null;
    return { access, refresh, expiresAt: this.d.now() + seconds * 1000 };
  }

  /** The access token, refreshed when less than a minute is left (one refresh at a time); null when not connected. */
  accessToken(forceFresh = false): Promise<string | null> {
    if (!this.configured()) return Promise.resolve(null);
    if (!forceFresh && this.token && this.d.now() < this.token.expiresAt - 60_000) return Promise.resolve(this.token.value);
    this.refreshing ??= this.refresh().finally(() => { this.refreshing = null; });
    return this.refreshing;
  }

  private async refresh(): Promise<string | null> {
    const stored = await this.d.keychain.get();
    if (!stored) return null;
    const t = await this.tokenCall({ grant_type: 'refresh_token', refresh_token: stored, scope: MS_SCOPES, client_id: this.d.config.clientId });
    this.token = { value: t.access, expiresAt: t.expiresAt };
    if (t.refresh !== null && t.refresh !== stored) {
      await this.d.keychain.set(t.refresh).catch((e) => this.d.log?.(`[ms] keeping the renewed sign-in failed: ${errorText(e)}`));
    }
    return t.access;
  }

  /** Paths join the configured API address; absolute links must stay on its origin. */
  private resolve(pathOrLink: string): string {
    const base = this.d.config.graphUrl.replace(/\/+$/, '');
    if (!/^[a-z][a-z0-9+.-]*:/i.test(pathOrLink)) return `${base}${pathOrLink.startsWith('/') ? '' : '/'}${pathOrLink}`;
    let origin: string | null = null;
    try { origin = new URL(pathOrLink).origin; } catch { /* refused below */ }
    if (origin === null || origin !== safeOrigin(base)) {
      throw new GraphError(0, 'foreign_link', `Microsoft Graph sent a link to another address (${origin ?? 'unreadable'}); it was not followed.`);
    }
    return pathOrLink;
  }

  /** One request with the bearer token: a fresh token once on 401, bounded waits on 429. */
  async fetchText(pathOrLink: string, accept = 'application/json'): Promise<string> {
    const url = this.resolve(pathOrLink);
    let token = await this.accessToken();
    if (!token) throw new GraphError(401, null, MS_TEXTS.notConnected);
    const limit = this.d.timeoutMs ?? 60_000;
    const cap = this.d.retryCapMs ?? 30_000;
    let renewed = false;
    for (let throttled = 0; ; ) {
      const { status, body, retryAfter } = await this.once(url, token, accept, limit);
      if (status === 401 && !renewed) {
        renewed = true;
        token = await this.accessToken(true);
        if (!token) throw new GraphError(401, null, MS_TEXTS.expired);
        continue;
      }
      if (status === 429 && throttled < 3) {
        throttled += 1;
        const seconds = retryAfter !== null && Number.isFinite(Number(retryAfter)) && Number(retryAfter) >= 0 ? Number(retryAfter) : 2 ** throttled;
        await this.d.sleep(Math.min(seconds * 1000, cap));
        continue;
      }
      if (status >= 200 && status < 300) return body;
      throw new GraphError(status, graphCode(body), `Microsoft Graph error ${status}${body ? `: ${body.slice(0, 300)}` : ''}`);
    }
  }

  private async once(url: string, token: string, accept: string, limit: number): Promise<{ status: number; body: string; retryAfter: string | null }> {
    const abort = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; abort.abort(); }, limit);
    const late = () => new GraphError(408, null, `Microsoft Graph did not respond within ${Math.round(limit / 1000)}s.`);
    try {
      const res = await this.d.fetch(url, { method: 'GET', headers: { Authorization: `Bearer ${token}`, Accept: accept }, signal: abort.signal });
      const body = await res.text();
      return { status: res.status, body, retryAfter: res.headers.get('Retry-After') };
    } catch (e) {
      if (timedOut) throw late();
      throw new GraphError(0, null, `Couldn't reach Microsoft Graph: ${errorText(e)}`);
    } finally {
      clearTimeout(timer);
    }
  }

  async json<T = Record<string, unknown>>(pathOrLink: string): Promise<T> {
    const text = await this.fetchText(pathOrLink);
    try {
      const v = JSON.parse(text) as unknown;
      if (v && typeof v === 'object') return v as T;
    } catch { /* reported below */ }
    throw new GraphError(502, null, `Microsoft Graph error 502: the reply was not readable JSON (${text.slice(0, 300)})`);
  }

  /** Every page of a listing, up to the caps; a cap hit is remembered for the outcome. */
  async listAll<T = Record<string, unknown>>(path: string, what: string): Promise<T[]> {
    const items: T[] = [];
    let pages = 0;
    let next: string | null = path;
    while (next) {
      const page: Record<string, unknown> = await this.json(next);
      pages += 1;
      if (Array.isArray(page.value)) items.push(...(page.value as T[]));
      const link: unknown = page['@odata.nextLink'];
      next = typeof link === 'string' && link !== '' ? link : null;
      if (next && (pages >= PAGE_CAP || items.length >= ITEM_CAP)) {
        this.cap = { what, pages, items: items.length, at: this.d.now() };
        this.d.log?.(`[ms] Microsoft Graph has more results in ${what} that were not read (${pages} pages, ${items.length} items).`);
        break;
      }
    }
    return items;
  }

  /** The last paging cap, once. */
  takePagingCap(): PagingCap | null {
    const c = this.cap;
    this.cap = null;
    return c;
  }
}

function graphCode(body: string): string | null {
  try {
    const v = JSON.parse(body) as { error?: { code?: unknown; innerError?: { code?: unknown } } | string };
    if (v && typeof v.error === 'object') {
      const inner = v.error.innerError?.code;
      if (typeof inner === 'string' && inner) return inner;
      if (typeof v.error.code === 'string' && v.error.code) return v.error.code;
    }
    if (typeof v?.error === 'string' && v.error) return v.error;
  } catch { /* no code */ }
  return null;
}
