// Whole-program test of the two overlay pages: sonvel --browser on an empty
// data folder, the copilot card following the real show and hide commands,
// and the dictation overlay sending its one decision to the backend.
//   env: SONVEL, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { withSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const app = withSonvel('overlays', { chromium });

async function openPage(path) {
  const page = await app.browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${app.port}${path}?token=${app.token}`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
  return { page, errors };
}

/** A command called from the page's own origin, as another window would. */
function call(page, name, args = {}) {
  return page.evaluate(async ([n, a, t]) => {
    const res = await fetch(`/ipc/${n}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': t }, body: JSON.stringify(a) });
    return res.json();
  }, [name, args, app.token]);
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
