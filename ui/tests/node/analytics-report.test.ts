import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
// @ts-expect-error plain JavaScript fake shared with the page tests
import { FAKE_TOKEN, limitFor, startWebApp } from '../fakes/web-app.mjs';
import {
  type ReportDeps, type ReportInput, buildReportPayload, cutText, platformOf, reportMailUrl, sendReport, validContact,
  wellFormed,
} from '../../src/features/analytics/report.ts';

type Fake = Awaited<ReturnType<typeof startWebApp>>;
let web: Fake;
before(async () => { web = await startWebApp(); });
after(async () => { await web.close(); });
beforeEach(() => web.reset());

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const input = (over: Partial<ReportInput> = {}): ReportInput => ({
  category: 'inaccurate', comment: '', surface: 'summary', output: 'The meeting decided X.', includeOutput: true,
  model: 'anthropic/claude-haiku-5.5', route: 'byok', appVersion: '1.3.12', userAgent: LINUX_UA, ...over,
});

test('a 9000-character output is sent as its first 8000 characters, marked shortened', () => {
  const p = buildReportPayload(input({ output: `  ${'a'.repeat(9000)}  ` }));
  assert.equal(p.output!.length, 8000);
  assert.equal(p.output_included, true);
  assert.equal(p.output_truncated, true);
  const exact = buildReportPayload(input({ output: 'b'.repeat(8000) }));
  assert.equal(exact.output_truncated, false);
  assert.equal(exact.output!.length, 8000);
});

test('payload fields are cleaned and capped', () => {
  const pair = '😀';
  const cases: [string, Partial<ReportInput>, Record<string, unknown>][] = [
    ['pair at the cut stays whole', { output: `${'x'.repeat(7999)}${pair}` }, { output: 'x'.repeat(7999), output_truncated: true }],
    ['lone surrogates replaced', { output: 'a\uD800b\uDC00c' }, { output: 'a\uFFFDb\uFFFDc' }],
    ['output left out', { includeOutput: false }, { output: null, output_included: false, output_truncated: false }],
    ['blank output', { output: '   ' }, { output: null, output_included: false }],
    ['comment trimmed and cut', { comment: `  ${'c'.repeat(2100)} ` }, { comment: 'c'.repeat(2000) }],
    ['empty comment', { comment: '   ' }, { comment: null }],
    ['controls out of model and version', { model: 'gpt\u0000-x\n', appVersion: '1.3\u001b.12' }, { model: 'gpt-x', app_version: '1.3.12' }],
    ['long model and version cut', { model: 'm'.repeat(200), appVersion: 'v'.repeat(50) }, { model: 'm'.repeat(120), app_version: 'v'.repeat(40) }],
    ['unknown route', { route: 'smoke' }, { ai_route: 'unknown' }],
    ['no route', { route: null, model: null }, { ai_route: 'unknown', model: null }],
    ['route kept', { route: 'free' }, { ai_route: 'free', client: 'desktop', platform: 'linux' }],
  ];
  for (const [name, over, want] of cases) {
    const p = buildReportPayload(input(over)) as unknown as Record<string, unknown>;
    for (const [k, v] of Object.entries(want)) assert.deepEqual(p[k], v, `${name}: ${k}`);
  }
  assert.equal(cutText('ab😀', 3), 'ab');
  assert.equal(wellFormed('ok😀'), 'ok😀');
});

