import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { deleteConfirmed, normalizeCode, signInFailure } from '../../src/features/account/form.ts';
import { ColleagueCache, FREE_MAIL_DOMAINS, isPersonalAddress, noteColleagues } from '../../src/features/account/colleagues.ts';
import { HostedClient } from '../../src/features/account/hosted.ts';
import { runZelkSignIn, type ZelkDeps } from '../../src/features/account/zelk-id.ts';
import { MemoryStore } from './memory-store.ts';

test('codes, the delete word and sign-in failures', () => {
  const codes: [string, string | null][] = [['123-456', '123456'], [' 123 456 ', '123456'], ['12345678', '12345678'], ['12345', null], ['123456789', null], ['12a456', null]];
  for (const [text, want] of codes) assert.equal(normalizeCode(text), want, text);
  assert.deepEqual(['  delete ', 'DELETE', 'Delete', 'delete it', ''].map(deleteConfirmed), [true, true, true, false, false]);
  assert.equal(signInFailure({ code: 'invalid_credentials', message: 'x' }).kind, 'wrong');
  assert.equal(signInFailure({ code: null, message: 'Invalid login credentials' }).kind, 'wrong');
  assert.equal(signInFailure({ code: null, message: 'Email not confirmed' }).kind, 'unconfirmed');
  assert.deepEqual(signInFailure({ code: 'over_request_rate_limit', message: 'Slow down' }), { kind: 'other', text: 'Slow down' });
});

test('colleague hints: personal addresses never, cached five minutes, stored once', async () => {
  assert.equal(FREE_MAIL_DOMAINS.length, 12);
  assert.deepEqual(['a@gmail.com', 'a@GMAIL.COM', 'nodomain', '', 'a@corp.example'].map(isPersonalAddress), [true, true, true, true, false]);
  let now = 0;
  let asked = 0;
  const cache = new ColleagueCache(async () => { asked++; return [{ display_name: 'Ana', email: 'ana@corp.example' }, { display_name: 'x' }, { email: 'bo@corp.example', display_name: '' }]; }, () => now);
  assert.deepEqual(await cache.list(), [{ display_name: 'Ana', email: 'ana@corp.example' }, { display_name: null, email: 'bo@corp.example' }]);
  now = 299_000;
  await cache.list();
  assert.equal(asked, 1);
  now = 300_000;
  await cache.list();
  assert.equal(asked, 2);
  const failing = new ColleagueCache(async () => { throw new Error('offline'); });
  assert.deepEqual(await failing.list(), []);

  const store = new MemoryStore();
  await noteColleagues('me@gmail.com', cache, store, 5);
  assert.equal(store.getItem('sonvel.teammates.nudge'), null);
  await noteColleagues('me@corp.example', cache, store, 5);
  assert.deepEqual(JSON.parse(store.getItem('sonvel.teammates.nudge')!), { domain: 'corp.example', count: 2, ts: 5 });
  const seen = new MemoryStore({ 'sonvel.teammates.nudgeSeen': '1' });
  await noteColleagues('me@corp.example', cache, seen, 5);
  assert.equal(seen.getItem('sonvel.teammates.nudge'), null);
});

function zelkDeps(over: Partial<ZelkDeps> & { redirect?: (sent: URL) => string } = {}) {
  const log: string[] = [];
  let sent: URL | null = null;
  let release: (q: string) => void = () => {};
  const waiting = new Promise<string>((r) => { release = r; });
  const deps: ZelkDeps = {
    listen: async () => 4711,
    wait: () => waiting,
    cancel: async () => { log.push('cancel'); },
    openUrl: async (url) => {
      sent = new URL(url);
      log.push(`open ${sent.pathname}`);
      if (over.redirect) release(over.redirect(sent));
    },
    webAppUrl: 'https://web.example',
    exchange: async (url, body) => { log.push(`exchange ${new URL(url).pathname} ${body.code}`); return { ok: true, body: { token_hash: 'th', type: 'magiclink', secured: true } }; },
    verify: async () => ({ access_token: 'a', refresh_token: 'r' }),
    setSession: async () => { log.push('session'); return null; },
    ...over,
  };
  return { deps, log, sentUrl: () => sent, release: (q: string) => release(q) };
}

