import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { setHost } from '../../src/host/index.ts';
import { MockHost } from '../../src/host/mock.ts';
import { overrideServices, services } from '../../src/bridge/config.ts';
import { setSettingsStore } from '../../src/services/settings.ts';
import * as cloudKey from '../../src/services/ai/cloud-key.ts';
import * as consent from '../../src/services/ai/consent.ts';
import * as generation from '../../src/services/ai/generation.ts';
import * as routing from '../../src/services/ai/routing.ts';
import { AiConsentError, NoAiError, QuotaError } from '../../src/services/ai/errors.ts';
import { MemoryStore } from './memory-store.ts';

const ai = { ...cloudKey, ...consent, ...generation, ...routing };

let mock: MockHost;
let store: MemoryStore;
let signedIn = false;
const usage: number[] = [];

// Fake of the maker's web app on 127.0.0.1: each test sets the handler.
let respond: (req: IncomingMessage, body: string, res: ServerResponse) => void = (_q, _b, res) => res.end();
const requests: { url: string; auth: string; body: unknown }[] = [];
const server = createServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    requests.push({ url: req.url ?? '', auth: String(req.headers.authorization ?? ''), body: JSON.parse(body || 'null') });
    respond(req, body, res);
  });
});
await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
overrideServices({ webAppUrl: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, bundleId: 'app.sonvel.test' });
after(() => server.close());

function setup({ key = '', source, consent }: { key?: string; source?: string; consent?: string } = {}) {
  mock = new MockHost();
  setHost(mock);
  store = new MemoryStore();
  if (source) store.setItem('sonvel.ai.source', source);
  if (consent) store.setItem('sonvel.ai.cloudConsent', consent);
  setSettingsStore(store);
  mock.answer('secret_get', key || null);
  mock.answer('get_workspace_card', '');
  mock.answer('get_project_brief', '');
  signedIn = false;
  usage.length = 0;
  requests.length = 0;
  ai.setHostedAccount({
    signedIn: () => signedIn,
    accessToken: async () => (signedIn ? 'hosted-token' : null),
    recordByokUsage: async (t) => { usage.push(t); },
  });
  ai.registerPermissionPrompt(async () => false)();
}
beforeEach(() => setup());

test('route choice from model id, own key, sign-in and source', async () => {
  const table: [string | undefined, string, boolean, string][] = [
    // source, key, signedIn, route of a cloud model
    [undefined, '', false, 'none'],
    [undefined, 'k', false, 'byok'],
    [undefined, '', true, 'free'],
    [undefined, 'k', true, 'byok'],
    ['free', 'k', false, 'byok'],
    ['free', 'k', true, 'free'],
    ['free', '', false, 'none'],
    ['byok', '', true, 'free'],
    ['byok', 'k', true, 'byok'],
    ['none', 'k', true, 'byok'],
  ];
  for (const [source, key, inAccount, want] of table) {
    setup({ key, source });
    signedIn = inAccount;
    await ai.loadCloudKey();
    assert.equal(ai.route('openai/gpt-5.1'), want, `${source} ${key} ${inAccount}`);
    assert.equal(ai.route('local:model.gguf'), 'local');
    assert.equal(ai.route('apple:foundation'), 'apple');
  }
});

test('background requests never ask; interactive ones share one question', async () => {
  setup({ key: 'k' });
  let asked = 0;
  let answer!: (v: boolean) => void;
  ai.registerPermissionPrompt(() => { asked++; return new Promise((r) => { answer = r; }); });
  await assert.rejects(ai.generate('t', 's', 'openai/gpt-5.1'), (e) => e instanceof AiConsentError && e.reason === 'undecided');
  assert.equal(asked, 0);
  mock.answer('summarize', { content: 'ok', tokens: null });
  const three = [1, 2, 3].map(() => ai.generate('t', 's', 'openai/gpt-5.1', { interactive: true }));
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(asked, 1);
  answer(true);
  assert.deepEqual(await Promise.all(three), ['ok', 'ok', 'ok']);
  assert.equal(store.getItem('sonvel.ai.cloudConsent'), 'granted');
});

test('a refused question is stored and fails every waiting request as denied', async () => {
  setup({ key: 'k' });
  ai.registerPermissionPrompt(async () => false);
  const results = await Promise.allSettled([1, 2].map(() => ai.generate('t', 's', 'openai/gpt-5.1', { interactive: true })));
  for (const r of results) assert.ok(r.status === 'rejected' && r.reason instanceof AiConsentError && r.reason.reason === 'denied');
  assert.equal(store.getItem('sonvel.ai.cloudConsent'), 'denied');
  assert.equal(await ai.ensureCloudPermission(['local:a.gguf', 'openai/gpt-5.1']), false);
  assert.equal(await ai.ensureCloudPermission('apple:foundation'), true);
  assert.equal(mock.callsOf('summarize').length, 0);
});