test('platform from the user agent', () => {
  const cases: [string, string][] = [
    [LINUX_UA, 'linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'ios'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 'android'],
    ['curl/8.0', 'other'],
  ];
  for (const [ua, want] of cases) assert.equal(platformOf(ua), want, ua);
});

function mailParts(url: string) {
  const m = /^mailto:([^?]+)\?subject=([^&]*)&body=(.*)$/.exec(url)!;
  return { to: m[1], subject: decodeURIComponent(m[2]), body: decodeURIComponent(m[3]) };
}

test('the fallback e-mail is prefilled with the report and quotes at most 1500 characters of output', () => {
  const p = buildReportPayload(input({ comment: 'Wrong decision listed.', output: 'y'.repeat(2000), appVersion: null }));
  const mail = mailParts(reportMailUrl('reports@maker.example', p));
  assert.equal(mail.to, 'reports@maker.example');
  assert.equal(mail.subject, 'Sonvel AI content report: Inaccurate or misleading');
  assert.equal(mail.body, [
    'I\'d like to report AI-generated content in Sonvel.', '',
    'Category: Inaccurate or misleading', 'Where: summary', 'Model: anthropic/claude-haiku-5.5 (byok)', 'App: desktop on linux',
    '', 'Comment:', 'Wrong decision listed.',
    '', 'AI output:', `${'y'.repeat(1500)}\n[…shortened]`,
  ].join('\n'));
  const short = mailParts(reportMailUrl('r@m.example', buildReportPayload(input({ output: 'tiny', includeOutput: true, model: null, category: 'other' }))));
  assert.ok(short.body.endsWith('AI output:\ntiny'));
  assert.ok(short.body.includes('Model: unknown (byok)\nApp: desktop 1.3.12 on linux'));
  assert.ok(!short.body.includes('Comment:'));
  // Shortened before: the payload already lost its tail, so the mail says so even under 1500.
  const cut = buildReportPayload(input({ output: 'z'.repeat(9000) }));
  assert.ok(mailParts(reportMailUrl('r@m.example', { ...cut, output: 'z'.repeat(100) })).body.endsWith('[…shortened]'));
});

test('only a plain address may be the contact', () => {
  const cases: [string, string | null][] = [
    ['reports@maker.example', 'reports@maker.example'],
    [' reports@maker.example ', 'reports@maker.example'],
    ['', null],
    ['reports@maker.example?bcc=x@y.example', null],
    ['a@b', null],
    ['javascript:alert(1)@x.example', null],
  ];
  for (const [v, want] of cases) assert.equal(validContact(v), want, v);
});

function reportWorld(over: Partial<ReportDeps> = {}) {
  const opened: string[] = [];
  const tracked: [string, unknown][] = [];
  const deps: ReportDeps = {
    baseUrl: () => web.base,
    accessToken: async () => null,
    contact: () => 'reports@maker.example',
    track: (e, p) => tracked.push([e, p]),
    openUrl: async (u) => { opened.push(u); },
    timeoutMs: 5000,
    ...over,
  };
  return { deps, opened, tracked };
}

test('a report is posted with the bearer token only when signed in', async () => {
  const payload = buildReportPayload(input());
  for (const [token, auth] of [[null, null], [FAKE_TOKEN, `Bearer ${FAKE_TOKEN}`]] as const) {
    web.reset();
    const w = reportWorld({ accessToken: async () => token });
    assert.equal(await sendReport(w.deps, payload), 'sent');
    const [call] = web.state.calls;
    assert.deepEqual({ path: call.path, auth: call.auth, body: call.body }, { path: '/api/ai/report', auth, body: payload });
    assert.deepEqual(w.tracked, [['ai_content_reported', { category: 'inaccurate', surface: 'summary' }]]);
    assert.deepEqual(w.opened, []);
  }
});

test('a report the web app does not take opens the prefilled e-mail; if that fails too, says so', async () => {
  const payload = buildReportPayload(input());
  const troubles: Record<string, unknown>[] = [{ status: 500, body: {} }, { status: 401, body: {} }, { status: 429, body: {}, headers: { 'Retry-After': '5' } }, { status: 503, cut: true }, { stall: true }];
  for (const trouble of troubles) {
    web.reset();
    web.fail('/api/ai/report', trouble);
    const w = reportWorld({ timeoutMs: limitFor(trouble) });
    assert.equal(await sendReport(w.deps, payload), 'mailed', JSON.stringify(trouble));
    assert.equal(w.opened.length, 1);
    assert.ok(w.opened[0].startsWith('mailto:reports@maker.example?subject='));
  }
  const unreachable = reportWorld({ baseUrl: () => 'http://127.0.0.1:9', openUrl: async () => { throw new Error('no mail app'); } });
  assert.equal(await sendReport(unreachable.deps, payload), 'failed');
});

test('without a web app address the report goes straight to e-mail; without a contact nothing happens', async () => {
  const payload = buildReportPayload(input());
  let fetched = 0;
  const fetch = (async () => { fetched++; throw new Error('unexpected'); }) as typeof globalThis.fetch;
  for (const base of ['', 'http://reports.example']) {
    const w = reportWorld({ baseUrl: () => base, fetch, accessToken: async () => FAKE_TOKEN });
    assert.equal(await sendReport(w.deps, payload), 'mailed');
  }
  const off = reportWorld({ contact: () => '', fetch });
  assert.equal(await sendReport(off.deps, payload), 'failed');
  assert.deepEqual(off.tracked, []);
  assert.deepEqual(off.opened, []);
  assert.equal(fetched, 0);
  assert.equal(web.state.calls.length, 0);
});
