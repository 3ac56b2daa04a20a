// A thin client of the hosted backend's sign-in interface and its remote
// procedures. The main client keeps its session in the system keyring (never
// in page storage) and refreshes it before it runs out; a scratch client
// keeps nothing.
import { errorText } from '../../bridge/invoke';

export interface HostedUser { id: string; email: string | null; identities: unknown[]; user_metadata: Record<string, unknown> }
export interface Session { access_token: string; refresh_token: string; expires_at: number; user: HostedUser }
export interface HostedError { code: string | null; message: string; status: number }
export type Answer<T> = { data: T; error: null } | { data: null; error: HostedError };

/** Where a session outlives the page; null keeps it in memory only. */
export interface SessionStore {
  load(): Promise<string | null>;
  save(value: string): Promise<void>;
  clear(): Promise<void>;
}

function userOf(v: unknown): HostedUser | null {
  if (!v || typeof v !== 'object') return null;
  const u = v as Record<string, unknown>;
  if (typeof u.id !== 'string' || u.id === '') return null;
  return {
    id: u.id,
    email: typeof u.email === 'string' ? u.email : null,
    identities: Array.isArray(u.identities) ? u.identities : [],
    user_metadata: u.user_metadata && typeof u.user_metadata === 'object' ? (u.user_metadata as Record<string, unknown>) : {},
  };
}

function sessionOf(v: unknown, now: number): Session | null {
  if (!v || typeof v !== 'object') return null;
  const s = v as Record<string, unknown>;
  const user = userOf(s.user);
  if (typeof s.access_token !== 'string' || !s.access_token || typeof s.refresh_token !== 'string' || !user) return null;
  const expiresAt = typeof s.expires_at === 'number' ? s.expires_at
    : Math.floor(now / 1000) + (typeof s.expires_in === 'number' ? s.expires_in : 3600);
  return { access_token: s.access_token, refresh_token: s.refresh_token, expires_at: expiresAt, user };
}

type Listener = (session: Session | null) => void;