test('one-shot generation on the own key: exact arguments, length and context', async () => {
  setup({ key: 'sk-own', consent: 'granted' });
  signedIn = true;
  const card = `${'w'.repeat(3499)}\n${'x'.repeat(1500)}`; // 5000 characters, last break in the first 4000 at 3500
  mock.answer('get_workspace_card', card);
  mock.answer('get_project_brief', '  Brief text  ');
  mock.answer('summarize', { content: 'Summary', tokens: 321 });
  assert.equal(await ai.generate('[0:01] Me: hi', 'Summarise.', 'openai/gpt-5.1', { length: 'detailed', projectId: 'p1' }), 'Summary');
  const [args] = mock.callsOf('summarize');
  const head = "Workspace context (background about the user's company; use it to resolve names, projects and terminology):";
  const brief = 'Project brief (current state, prior decisions and open actions of this project — reference them when relevant):';
  assert.deepEqual(args, {
    transcript: '[0:01] Me: hi',
    prompt: `${head}\n${'w'.repeat(3499)}\n\n---\n\n${brief}\nBrief text\n\n---\n\nSummarise.\n\nBe thorough and detailed.`,
    model: 'openai/gpt-5.1',
    apiKey: 'sk-own',
    maxTokens: 4096,
    image: null,
  });
  assert.deepEqual(mock.callsOf('get_project_brief'), [{ projectId: 'p1' }]);
  assert.deepEqual(mock.callsOf('secret_get')[0], { service: 'app.sonvel.test', account: 'cloud-api-key' });
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(usage, [321]);
  assert.deepEqual(ai.lastAiRequest(), { route: 'byok', model: 'openai/gpt-5.1' });
});

test('context reads that fail leave the prompt unchanged; local needs no permission', async () => {
  setup();
  mock.fail('get_workspace_card', 'db poisoned');
  mock.answer('summarize', { content: 'local answer', tokens: null });
  const captured: string[] = [];
  ai.setAiErrorCapture((_e, source) => captured.push(source));
  assert.equal(await ai.generate('u', 'sys', 'local:m.gguf'), 'local answer');
  assert.equal(mock.callsOf('summarize')[0].prompt, 'sys');
  assert.equal(mock.callsOf('summarize')[0].maxTokens, null);
  mock.fail('summarize', 'local model failed to start');
  await assert.rejects(ai.generate('u', 'sys', 'local:m.gguf'), (e) => e === 'local model failed to start');
  assert.deepEqual(captured, ['ai_generate']);
  ai.setAiErrorCapture(null);
  await assert.rejects(ai.generate('u', 'sys', 'openai/gpt-5.1'), (e) => e instanceof NoAiError && e.message === 'no-ai');
});

test('a cancelled local stream sends cancel_generate with its id and fails as cancelled', async () => {
  setup();
  let finish!: (v: unknown) => void;
  mock.handle('stream_generate', () => new Promise((r) => { finish = r; }));
  mock.answer('cancel_generate', null);
  const deltas: string[] = [];
  const h = ai.generateStream('u', 'sys', (d) => deltas.push(d), { model: 'local:m.gguf' });
  await new Promise((r) => setTimeout(r, 10));
  const [call] = mock.callsOf('stream_generate');
  const id = call.id as string;
  assert.match(id, /^[0-9a-f-]{36}$/);
  assert.deepEqual(Object.keys(call), ['id', 'transcript', 'prompt', 'model', 'apiKey', 'maxTokens', 'image']);
  mock.fire('llm://delta', { id, delta: 'Hel' });
  mock.fire('llm://delta', { id: 'other', delta: 'XX' });
  mock.fire('llm://delta', { id, delta: 'lo' });
  assert.deepEqual(deltas, ['Hel', 'lo']);
  h.cancel();
  assert.deepEqual(mock.callsOf('cancel_generate'), [{ id }]);
  finish({ content: 'Hello so far', tokens: null });
  await assert.rejects(h.result, (e: Error) => e.name === 'AbortError' && e.message === 'Generation cancelled');
  assert.equal(mock.listenerCount('llm://delta'), 0);
});

test('an already cancelled signal stops a stream before anything is sent', async () => {
  setup();
  const c = new AbortController();
  c.abort();
  const h = ai.generateStream('u', 'sys', () => {}, { model: 'local:m.gguf', signal: c.signal });
  await assert.rejects(h.result, (e: Error) => e.name === 'AbortError');
  assert.equal(mock.callsOf('stream_generate').length, 0);
});

test('hosted allowance: one-shot, quota and failures', async () => {
  setup({ consent: 'granted' });
  signedIn = true;
  respond = (_q, _b, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"content":"free answer"}'); };
  assert.equal(await ai.generate('u', 's', 'openai/gpt-5.1'), 'free answer');
  assert.deepEqual(requests[0], { url: '/api/ai', auth: 'Bearer hosted-token', body: { system: 's', user: 'u', model: 'openai/gpt-5.1' } });
  respond = (_q, _b, res) => { res.writeHead(402); res.end('{"used":1200,"quota":1000}'); };
  await assert.rejects(ai.generate('u', 's', 'openai/gpt-5.1'), (e) => e instanceof QuotaError && e.used === 1200 && e.quota === 1000);
  respond = (_q, _b, res) => { res.writeHead(500); res.end('not json'); };
  await assert.rejects(ai.generate('u', 's', 'openai/gpt-5.1'), (e: Error) => e.message === 'Free-tier request failed (500)');
  respond = (_q, _b, res) => { res.writeHead(400); res.end('{"error":"bad model"}'); };
  await assert.rejects(ai.generate('u', 's', 'openai/gpt-5.1'), (e: Error) => e.message === 'bad model');
});

