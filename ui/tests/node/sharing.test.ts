import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SHARE_TEXTS, activeLinks, alreadySentText, createLink, hashPassword, linkBadges, linkUrl, pendingSends, pendingText, sentText,
  shareToken, type LinkDeps, type PendingRun, type ShareLink,
} from '../../src/features/sharing/links.ts';

const NOW = Date.UTC(2026, 11, 17, 10);
const iso = (ms: number) => new Date(ms).toISOString();
const link = (id: string, over: Partial<ShareLink> = {}): ShareLink => ({
  id, meeting_id: 'm1', token: `tok-${id}`, password_hash: null, expires_at: null, revoked_at: null, created_at: iso(NOW - 1000), ...over,
});

test('a link token is 32 random bytes in unpadded base64url', () => {
  assert.equal(shareToken(new Uint8Array(32).fill(0xff)), `${'_'.repeat(42)}8`);
  const bytes = Uint8Array.from({ length: 32 }, (_v, i) => (i * 37 + 251) % 256);
  assert.equal(shareToken(bytes), Buffer.from(bytes).toString('base64url'));
  const t = shareToken();
  assert.match(t, /^[A-Za-z0-9_-]{43}$/);
  assert.notEqual(t, shareToken());
  assert.equal(linkUrl('https://web.example/', 'abc'), 'https://web.example/s/abc');
});

test('active links: not revoked, not expired, newest first; badges', () => {
  const links = [
    link('old', { created_at: iso(NOW - 5000) }),
    link('revoked', { revoked_at: iso(NOW - 10) }),
    link('expired', { expires_at: iso(NOW - 1) }),
    link('week', { expires_at: iso(NOW + 7 * 86_400_000), password_hash: 'h', created_at: iso(NOW) }),
  ];
  assert.deepEqual(activeLinks(links, NOW).map((l) => l.id), ['week', 'old']);
  assert.deepEqual(activeLinks(links, NOW + 8 * 86_400_000).map((l) => l.id), ['old']);
  assert.deepEqual(linkBadges(links[0]), ['No password · no expiry']);
  const [pw, exp] = linkBadges(links[3]);
  assert.equal(pw, 'Password');
  assert.match(exp, /^Expires .*2026/);
});

function fakeFetch(status: number, body: unknown, seen: unknown[] = []): typeof fetch {
  return (async (url: string, init: RequestInit) => {
    seen.push({ url, init });
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  }) as typeof fetch;
}

test('password hashing: bearer token, its hash, or the service\'s error text', async () => {
  const seen: { url: string; init: RequestInit }[] = [];
  const deps = (status: number, body: unknown, token: string | null = 'tok') => ({ base: 'http://127.0.0.1:9/', accessToken: async () => token, fetch: fakeFetch(status, body, seen) });
  assert.equal(await hashPassword('s3cret', deps(200, { hash: 'H' })), 'H');
  assert.equal(seen[0].url, 'http://127.0.0.1:9/api/share/hash');
  assert.equal((seen[0].init.headers as Record<string, string>).Authorization, 'Bearer tok');
  assert.deepEqual(JSON.parse(seen[0].init.body as string), { password: 's3cret' });
  const failures: [number, unknown, string | null, string][] = [
    [200, {}, 'tok', SHARE_TEXTS.noHash],
    [200, 'not json', 'tok', SHARE_TEXTS.noHash],
    [400, { error: 'Password too short' }, 'tok', 'Password too short'],
    [500, { hash: 'H' }, 'tok', SHARE_TEXTS.noHash],
    [200, { hash: 'H' }, null, SHARE_TEXTS.signIn],
  ];
  for (const [status, body, token, want] of failures) {
    await assert.rejects(hashPassword('p', deps(status, body, token)), { message: want }, JSON.stringify(body));
  }
});

test('creating a link: push first, hash the trimmed password, expiry from now, the row with its owner', async () => {
  const steps: unknown[] = [];
  const deps = (userId: string | null): LinkDeps => ({
    base: 'http://127.0.0.1:9', accessToken: async () => 'tok', fetch: fakeFetch(200, { hash: 'H' }),
    userId: () => userId, now: () => NOW, token: () => 'T',
    pushMeeting: async (id) => { steps.push(['push', id]); },
    insertLink: async (row) => { steps.push(['insert', row]); return link('new', row); },
    track: (e, p) => steps.push(['track', e, p]),
  });
  await createLink('m1', { password: '  pw  ', expiry: '7' }, deps('u1'));
  assert.deepEqual(steps, [
    ['push', 'm1'],
    ['track', 'share_link_created', { password: true, expires: true }],
    ['insert', { meeting_id: 'm1', owner: 'u1', token: 'T', password_hash: 'H', expires_at: iso(NOW + 7 * 86_400_000) }],
  ]);
  steps.length = 0;
  await createLink('m1', { password: '   ', expiry: 'never' }, deps('u1'));
  assert.deepEqual(steps[2], ['insert', { meeting_id: 'm1', owner: 'u1', token: 'T', password_hash: null, expires_at: null }]);
  await assert.rejects(createLink('m1', { password: '', expiry: 'never' }, deps(null)), { message: SHARE_TEXTS.signIn });
});

test('Dovmer outcome texts', () => {
  assert.equal(alreadySentText({ alreadySent: true }), 'This exact version was already sent — send it again?');
  assert.match(alreadySentText({ alreadySent: true, pushedAt: NOW }), /^This exact version was already sent on .+ — send it again\?$/);
  const cases: [Parameters<typeof sentText>[0], string][] = [
    [{}, 'Sent to Dovmer. Proposed actions will appear in Dovmer shortly.'],
    [{ summaryGenerated: true, transcriptTruncated: true }, 'Summary generated and sent to Dovmer. The transcript was trimmed to its most recent part. Proposed actions will appear in Dovmer shortly.'],
    [{ warning: 'No action items found.', summaryGenerated: true }, 'No action items found.'],
  ];
  for (const [r, want] of cases) assert.equal(sentText(r), want);
});

test('queued sends: only sends with a destination; row texts', () => {
  const run = (action: string, detail: unknown, asJson = false): PendingRun => ({
    meeting_id: 'm1', tag_id: 't1', action, status: 'pending_approval', ...(asJson ? { detail_json: JSON.stringify(detail) } : { detail: detail as PendingRun['detail'] }),
  });
  const runs = [
    run('send:dovmer_pack', { send: { destination: 'dovmer_pack', includeTranscript: true } }),
    run('send:kestrin', { send: { destination: 'kestrin', target: { name: 'Acme deal' } } }, true),
    run('send:dovmer_pack', { send: { destination: 'dovmer_pack' } }),
    run('send:custom', { send: { destination: 'custom_app' } }),
    run('send:kestrin', { send: {} }),
    run('summarize', { send: { destination: 'kestrin' } }),
    { ...run('send:x', null), detail_json: '{broken' },
  ];
  const kept = pendingSends(runs);
  assert.deepEqual(kept.map((r) => pendingText(r)), [
    'Dovmer (proposed actions) · includes the full transcript',
    'Pavondi CRM → Acme deal',
    'Dovmer (proposed actions) · summary + action items',
    'custom_app',
  ]);
  assert.equal(pendingText(kept[1], 'Weekly sync'), 'Pavondi CRM → Acme deal · Weekly sync');
});