export class HostedClient {
  private session: Session | null = null;
  private listeners = new Set<Listener>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private base: string,
    private key: string,
    private store: SessionStore | null,
    private now: () => number = Date.now,
  ) {}

  get configured(): boolean { return this.base !== '' && this.key !== ''; }
  current(): Session | null { return this.session; }

  onChange(fn: Listener): () => void {
    this.listeners.add(fn);
    return () => { this.listeners.delete(fn); };
  }

  private async request<T>(method: string, path: string, body: unknown, token: string | null = null): Promise<Answer<T>> {
    if (!this.configured) return { data: null, error: { code: null, message: 'The Sonvel account service is not set up in this build.', status: 0 } };
    let res: Response;
    try {
      res = await fetch(`${this.base.replace(/\/$/, '')}${path}`, {
        method,
        headers: { 'Content-Type': 'application/json', apikey: this.key, Authorization: `Bearer ${token ?? this.key}` },
        body: body === undefined ? undefined : JSON.stringify(body),
        credentials: 'omit',
      });
    } catch (e) {
      return { data: null, error: { code: null, message: errorText(e), status: 0 } };
    }
    let json: unknown = null;
    try { json = await res.json(); } catch { /* empty body */ }
    if (!res.ok) {
      const j = (json ?? {}) as Record<string, unknown>;
      const message = [j.msg, j.message, j.error_description, j.error].find((x) => typeof x === 'string') as string | undefined;
      const code = [j.error_code, j.code].find((x) => typeof x === 'string') as string | undefined;
      return { data: null, error: { code: code ?? null, message: message ?? `Request failed (${res.status})`, status: res.status } };
    }
    return { data: json as T, error: null };
  }

  private async adopt(raw: unknown): Promise<Answer<Session>> {
    const s = sessionOf(raw, this.now());
    if (!s) return { data: null, error: { code: null, message: 'The sign-in answer carried no session.', status: 0 } };
    await this.set(s);
    return { data: s, error: null };
  }

  private async set(s: Session | null): Promise<void> {
    this.session = s;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (s) {
      // Refresh a minute before the access token runs out.
      const wait = Math.max(5_000, s.expires_at * 1000 - this.now() - 60_000);
      this.timer = setTimeout(() => { void this.refresh(); }, Math.min(wait, 2 ** 31 - 1));
      // Outside a page (node) a pending refresh must not keep the process alive.
      (this.timer as { unref?: () => void }).unref?.();
    }
    try {
      if (this.store) await (s ? this.store.save(JSON.stringify(s)) : this.store.clear());
    } catch { /* without a keyring the session lasts until quit */ }
    for (const fn of [...this.listeners]) fn(s);
  }

  /** Reads a kept session back; an expired one is refreshed. */
  async restore(): Promise<Session | null> {
    let raw: string | null = null;
    try { raw = (await this.store?.load()) ?? null; } catch { return null; }
    if (!raw) return null;
    let parsed: unknown;
    try { parsed = JSON.parse(raw); } catch { return null; }
    const s = sessionOf(parsed, this.now());
    if (!s) return null;
    if (s.expires_at * 1000 - this.now() > 60_000) {
      await this.set(s);
      return s;
    }
    this.session = s;
    return (await this.refresh()) ? this.session : null;
  }

  async refresh(): Promise<boolean> {
    const s = this.session;
    if (!s) return false;
    const a = await this.request<unknown>('POST', '/auth/v1/token?grant_type=refresh_token', { refresh_token: s.refresh_token });
    if (a.error) {
      // A refused refresh token means the session is over; a network failure keeps it for the next try.
      if (a.error.status >= 400 && a.error.status < 500) await this.set(null);
      return false;
    }
    return (await this.adopt(a.data)).error === null;
  }

  async signInWithPassword(email: string, password: string): Promise<Answer<Session>> {
    const a = await this.request<unknown>('POST', '/auth/v1/token?grant_type=password', { email, password });
    return a.error ? a : this.adopt(a.data);
  }

  /** The created user (with its identities); a session too when no confirmation is needed. */
  async signUp(email: string, password: string, displayName: string): Promise<Answer<{ user: HostedUser | null }>> {
    const a = await this.request<unknown>('POST', '/auth/v1/signup', { email, password, data: { display_name: displayName } });
    if (a.error) return a;
    const d = (a.data ?? {}) as Record<string, unknown>;
    if (sessionOf(d, this.now())) await this.adopt(d);
    return { data: { user: userOf(d.user) ?? userOf(d) }, error: null };
  }

  async verifySignupCode(email: string, token: string): Promise<Answer<Session>> {
    const a = await this.request<unknown>('POST', '/auth/v1/verify', { type: 'signup', email, token });
    return a.error ? a : this.adopt(a.data);
  }

  /** Verifies a one-time token; the session is handed back and kept only by a keeping client. */
  async verifyTokenHash(tokenHash: string): Promise<Answer<Session | null>> {
    const a = await this.request<unknown>('POST', '/auth/v1/verify', { type: 'magiclink', token_hash: tokenHash });
    if (a.error) return a;
    const s = sessionOf(a.data, this.now());
    return { data: s, error: null };
  }

  async resendSignupCode(email: string): Promise<Answer<unknown>> {
    return this.request('POST', '/auth/v1/resend', { type: 'signup', email });
  }

  async resetPassword(email: string, redirectTo: string): Promise<Answer<unknown>> {
    return this.request('POST', `/auth/v1/recover?redirect_to=${encodeURIComponent(redirectTo)}`, { email });
  }

  async setSession(accessToken: string, refreshToken: string): Promise<Answer<Session>> {
    const a = await this.request<unknown>('GET', '/auth/v1/user', undefined, accessToken);
    if (a.error) return a;
    const user = userOf(a.data);
    if (!user) return { data: null, error: { code: null, message: 'The sign-in answer carried no user.', status: 0 } };
    const s: Session = { access_token: accessToken, refresh_token: refreshToken, expires_at: Math.floor(this.now() / 1000) + 3600, user };
    await this.set(s);
    return { data: s, error: null };
  }

  async signOut(): Promise<void> {
    const s = this.session;
    await this.set(null);
    if (s) await this.request('POST', '/auth/v1/logout', {}, s.access_token);
  }

  async rpc<T>(name: string, args: Record<string, unknown> = {}): Promise<Answer<T>> {
    return this.request<T>('POST', `/rest/v1/rpc/${encodeURIComponent(name)}`, args, this.session?.access_token ?? null);
  }
}
