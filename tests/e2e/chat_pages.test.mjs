// Whole-program test of the chat: sonvel --browser on a temporary data
// folder, a fake model router on 127.0.0.1, the real pages in headless
// chromium; with_keyring.sh gives it a session bus and keyring of its own
// (the cloud key lives there). A WebVTT transcript goes through the real
// import commands, then the Chat page asks about it: the router gets the
// excerpt naming the meeting and the thread is stored, its title cut before
// an emoji that straddles the limit.
//   env: SONVEL, SONVEL_IPC, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pageIpc as ipc, startFakeRouter, until, withSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const VTT = [
  'WEBVTT', '',
  '00:00:01.000 --> 00:00:04.000', '<v Priya>The Orion launch moves to March because the vendor slipped.', '',
  '00:00:05.000 --> 00:00:08.000', '<v Tom>Then we tell the board on Friday.', '',
].join('\n');
const ANSWER = 'Priya said the **Orion** launch moves to March [0:01].';

let router;
const asked = [];

function startRouter() {
  return startFakeRouter((req, res, body) => {
    asked.push({ auth: req.headers.authorization, body });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ choices: [{ message: { content: ANSWER } }], usage: { total_tokens: 12 } }));
  });
}

const app = withSonvel('chat-e2e', {
  prepare: async () => { router = await startRouter(); },
  saveFolder: true, chromium,
  env: ({ homeDir }) => ({ XDG_DATA_HOME: join(homeDir, '.local/share') }),
  settings: () => ({ openrouter_url: `http://127.0.0.1:${router.address().port}` }),
  seed: async ({ env }) => {
    const item = JSON.stringify({ service: 'app.sonvel.desktop', account: 'cloud-api-key' });
    await until('the keyring', () => {
      try {
        execFileSync(process.env.SONVEL_IPC, ['secret_set', item], { env, input: 'sk-e2e', stdio: ['pipe', 'ignore', 'ignore'] });
        return true;
      } catch { return false; }
    }, 15000);
  },
  cleanup: () => new Promise((r) => router?.close(r) ?? r()),
});

test('an imported WebVTT meeting is asked about in Chat: the model reads its excerpt, the thread is kept', async () => {
  const page = await app.browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => {
    localStorage.setItem('sonvel.onboarded', 'true');
    localStorage.setItem('sonvel.ai.cloudConsent', 'granted');
  });
  await page.goto(app.address, { waitUntil: 'load' });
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