test('hosted stream: deltas, split lines, and quota_exceeded inside the stream', async () => {
  setup({ consent: 'granted' });
  signedIn = true;
  respond = (_q, _b, res) => {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.write('data: {"delta":"Hel"}\n\n: comment\ndata: not json\n');
    setTimeout(() => { res.write('data: {"del'); }, 5);
    setTimeout(() => { res.end('ta":"lo"}\n\ndata: [DONE]\n'); }, 10);
  };
  const deltas: string[] = [];
  const h = ai.generateStream('u', 's', (d) => deltas.push(d), { model: 'openai/gpt-5.1', maxTokens: 50 });
  assert.equal(await h.result, 'Hello');
  assert.deepEqual(deltas, ['Hel', 'lo']);
  assert.deepEqual(requests[0].body, { system: 's', user: 'u', model: 'openai/gpt-5.1', maxTokens: 50, stream: true });
  respond = (_q, _b, res) => {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.end('data: {"delta":"a"}\ndata: {"error":"quota_exceeded","used":77,"quota":70}\n');
  };
  const q = ai.generateStream('u', 's', () => {}, { model: 'openai/gpt-5.1' });
  await assert.rejects(q.result, (e) => e instanceof QuotaError && e.used === 77 && e.quota === 70);
});

test('hosted answers cut short or unreadable fail with the request\'s text instead of giving half an answer', async () => {
  setup({ consent: 'granted' });
  signedIn = true;
  const streams: [string, (res: import('node:http').ServerResponse) => void][] = [
    ['ends without the end marker', (res) => { res.end('data: {"delta":"Half of"}\n'); }],
    ['connection dropped', (res) => { res.write('data: {"delta":"Half of"}\n'); setTimeout(() => res.destroy(), 5); }],
  ];
  for (const [name, finish] of streams) {
    respond = (_q, _b, res) => { res.writeHead(200, { 'Content-Type': 'text/event-stream' }); finish(res); };
    const deltas: string[] = [];
    const h = ai.generateStream('u', 's', (d) => deltas.push(d), { model: 'openai/gpt-5.1' });
    await assert.rejects(h.result, (e: Error) => e.message === 'Free-tier request failed (200)', name);
  }
  const oneShot: [string, string][] = [['malformed', '{"content":"par'], ['no content', '{"other":1}']];
  for (const [name, body] of oneShot) {
    respond = (_q, _b, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(body); };
    await assert.rejects(ai.generate('u', 's', 'openai/gpt-5.1'), (e: Error) => e.message === 'Free-tier request failed (200)', name);
    await assert.rejects(ai.chatWithConnections('u', 's', 'm', []), (e: Error) => e.message === 'Chat request failed (200)', name);
  }
});

test('the hosted token never goes to a plain-http address other than 127.0.0.1', async () => {
  setup({ consent: 'granted' });
  signedIn = true;
  const kept = services().webAppUrl;
  const before = requests.length;
  try {
    for (const url of ['http://app.example', '']) {
      overrideServices({ webAppUrl: url });
      await assert.rejects(ai.generate('u', 's', 'openai/gpt-5.1'), (e) => e instanceof NoAiError, url);
    }
  } finally {
    overrideServices({ webAppUrl: kept });
  }
  assert.equal(requests.length, before);
});

test('own key moves from local storage into the credential store', async () => {
  setup();
  store.setItem('sonvel.llm.apiKey', 'sk-old');
  mock.answer('secret_set', null);
  await ai.migrateCloudKey();
  assert.deepEqual(mock.callsOf('secret_set'), [{ service: 'app.sonvel.test', account: 'cloud-api-key', value: 'sk-old' }]);
  assert.equal(store.getItem('sonvel.llm.apiKey'), null);
  assert.equal(ai.ownCloudKey(), 'sk-old');
  mock.answer('secret_delete', null);
  await ai.saveCloudKey('');
  assert.deepEqual(mock.callsOf('secret_delete'), [{ service: 'app.sonvel.test', account: 'cloud-api-key' }]);
  assert.equal(ai.ownCloudKey(), '');
});

test('chat with connections needs the hosted account', async () => {
  setup({ consent: 'granted' });
  await assert.rejects(ai.chatWithConnections('u', 's', 'm', []), (e) => e instanceof NoAiError);
  signedIn = true;
  respond = (_q, _b, res) => { res.writeHead(200); res.end('{"content":"c"}'); };
  assert.deepEqual(await ai.chatWithConnections('u', 's', 'm', [{ id: 'x' }]), { content: 'c', citations: [] });
  respond = (_q, _b, res) => { res.writeHead(503); res.end('{}'); };
  await assert.rejects(ai.chatWithConnections('u', 's', 'm', []), (e: Error) => e.message === 'Chat request failed (503)');
});
