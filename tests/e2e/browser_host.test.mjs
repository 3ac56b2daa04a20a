// Whole-program test of the browser host: sonvel --browser with a fresh data
// folder, the real pages in headless chromium, commands through the real
// dispatcher, a backend event (streamed generation against a fake model
// router on 127.0.0.1) reaching the page, and refused requests.
//   env: SONVEL, SONVEL_IPC, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeRouter, withSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

let router;

function startRouter() {
  // Answers chat completions as a stream of two pieces.
  return startFakeRouter((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.write('data: {"choices":[{"delta":{"content":"Hello "}}]}\n\n');
    res.write('data: {"choices":[{"delta":{"content":"world"}}]}\n\n');
    res.end('data: [DONE]\n\n');
  });
}

const app = withSonvel('browser-e2e', {
  prepare: async () => { router = await startRouter(); },
  saveFolder: true, chromium,
  // Generation goes to the fake model router.
  settings: () => ({ openrouter_url: `http://127.0.0.1:${router.address().port}` }),
  cleanup: () => router?.close(),
});

test('the main page loads, commands round-trip and backend events arrive', async () => {
  const page = await app.browser.newPage();
  const failed = [];
  page.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`); });
  await page.goto(app.address, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body && document.body.innerText.trim().length > 0);
  assert.deepEqual(failed, []);
  // The page keeps the token for itself, in memory: not in the address bar,
  // not in the origin's storage.
  assert.equal(new URL(page.url()).searchParams.get('token'), null);
  assert.doesNotMatch(await page.evaluate(() => JSON.stringify([{ ...sessionStorage }, { ...localStorage }])), new RegExp(app.token));

  const result = await page.evaluate(async (token) => {
    const call = async (cmd, args) => {
      const r = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': token },
        body: JSON.stringify(args),
      });
      return r.json();
    };
    const deltas = [];
    const source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    await new Promise((r) => source.addEventListener('open', r, { once: true }));
    source.addEventListener('llm://delta', (e) => deltas.push(JSON.parse(e.data)));

    const out = {};
    out.haveToken = Boolean(token);
    out.setStages = await call('set_task_stages', { json: '[{"id":"todo","name":"To do"}]' });
    out.getStages = await call('get_task_stages', {});
    out.unknown = await call('get_meeting ', { id: 'x' });
    out.version = await call('host:app_version', {});
    out.generated = await call('stream_generate', {
      id: 'req-1', transcript: 'a meeting', prompt: 'Summarise', model: 'vendor/model', apiKey: 'k',
      maxTokens: null, image: null,
    });
    out.empty = await call('list_meetings', { projectId: null });
    out.saved = await call('save_meeting', { input: {
      title: 'Weekly sync', project_id: null, notes: 'n', summary: '',
      segments: [{ t0_ms: 0, t1_ms: 1500, speaker: 'Me', text: 'Hello all' }],
    } });
    out.meetings = await call('list_meetings', { projectId: null });
    for (let i = 0; i < 50 && deltas.length < 2; i++) await new Promise((r) => setTimeout(r, 100));
    out.deltas = deltas;
    source.close();
    return out;
  }, app.token);

  assert.equal(result.haveToken, true);
  assert.deepEqual(result.setStages, { ok: true, value: null });
  assert.deepEqual(result.getStages, { ok: true, value: '[{"id":"todo","name":"To do"}]' });
  assert.deepEqual(result.unknown, { ok: false, error: 'Command get_meeting  not found' });
  assert.deepEqual(result.version, { ok: true, value: '1.3.12' });
  assert.equal(result.generated.ok, true, JSON.stringify(result.generated));
  assert.equal(result.generated.value.content, 'Hello world');
  assert.deepEqual(result.deltas, [{ id: 'req-1', delta: 'Hello ' }, { id: 'req-1', delta: 'world' }]);
  assert.deepEqual(result.empty, { ok: true, value: [] });
  assert.equal(result.saved.ok, true, JSON.stringify(result.saved));
  assert.equal(result.meetings.ok, true, JSON.stringify(result.meetings));
  assert.deepEqual(result.meetings.value.map((m) => m.title), ['Weekly sync']);
  assert.equal(result.meetings.value[0].id, result.saved.value.id);
  await page.close();
});

test('requests without the token or from a foreign origin are refused', async () => {
  const base = `http://127.0.0.1:${app.port}`;
  const post = (headers) => fetch(`${base}/ipc/get_close_to_tray`, { method: 'POST', headers, body: '{}' });
  assert.equal((await post({})).status, 401);
  assert.equal((await post({ 'X-Sonvel-Token': 'nope' })).status, 401);
  assert.equal((await post({ 'X-Sonvel-Token': app.token, Origin: 'http://evil.example' })).status, 403);
  assert.equal((await post({ 'X-Sonvel-Token': app.token })).status, 200);
  // The pages hold no secret; events and commands do.
  assert.equal((await fetch(`${base}/`)).status, 200);
  assert.equal((await fetch(`${base}/events`)).status, 401);

  // A page of another origin cannot call commands even with the browser's help.
  const page = await app.browser.newPage();
  await page.route('http://foreign.test/', (r) => r.fulfill({ contentType: 'text/html', body: '<p>x</p>' }));
  await page.goto('http://foreign.test/');
  const status = await page.evaluate(async ([b, t]) => {
    try {
      const r = await fetch(`${b}/ipc/get_close_to_tray`, {
        method: 'POST', headers: { 'X-Sonvel-Token': t }, body: '{}', mode: 'no-cors',
      });
      return r.type;
    } catch (e) { return 'blocked'; }
  }, [base, app.token]);
  assert.ok(status === 'opaque' || status === 'blocked');
  await page.close();
});

