// Whole-program test of what a build without local-model downloads, update
// source or keyring says: sonvel --browser on an empty data folder, no
// Secret Service reachable, the real pages in headless chromium. No page
// sends the user to a local model or says "You're on the latest version"
// without a check, and a typed key that could not be kept leaves the field
// empty with the keyring notice, which shows as soon as the tab opens.
//   env: SONVEL, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { startOnEmptyFolders } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const NO_KEYRING = 'No system keyring is running. Install and start a Secret Service (for example gnome-keyring) to keep keys on this computer.';
const NO_UPDATE_SOURCE = 'This build has no update source; update Sonvel where you installed it.';

let address, browser, stop;

before(async () => { ({ address, browser, stop } = await startOnEmptyFolders(chromium, 'sonvel-offers', { unset: ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS'] })); });
after(async () => { await stop?.(); });

test('this build offers no local model, no update check, and keeps no key it could not store', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(address, { waitUntil: 'load' });
  await page.getByRole('heading', { name: 'Welcome to Sonvel' }).waitFor();
  await page.getByRole('button', { name: 'Get started' }).click();
  const guide = page.getByRole('dialog', { name: 'How Sonvel works' });
  await guide.waitFor();
  await page.keyboard.press('Escape');
  await guide.waitFor({ state: 'detached' });

  // Chat with no AI source names only what exists here.
  const sidebar = page.getByRole('navigation', { name: 'Sidebar' });
  await sidebar.getByRole('button', { name: 'Chat', exact: true }).click();
  const question = page.getByRole('textbox', { name: 'Your question' });
  await question.fill('Who owns the venue?');
  await question.press('Enter');
  await page.getByText('To chat: sign in for free monthly AI or add your own key.').waitFor();

  // AI models: the keyring notice is there before anything is typed; a typed key is not left as dots.
  await sidebar.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'AI models' }).click();
  const card = page.getByRole('region', { name: 'AI model (bring your own key)' });
  await card.getByText(NO_KEYRING, { exact: true }).waitFor();
  const field = card.getByLabel('OpenRouter API key');
  await field.fill('sk-or-v1-abc');
  await field.blur();
  await page.waitForFunction(() => document.querySelector('input[type="password"]')?.value === '');
  await card.getByText(NO_KEYRING, { exact: true }).waitFor();
  assert.equal(await card.getByText('Saved', { exact: true }).count(), 0);
  await page.getByText('Not available in this build').first().waitFor();
  assert.equal(await page.getByText(/Once downloaded/).count(), 0);

  // About & updates: no check offered, and none made.
  await page.getByRole('tab', { name: 'About & updates' }).click();
  const update = page.getByRole('region', { name: 'Software update' });
  await update.getByText(NO_UPDATE_SOURCE, { exact: true }).waitFor();
  assert.equal(await update.getByRole('button', { name: 'Check for updates' }).count(), 0);
  assert.equal(await page.getByText(/latest version/).count(), 0);

  const text = await page.locator('body').innerText();
  assert.doesNotMatch(text, /local model/i);
  assert.deepEqual(errors, []);
});
