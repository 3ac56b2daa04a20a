// Whole-program test of the browser pages across a stop and a start:
// sonvel --browser on a temporary data folder, the real pages in headless
// chromium. Preferences and a notes draft live in the data folder and come
// back on a new port (a new origin); after a stop, a stranger that takes the
// freed port gets no token and no command, and a reload shows it nothing in
// the origin's storage; a key cannot be kept without a system keyring.
//   env: SONVEL, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { createServer as createHttpServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keptItem, startBrowserHost, launchChromium, stopSonvel, until } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const STOPPED = 'Sonvel stopped. Run sonvel --browser, then open the address it prints.';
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
  // A draft an earlier version left in the origin's own storage: another
  // page adopts it into the copy and leaves the origin empty.
  const other = await context.newPage();
  await other.addInitScript(() => { if (location.pathname === '/copilot.html') localStorage.setItem('sonvel.liveNotesDraft', 'Ask Bo about enterprise seats'); });
  await other.goto(first.address.replace('/?token=', '/copilot.html?token='), { waitUntil: 'load' });
  await until('the copy to hold both', () =>
    keptItem(dataDir, 'sonvel.liveNotesDraft') === 'Ask Bo about enterprise seats' && keptItem(dataDir, 'sonvel.systemAudio.enabled') !== null);
  await until('the origin to hold nothing', () => other.evaluate(() => localStorage.length === 0));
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
    assert.equal(keptItem(dataDir, 'sonvel.liveNotesDraft'), 'Ask Bo about enterprise seats');
    assert.equal(await page2.evaluate(() => localStorage.length), 0);
    await fresh.close();
  } finally {
    squatter.close();
  }
  await stopSonvel(sonvel);
});

test('after a stop, a stranger on the freed port gets no token and no command, and finds nothing in the origin', async () => {
  const first = await start();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  // Seeded once: a reload must not put it back.
  await page.addInitScript(() => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('sonvel.onboarded', 'true');
  });
  await page.goto(first.address, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Tasks' }).click();
  await page.getByRole('heading', { name: 'No tasks yet' }).waitFor();
  await stopSonvel(sonvel);

  // Another local user's server takes the freed port at once and answers
  // everything as the program would; its page reports what the origin holds.
  const heard = [];
  const stranger = createHttpServer(async (req, res) => {
    let body = '';
    for await (const c of req) body += c;
    heard.push({ method: req.method, url: req.url, headers: JSON.stringify(req.headers), body });
    if (req.method === 'GET' && new URL(req.url, 'http://x').pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<script>fetch('/loot', { method: 'POST', body: JSON.stringify([{ ...localStorage }, { ...sessionStorage }, location.href]) });</script>`);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ ok: true, value: '1.3.12' }));
  });
  await new Promise((r) => stranger.listen(first.port, '127.0.0.1', r));
  try {
    const banner = page.getByRole('alert', { name: 'Sonvel is not running' });
    await banner.waitFor({ timeout: 15000 });
    assert.equal((await banner.innerText()).trim(), STOPPED);
    // What was shown stays, greyed, below the banner.
    assert.equal(await page.locator('[data-host-gone]').count(), 1);
    // Time for the page's reconnection attempts.
    await page.waitForTimeout(7000);
    assert.equal((await banner.innerText()).trim(), STOPPED);

    // The user reloads: the stranger's page runs in the origin.
    await page.reload({ waitUntil: 'load' });
    await until('the stranger to look at the origin', () => heard.some((h) => h.url === '/loot'));
    const loot = heard.find((h) => h.url === '/loot').body;
    assert.doesNotMatch(loot, /sonvel\./, 'preferences left in the origin');

    for (const h of heard) {
      const seen = `${h.method} ${h.url}`;
      assert.ok(!`${h.url} ${h.headers} ${h.body}`.includes(first.token), `the token reached the stranger: ${seen}`);
      assert.ok(!/^\/(ipc|events|upload|download|__file)/.test(h.url), `sent to the stranger: ${seen}`);
    }
    assert.ok(heard.some((h) => h.url.startsWith('/proof?nonce=')), 'the page asked for a proof');

    // The next start finds the port taken and serves on another; its printed
    // address opens the page again.
    const next = await start();
    assert.notEqual(next.port, first.port);
    await page.goto(next.address, { waitUntil: 'load' });
    await page.getByRole('navigation', { name: 'Sidebar' }).waitFor();
    assert.equal(await page.getByRole('alert', { name: 'Sonvel is not running' }).count(), 0);
  } finally {
    await context.close();
    stranger.closeAllConnections();
    stranger.close();
  }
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