test('a second instance asking for the same port is told it is in use', async () => {
  const otherData = mkdtempSync(join(tmpdir(), 'sonvel-browser-e2e-second-'));
  const env = { ...process.env, SONVEL_DATA_DIR: otherData, HOME: app.homeDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const second = spawn(process.env.SONVEL, ['--browser', '--port', String(app.port)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  second.stderr.on('data', (d) => { err += d; });
  const code = await new Promise((r) => second.on('exit', (c) => r(c)));
  rmSync(otherData, { recursive: true, force: true });
  assert.equal(code, 1);
  assert.ok(err.endsWith(`sonvel: port ${app.port} on 127.0.0.1 is in use\n`), err);
  // The first one still answers.
  assert.equal((await fetch(`http://127.0.0.1:${app.port}/`)).status, 200);
});

const fileUrl = (path) => `/__file${path.split('/').map(encodeURIComponent).join('/')}?token=${app.token}`;

test('local files: the captures of the data folder and the save folder only', async () => {
  const base = `http://127.0.0.1:${app.port}`;
  const outside = mkdtempSync(join(tmpdir(), 'sonvel-browser-e2e-outside-'));
  mkdirSync(join(app.dataDir, 'captures'), { recursive: true });
  const files = {
    data: join(app.dataDir, 'captures', 'a.txt'), save: join(app.saveDir, 'b.txt'),
    outside: join(outside, 'c.txt'), home: join(app.homeDir, 'd.txt'), log: join(app.dataDir, 'e.txt'),
  };
  for (const [name, path] of Object.entries(files)) writeFileSync(path, name);
  const get = (path) => fetch(`${base}${fileUrl(path)}`);
  const data = await get(files.data);
  assert.equal(data.status, 200);
  assert.equal(await data.text(), 'data');
  const save = await get(files.save);
  assert.equal(save.status, 200);
  assert.equal(await save.text(), 'save');
  assert.notEqual((await get(files.outside)).status, 200);
  // The rest of the home folder and the data folder's own files are not served.
  assert.notEqual((await get(files.home)).status, 200);
  assert.notEqual((await get(files.log)).status, 200);
  assert.notEqual((await get(join(app.dataDir, 'sonvel.db'))).status, 200);
  rmSync(outside, { recursive: true, force: true });
});

test('another server on 127.0.0.1 visited after the app page never receives the token', async () => {
  const seen = [];
  const other = createServer((req, res) => {
    seen.push(JSON.stringify({ url: req.url, headers: req.headers }));
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<p>another local server</p>');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const context = await app.browser.newContext();
  const page = await context.newPage();
  await page.goto(app.address, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body && document.body.innerText.trim().length > 0);
  assert.deepEqual(await context.cookies(), []);
  for (const host of ['127.0.0.1', 'localhost']) {
    await page.goto(`http://${host}:${other.address().port}/`, { waitUntil: 'load' });
  }
  await context.close();
  other.close();
  assert.ok(seen.length >= 2, `${seen.length} requests`);  // the pages, and maybe an icon
  for (const request of seen) assert.equal(request.includes(app.token), false, request);
});

test('an HTML file in the save folder runs no script and learns no token', async () => {
  const evil = join(app.saveDir, 'evil.html');
  writeFileSync(evil, `<html><body><script>
    parent.postMessage('ran:' + location.href + ':' + sessionStorage.getItem('sonvel-host-token'), '*');
  </script></body></html>`);
  const page = await app.browser.newPage();
  await page.goto(app.address, { waitUntil: 'load' });
  const response = await page.request.get(`http://127.0.0.1:${app.port}${fileUrl(evil)}`);
  assert.equal(response.headers()['content-security-policy'], "default-src 'none'; sandbox");
  assert.equal(response.headers()['content-disposition'], 'attachment');
  assert.equal(response.headers()['x-content-type-options'], 'nosniff');
  // Shown in a frame of the app page (the one place it could reach the app).
  const messages = await page.evaluate(async (url) => {
    const got = [];
    window.addEventListener('message', (e) => got.push(String(e.data)));
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.append(frame);
    await new Promise((r) => setTimeout(r, 1500));
    return got;
  }, fileUrl(evil));
  assert.deepEqual(messages, []);
  await page.close();
});

// Commands straight to the backend, to check what the page did.
async function ipc(cmd, args = {}) {
  const r = await fetch(`http://127.0.0.1:${app.port}/ipc/${encodeURIComponent(cmd)}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': app.token }, body: JSON.stringify(args),
  });
  return r.json();
}

test('main window: a blank note is created, listed, found from the palette, starred and deleted', async () => {
  const page = await app.browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(app.address);
  await page.getByRole('heading', { name: 'All meetings' }).waitFor();
  const before = (await ipc('list_meetings', { projectId: null })).value.map((m) => m.id);

  await page.getByRole('button', { name: 'More ways to create' }).first().click();
  await page.getByRole('menuitem', { name: /Blank note/ }).click();
  // The note opens at once; back in the list it is there.
  await page.getByRole('button', { name: 'Back' }).click();
  const after = (await ipc('list_meetings', { projectId: null })).value;
  const note = after.find((m) => !before.includes(m.id));
  assert.ok(note, JSON.stringify(after));
  assert.match(note.title, /^Note · /);
  const row = page.locator('[data-row]').filter({ hasText: note.title });
  await row.waitFor();

  await page.keyboard.press('Control+k');
  await page.keyboard.type('Note');
  await page.getByRole('option', { name: new RegExp(note.title) }).click();
  await page.getByRole('button', { name: 'Back' }).click();

  await row.hover();
  await page.locator('[role="listitem"]').filter({ hasText: note.title }).getByRole('button', { name: 'Star this meeting' }).click();
  for (let i = 0; i < 50; i++) {
    const m = (await ipc('list_meetings', { projectId: null })).value.find((x) => x.id === note.id);
    if (m.is_favorite) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal((await ipc('list_meetings', { projectId: null })).value.find((x) => x.id === note.id).is_favorite, true);
  await page.getByText('Starred').waitFor();

  await row.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete meeting' }).click();
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
  assert.equal((await ipc('list_meetings', { projectId: null })).value.some((m) => m.id === note.id), false);
  await row.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('main window: a folder is created and a meeting moved into it', async (t) => {
  if (!(await ipc('list_projects')).ok) { t.skip('folder commands are not registered yet'); return; }
  const page = await app.browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(app.address);
  await page.getByRole('button', { name: 'New folder' }).click();
  await page.getByRole('textbox', { name: 'Project name' }).fill('Clients');
  await page.getByRole('button', { name: 'Create', exact: true }).click();
  await page.getByRole('heading', { name: 'Clients' }).waitFor();
  const folder = (await ipc('list_projects')).value.find((p) => p.name === 'Clients');
  assert.ok(folder);
  await page.getByRole('button', { name: 'All meetings' }).click();
  const row = page.locator('[data-row]').filter({ hasText: 'Weekly sync' });
  await row.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Move to folder' }).hover();
  await page.getByRole('menuitem', { name: /Clients/ }).click();
  for (let i = 0; i < 50; i++) {
    if ((await ipc('list_meetings', { projectId: folder.id })).value?.length === 1) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual((await ipc('list_meetings', { projectId: folder.id })).value.map((m) => m.title), ['Weekly sync']);
  await page.close();
});
