// The one hosted session of the page: the main client, kept in the system
// keyring under its own account, and the accessor every view reads it through.
import { secretDelete, secretGet, secretSet } from '../../bridge/commands.gen';
import { services } from '../../bridge/config';
import type { HostedAccount } from '../../services/ai/routing';
import { ColleagueCache } from './colleagues';
import { HostedClient, type Session, type SessionStore } from './hosted';

const SESSION_ACCOUNT = 'hosted-session';

const keyring: SessionStore = {
  load: async () => {
    const v = await secretGet<unknown>({ service: services().bundleId, account: SESSION_ACCOUNT });
    return typeof v === 'string' ? v : null;
  },
  save: async (value) => { await secretSet({ service: services().bundleId, account: SESSION_ACCOUNT, value }); },
  clear: async () => { await secretDelete({ service: services().bundleId, account: SESSION_ACCOUNT }); },
};

let client: HostedClient | null = null;
let loading = true;
let restoring: Promise<void> | null = null;

/** The signed-in session, or null (signed out, or a build without the hosted service). */
export function hostedSession(): Session | null {
  return services().hostedUrl ? hostedClient().current() : null;
}

export function hostedClient(): HostedClient {
  if (!client) {
    const s = services();
    client = new HostedClient(s.hostedUrl, s.hostedKey, keyring);
  }
  return client;
}

/** The account the language-model layer asks; signed out until a window first makes the client. */
export const hostedAccount: HostedAccount = {
  signedIn: () => client !== null && client.current() !== null,
  accessToken: async () => client?.current()?.access_token ?? null,
  recordByokUsage: async (tokens) => { await client?.rpc('record_byok_usage', { p_tokens: tokens }); },
};

/** A throw-away client for one verification: no keeping, no refresh. */
export function scratchClient(): HostedClient {
  const s = services();
  return new HostedClient(s.hostedUrl, s.hostedKey, null);
}

/** Reads the kept session once per page. */
export function restoreSession(): Promise<void> {
  const c = hostedClient();
  restoring ??= (c.configured ? c.restore().then(() => {}, () => {}) : Promise.resolve()).finally(() => {
    loading = false;
    for (const fn of [...waiting]) fn();
  });
  return restoring;
}
const waiting = new Set<() => void>();

export interface SessionState { session: Session | null; user: Session['user'] | null; loading: boolean }

/** The session as the views show it. */
export function sessionState(): SessionState {
  const s = hostedClient().current();
  return { session: s, user: s?.user ?? null, loading };
}

/** Calls `update` on every sign-in change and once restoring ends; also now. Returns the stop. */
export function watchSessionState(update: () => void): () => void {
  const off = hostedClient().onChange(update);
  waiting.add(update);
  void restoreSession();
  update();
  return () => { off(); waiting.delete(update); };
}

/** For code outside views: called now and on every change until the returned function runs. */
export function followSession(fn: (s: Session | null) => void): () => void {
  const c = hostedClient();
  fn(c.current());
  return c.onChange(fn);
}

/** Colleagues of the signed-in user, kept for five minutes; cleared on sign-out. */
export const colleagues = new ColleagueCache(async () => {
  const a = await hostedClient().rpc<unknown>('same_domain_profiles');
  if (a.error) throw new Error(a.error.message);
  return a.data;
});
