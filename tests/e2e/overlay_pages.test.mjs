// Whole-program test of the two overlay pages: sonvel --browser on an empty
// data folder, the copilot card following the real show and hide commands,
// and the dictation overlay sending its one decision to the backend.
//   env: SONVEL, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowserHost, launchChromium, stopSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

let dataDir, homeDir, sonvel, port, token, browser;

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'sonvel-overlays-'));
  homeDir = mkdtempSync(join(tmpdir(), 'sonvel-overlays-home-'));
  const env = { ...process.env, SONVEL_DATA_DIR: dataDir, HOME: homeDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const started = startBrowserHost(env);
  sonvel = started.child;
  ({ port, token } = await started.printed);
  browser = await launchChromium(chromium);
});

after(async () => {
  await browser?.close();
  await stopSonvel(sonvel);
  for (const d of [dataDir, homeDir]) if (d) rmSync(d, { recursive: true, force: true });
});

async function openPage(path) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${port}${path}?token=${token}`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
  return { page, errors };
}

/** A command called from the page's own origin, as another window would. */
function call(page, name, args = {}) {
  return page.evaluate(async ([n, a, t]) => {
    const res = await fetch(`/ipc/${n}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': t }, body: JSON.stringify(a) });
    return res.json();
  }, [name, args, token]);
}

test('the copilot card follows copilot_show and copilot_hide of the running program', async () => {
  const { page, errors } = await openPage('/copilot.html');
  const card = page.locator('[data-visible]');
  await card.and(page.locator('[data-enabled="false"][data-visible="false"]')).waitFor();
  // The page listens before anything is sent: give its event stream a moment to open.
  await page.waitForTimeout(500);
  assert.deepEqual(await call(page, 'set_copilot_enabled', { enabled: true }), { ok: true, value: null });
  await page.locator('[data-enabled="true"]').waitFor();
  assert.equal((await call(page, 'copilot_show')).ok, true);
  await page.locator('[data-visible="true"]').waitFor();
  assert.equal(await page.textContent('[data-not-recording]'), 'Start a recording to use the Meeting Copilot.');
  assert.equal(await page.textContent('[data-footer]'), 'Private to you — visible if you share your screen.');
  // The card's own hide button goes through the real command and back.
  await page.getByRole('button', { name: 'Hide Meeting Copilot' }).click();
  await page.locator('[data-visible="false"]').waitFor();
  assert.equal((await call(page, 'copilot_show')).ok, true);
  await page.locator('[data-visible="true"]').waitFor();
  const status = await call(page, 'copilot_status');
  assert.equal(status.value.visible, true);
  // Switching the copilot off hides the card too.
  assert.equal((await call(page, 'set_copilot_enabled', { enabled: false })).ok, true);
  await page.locator('[data-enabled="false"][data-visible="false"]').waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test('the dictation overlay sends its decision once', async () => {
  const { page, errors } = await openPage('/dictation.html');
  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/ipc/')) sent.push(new URL(r.url()).pathname); });
  await page.getByRole('button', { name: 'Insert' }).waitFor();
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/finish_dictation'));
  await page.keyboard.press('Enter');
  assert.deepEqual(await (await answered).json(), { ok: true, value: null });
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.waitForTimeout(300);
  assert.deepEqual(sent, ['/ipc/finish_dictation']);
  assert.deepEqual(errors, []);
  await page.close();
});
