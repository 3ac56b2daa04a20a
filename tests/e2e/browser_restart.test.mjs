// Whole-program test of the browser pages across a stop and a start:
// sonvel --browser on a temporary data folder, the real pages in headless
// chromium. Preferences and a notes draft come back on a new port (a new
// origin), the page says plainly when the program is gone and when another
// start needs its printed address, and a key cannot be kept without a
// system keyring.
//   env: SONVEL, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowserHost, launchChromium, stopSonvel, until } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const STOPPED = 'Sonvel stopped. Start it again with sonvel --browser; this page reconnects by itself.';
const NO_KEYRING = 'No system keyring is running. Install and start a Secret Service (for example gnome-keyring) to keep keys on this computer.';

let dataDir, homeDir, env, sonvel, browser;

async function start() {
  const started = startBrowserHost(env);
  sonvel = started.child;
  return started.printed;
}

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'sonvel-restart-e2e-'));
  homeDir = mkdtempSync(join(tmpdir(), 'sonvel-restart-e2e-home-'));
  env = { ...process.env, SONVEL_DATA_DIR: dataDir, HOME: homeDir, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(homeDir, 'no-bus')}` };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  browser = await launchChromium(chromium);
});

after(async () => {
  await browser?.close();
  await stopSonvel(sonvel);
  for (const d of [dataDir, homeDir]) if (d) rmSync(d, { recursive: true, force: true });
});

async function openSettings(page, tab) {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: tab }).click();
}

test('a preference and a notes draft come back after a restart on another port', async () => {
  const first = await start();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(first.address, { waitUntil: 'load' });
  await openSettings(page, 'Recording');
  const systemAudio = page.getByRole('checkbox', { name: /Also capture system audio/ });
  const before = await systemAudio.isChecked();
  await systemAudio.click();
  // The draft is written by another tab of the page, as the live page would.
  const other = await context.newPage();
  await other.goto(first.address.replace(/\?token=.*/, 'copilot.html'), { waitUntil: 'load' });
  await other.evaluate(() => localStorage.setItem('sonvel.liveNotesDraft', 'Ask Bo about enterprise seats'));
  await until('the copy to hold both', () => {
    try {
      const kept = JSON.parse(readFileSync(join(dataDir, 'page-storage.json'), 'utf8'));
      return kept['sonvel.liveNotesDraft'] === 'Ask Bo about enterprise seats' && kept['sonvel.systemAudio.enabled'] !== undefined;
    } catch { return false; }
  });
  await context.close();
  await stopSonvel(sonvel);

  // The next start takes the same port when it is free...
  const again = await start();
  assert.equal(again.port, first.port);
  await stopSonvel(sonvel);
  // ...and another one when it is not: a new origin with empty storage.
  const squatter = createServer();
  await new Promise((r) => squatter.listen(first.port, '127.0.0.1', r));
  try {
    const moved = await start();
    assert.notEqual(moved.port, first.port);
    const fresh = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page2 = await fresh.newPage();
    await page2.goto(moved.address, { waitUntil: 'load' });
    // Past the welcome page, with the preference and the draft back.
    await page2.getByRole('navigation', { name: 'Sidebar' }).waitFor();
    await openSettings(page2, 'Recording');
    assert.equal(await page2.getByRole('checkbox', { name: /Also capture system audio/ }).isChecked(), !before);
    assert.equal(await page2.evaluate(() => localStorage.getItem('sonvel.liveNotesDraft')), 'Ask Bo about enterprise seats');
    await fresh.close();
  } finally {
    squatter.close();
  }
  await stopSonvel(sonvel);
});

test('a stopped program greys the page under one banner; another start asks for its new address', async () => {
  const first = await start();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(first.address, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Tasks' }).click();
  await page.getByRole('heading', { name: 'No tasks yet' }).waitFor();
  await stopSonvel(sonvel);

  const banner = page.getByRole('alert', { name: 'Sonvel is not running' });
  await banner.waitFor({ timeout: 15000 });
  assert.equal((await banner.innerText()).trim(), STOPPED);
  // What was shown stays, greyed; nothing claims the data is gone.
  assert.equal(await page.locator('[data-host-gone]').count(), 1);
  await page.getByRole('navigation', { name: 'Sidebar', includeHidden: true }).waitFor({ state: 'attached' });

  // The same port answers again, with another token.
  const next = await start();
  assert.equal(next.port, first.port);
  await until('the banner to ask for the new address', async () => /Open the address it printed/.test(await banner.innerText()), 15000);
  await page.goto(next.address, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Sidebar' }).waitFor();
  assert.equal(await page.getByRole('alert', { name: 'Sonvel is not running' }).count(), 0);
  await page.close();
  await stopSonvel(sonvel);
});

test('without a system keyring a key is not kept, and the page says why as a notice', async () => {
  const first = await start();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(first.address, { waitUntil: 'load' });
  await openSettings(page, 'AI models');
  const key = page.getByLabel('OpenRouter API key');
  await key.fill('sk-or-v1-test');
  await key.blur();
  await page.getByText(NO_KEYRING, { exact: true }).waitFor();
  assert.equal(await page.getByText(/keychain write failed|Secret Service is running \(/).count(), 0);
  assert.equal(await page.getByText('Saved', { exact: true }).count(), 0);
  await page.close();
  await stopSonvel(sonvel);
});
