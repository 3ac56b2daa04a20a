// Whole-program test of a first start as a new user would see it: sonvel
// --browser on an empty data folder, the real pages in headless chromium.
// The welcome page shows, "Get started" opens the guide, settings open with
// the real commands, and no request leaves this computer.
//   env: SONVEL, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { withSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const app = withSonvel('first-start', { chromium });

test('a new user: welcome, the guide, a tour and settings; nothing leaves 127.0.0.1', async () => {
  const page = await app.browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  const outside = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.protocol !== 'data:' && u.protocol !== 'blob:' && u.hostname !== '127.0.0.1') outside.push(r.url());
  });
  await page.goto(app.address, { waitUntil: 'load' });
  await page.getByRole('heading', { name: 'Welcome to Sonvel' }).waitFor();
  await page.getByRole('button', { name: 'Get started' }).click();
  const guide = page.getByRole('dialog', { name: 'How Sonvel works' });
  await guide.getByRole('heading', { name: 'How Sonvel works' }).waitFor();
  await guide.getByRole('button', { name: 'Record your first meeting' }).click();
  const tour = page.getByRole('dialog', { name: /Record your first meeting · 1\/4/ });
  await tour.getByRole('heading', { name: 'Start a recording' }).waitFor();
  await tour.getByRole('button', { name: 'Skip tour' }).click();
  // Opening the printed address again stays past the welcome page (a reload
  // has no key: the page keeps the token in memory only).
  await page.goto(app.address, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'You\'re not signed in' }).waitFor();
  for (const tab of ['AI models', 'Recording', 'Notifications', 'Storage', 'About & updates', 'Account']) {
    await page.getByRole('tab', { name: tab }).click();
  }
  await page.getByRole('tab', { name: 'Storage' }).click();
  await page.getByRole('textbox', { name: 'Save folder' }).waitFor();
  assert.notEqual(await page.getByRole('textbox', { name: 'Save folder' }).inputValue(), '');
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
});