test('single sign-on: PKCE challenge, state check, errors, and only the latest attempt acts', async () => {
  const ok = zelkDeps({ redirect: (u) => `?state=${u.searchParams.get('state')}&code=c1` });
  let verifier = '';
  ok.deps.exchange = async (_url, body) => { verifier = body.verifier; return { ok: true, body: { token_hash: 'th', type: 'magiclink', secured: true } }; };
  assert.deepEqual(await runZelkSignIn(ok.deps, () => true), { kind: 'signed-in', secured: true });
  const u = ok.sentUrl()!;
  assert.equal(u.searchParams.get('port'), '4711');
  assert.match(u.searchParams.get('state')!, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(u.searchParams.get('challenge'), createHash('sha256').update(verifier).digest('base64url'));

  const cases: [string, (u: URL) => string, string][] = [
    ['foreign state', () => '?state=other&code=c1', 'Sign-in state mismatch — please try Continue with Zelk ID again.'],
    ['error', (x) => `?state=${x.searchParams.get('state')}&error=email_unverified`, 'Verify your email in Zelk ID first, then try again.'],
    ['unknown error', (x) => `?state=${x.searchParams.get('state')}&error=boom`, 'Zelk ID sign-in failed. Please try again.'],
    ['no code', (x) => `state=${x.searchParams.get('state')}`, 'Zelk ID sign-in failed. Please try again.'],
  ];
  for (const [name, redirect, text] of cases) {
    const z = zelkDeps({ redirect });
    assert.deepEqual(await runZelkSignIn(z.deps, () => true), { kind: 'error', message: text }, name);
    assert.equal(z.log.some((l) => l.startsWith('exchange')), false, name);
  }

  const badExchange = zelkDeps({ redirect: (x) => `?state=${x.searchParams.get('state')}&code=c`, exchange: async () => ({ ok: true, body: { token_hash: 'th', type: 'signup' } }) });
  assert.deepEqual(await runZelkSignIn(badExchange.deps, () => true), { kind: 'error', message: 'Zelk ID sign-in failed. Please try again.' });
  const noSession = zelkDeps({ redirect: (x) => `?state=${x.searchParams.get('state')}&code=c`, verify: async () => null });
  assert.deepEqual(await runZelkSignIn(noSession.deps, () => true), { kind: 'error', message: 'Zelk ID sign-in returned no session. Please try again.' });

  const cantOpen = zelkDeps({ openUrl: async () => { throw 'no browser'; } });
  assert.deepEqual(await runZelkSignIn(cantOpen.deps, () => true), { kind: 'error', message: 'no browser' });
  assert.deepEqual(cantOpen.log, ['cancel']);

  // Cancelled while waiting: the late redirect is ignored and nothing is exchanged.
  let latest = true;
  const late = zelkDeps();
  const run = runZelkSignIn(late.deps, () => latest);
  while (!late.sentUrl()) await new Promise((r) => setTimeout(r, 5));
  latest = false;
  late.release(`?state=${late.sentUrl()!.searchParams.get('state')}&code=c`);
  assert.deepEqual(await run, { kind: 'stale' });
  assert.deepEqual(late.log, ['open /api/auth/zelk-id/desktop']);
});

async function fakeHosted() {
  const seen: { path: string; body: unknown; auth: string | undefined }[] = [];
  let expiresIn = 3600;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const path = req.url ?? '';
      seen.push({ path, body: body ? JSON.parse(body) : null, auth: req.headers.authorization });
      const session = (n: number) => ({ access_token: `access-${n}`, refresh_token: `refresh-${n}`, expires_in: expiresIn, user: { id: 'u1', email: 'me@corp.example', identities: [{}] } });
      res.setHeader('Content-Type', 'application/json');
      if (path.startsWith('/auth/v1/token?grant_type=password')) {
        const b = JSON.parse(body);
        if (b.password !== 'right') { res.writeHead(400); res.end(JSON.stringify({ error_code: 'invalid_credentials', msg: 'Invalid login credentials' })); return; }
        res.end(JSON.stringify(session(1)));
      } else if (path.startsWith('/auth/v1/token?grant_type=refresh_token')) {
        const b = JSON.parse(body);
        if (b.refresh_token === 'revoked') { res.writeHead(400); res.end(JSON.stringify({ msg: 'Invalid Refresh Token' })); return; }
        res.end(JSON.stringify(session(2)));
      } else if (path === '/auth/v1/logout') {
        res.writeHead(204); res.end();
      } else {
        res.writeHead(404); res.end('{}');
      }
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  return { base, seen, setExpiresIn: (n: number) => { expiresIn = n; }, close: () => new Promise((r) => server.close(r)) };
}

test('hosted client keeps its session only in the given store and refreshes an expired one', async () => {
  const fake = await fakeHosted();
  try {
    const kept: string[] = [];
    const store = { load: async () => kept.at(-1) ?? null, save: async (v: string) => { kept.push(v); }, clear: async () => { kept.push(''); } };
    let now = 1_000_000;
    const client = new HostedClient(fake.base, 'pub-key', store, () => now);
    const wrong = await client.signInWithPassword('me@corp.example', 'wrong');
    assert.deepEqual(wrong.error, { code: 'invalid_credentials', message: 'Invalid login credentials', status: 400 });
    const ok = await client.signInWithPassword('me@corp.example', 'right');
    assert.equal(ok.data?.access_token, 'access-1');
    assert.equal(fake.seen[1].auth, 'Bearer pub-key');
    assert.equal(JSON.parse(kept.at(-1)!).refresh_token, 'refresh-1');

    // A later page finds the kept session expired and refreshes it.
    now += 7200_000;
    const again = new HostedClient(fake.base, 'pub-key', store, () => now);
    const restored = await again.restore();
    assert.equal(restored?.access_token, 'access-2');
    assert.deepEqual(fake.seen.at(-1)?.body, { refresh_token: 'refresh-1' });

    // A refused refresh token ends the session; sign-out clears the store and tells the service.
    const changes: (string | null)[] = [];
    again.onChange((s) => changes.push(s?.access_token ?? null));
    await again.signOut();
    assert.equal(kept.at(-1), '');
    assert.equal(fake.seen.at(-1)?.path, '/auth/v1/logout');
    assert.equal(fake.seen.at(-1)?.auth, 'Bearer access-2');
    kept.push(JSON.stringify({ access_token: 'old', refresh_token: 'revoked', expires_at: 1, user: { id: 'u1' } }));
    assert.equal(await new HostedClient(fake.base, 'pub-key', store, () => now).restore(), null);
    assert.equal(kept.at(-1), '');
    assert.deepEqual(changes, [null]);
    // A scratch client keeps nothing anywhere.
    const scratch = new HostedClient(fake.base, 'pub-key', null, () => now);
    await scratch.signInWithPassword('me@corp.example', 'right');
    assert.equal(kept.at(-1), '');
    await scratch.signOut();
  } finally {
    await fake.close();
  }
});
