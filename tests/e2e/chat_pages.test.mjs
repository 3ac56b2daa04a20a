// Whole-program test of the chat: sonvel --browser on a temporary data
// folder, a fake model router on 127.0.0.1, the real pages in headless
// chromium; with_keyring.sh gives it a session bus and keyring of its own
// (the cloud key lives there). A WebVTT transcript goes through the real
// import commands, then the Chat page asks about it: the router gets the
// excerpt naming the meeting and the thread is stored, its title cut before
// an emoji that straddles the limit.
//   env: SONVEL, SONVEL_IPC, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowserHost, launchChromium, pageIpc as ipc, startFakeRouter, stopSonvel, until } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const VTT = [
  'WEBVTT', '',
  '00:00:01.000 --> 00:00:04.000', '<v Priya>The Orion launch moves to March because the vendor slipped.', '',
  '00:00:05.000 --> 00:00:08.000', '<v Tom>Then we tell the board on Friday.', '',
].join('\n');
const ANSWER = 'Priya said the **Orion** launch moves to March [0:01].';

let dataDir, homeDir, saveDir, sonvel, address, browser, router;
const asked = [];

function startRouter() {
  return startFakeRouter((req, res, body) => {
    asked.push({ auth: req.headers.authorization, body });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ choices: [{ message: { content: ANSWER } }], usage: { total_tokens: 12 } }));
  });
}

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'sonvel-chat-e2e-'));
  homeDir = mkdtempSync(join(tmpdir(), 'sonvel-chat-e2e-home-'));
  saveDir = mkdtempSync(join(tmpdir(), 'sonvel-chat-e2e-save-'));
  router = await startRouter();
  const env = { ...process.env, SONVEL_DATA_DIR: dataDir, HOME: homeDir, XDG_DATA_HOME: join(homeDir, '.local/share') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  execFileSync(process.env.SONVEL_IPC, ['get_close_to_tray'], { env });
  execFileSync('sqlite3', [join(dataDir, 'sonvel.db'),
    `INSERT OR REPLACE INTO settings(key, value) VALUES ('openrouter_url', 'http://127.0.0.1:${router.address().port}')`,
    `INSERT OR REPLACE INTO settings(key, value) VALUES ('save_folder', '${saveDir}')`]);
  const item = JSON.stringify({ service: 'app.sonvel.desktop', account: 'cloud-api-key' });
  await until('the keyring', () => {
    try {
      execFileSync(process.env.SONVEL_IPC, ['secret_set', item], { env, input: 'sk-e2e', stdio: ['pipe', 'ignore', 'ignore'] });
      return true;
    } catch { return false; }
  }, 15000);

  const host = startBrowserHost(env);
  sonvel = host.child;
  ({ address } = await host.printed);
  browser = await launchChromium(chromium);
});

after(async () => {
  await browser?.close();
  await stopSonvel(sonvel);
  await new Promise((r) => router?.close(r) ?? r());
  for (const d of [dataDir, saveDir, homeDir]) if (d) rmSync(d, { recursive: true, force: true });
});

test('an imported WebVTT meeting is asked about in Chat: the model reads its excerpt, the thread is kept', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => {
    localStorage.setItem('sonvel.onboarded', 'true');
    localStorage.setItem('sonvel.ai.cloudConsent', 'granted');
  });
  await page.goto(address, { waitUntil: 'load' });
  const nav = page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Chat', exact: true });
  await nav.waitFor();

  const preview = await ipc(page, 'parse_import_text', { text: VTT, format: 'vtt', title: 'Orion vendor call' });
  assert.equal(preview.kind, 'transcript');
  const saved = await ipc(page, 'save_imported_meeting', { title: 'Orion vendor call', projectId: null, preview, originalFilename: 'orion.vtt' });

  // The store refuses half of a surrogate pair, which a plain 60-unit cut would leave.
  await assert.rejects(ipc(page, 'create_chat_thread', { scope: 'global', scopeId: null, title: `${'a'.repeat(59)}\ud83d` }));

  await nav.click();
  await page.getByRole('heading', { name: 'Chat with your meetings' }).waitFor();
  const question = `${'What did Priya say about the Orion launch and the vendor'.padEnd(59, '.')}🚀 ok?`;
  await page.getByRole('textbox', { name: 'Your question' }).fill(question);
  await page.getByRole('textbox', { name: 'Your question' }).press('Enter');
  await page.locator('.chat-answer', { hasText: 'launch moves to March' }).waitFor();

  assert.equal(asked.length, 1);
  assert.equal(asked[0].auth, 'Bearer sk-e2e');
  const user = asked[0].body.messages.find((m) => m.role === 'user').content;
  assert.match(user, /^MEETING CONTEXT:\nRETRIEVED EXCERPTS \(verbatim matches for this question\):\n- \*\*Orion vendor call\*\* \(/);
  assert.match(user, /\n### Orion vendor call — .*\n\[0:01\] Priya: The Orion launch moves to March because the vendor slipped\.\n\[0:05\] Tom: Then we tell the board on Friday\./);
  assert.ok(user.endsWith(`\n\nQUESTION: ${question}`));

  const threads = await until('the stored thread', async () => {
    const t = await ipc(page, 'list_chat_threads', { scope: 'global', scopeId: null });
    return t.length === 1 ? t : null;
  });
  assert.equal(threads[0].title, question.slice(0, 59));
  const messages = await until('both messages', async () => {
    const m = await ipc(page, 'list_chat_messages', { threadId: threads[0].id });
    return m.length === 2 ? m : null;
  });
  assert.deepEqual(messages.map((m) => [m.role, m.content]), [['user', question], ['assistant', ANSWER]]);
  assert.ok(saved.id);
  assert.deepEqual(errors, []);
  await page.close();
});
