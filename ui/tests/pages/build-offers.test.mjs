// The main window over the mock host says only what its build can do: the
// guide sends the user to a local model only in a build with local-model
// downloads, and "About & updates" and the update banners check for updates
// only in a build with an update source (never "You're on the latest version"
// without a check).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUT } from './support.mjs';
import { callsOf, openApp, startAppHarness, until } from './settings-support.mjs';

const GEMMA = 'gemma-3-4b|https://models.example/gemma.gguf|ab12';
const NO_UPDATE_SOURCE = 'This build has no update source; update Sonvel where you installed it.';

let h;
let context;
before(async () => { h = await startAppHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await context?.close(); context = null; });

async function open(services) {
  const o = await openApp(h, { services });
  context = o.context;
  return o;
}

test('the guide\'s step on automatic notes names a local model only in a build that has one', async () => {
  const cases = [
    [{ localModels: GEMMA }, 'In Settings → New meetings, switch on auto-summaries and pick your AI — bring your own OpenRouter key, or download a local model and run everything offline. That\'s it: you\'re ready to record.'],
    [{ localModels: '' }, 'In Settings → New meetings, switch on auto-summaries and pick your AI — bring your own OpenRouter key. That\'s it: you\'re ready to record.'],
  ];
  for (const [services, body] of cases) {
    const { page, errors } = await open(services);
    await page.getByRole('button', { name: 'Help & guide' }).click();
    await page.getByRole('button', { name: /Record your first meeting/ }).click();
    const card = page.getByRole('dialog', { name: /Record your first meeting · / });
    await card.getByRole('heading', { name: 'Start a recording' }).waitFor();
    await page.keyboard.press('ArrowRight');
    await card.getByRole('heading', { name: 'Where recordings live' }).waitFor();
    await page.locator('[data-tour-id="nav-meetings"]').click();
    await card.getByRole('heading', { name: 'Already have audio?' }).waitFor();
    await page.keyboard.press('ArrowRight');
    await card.getByRole('heading', { name: 'Make the notes automatic' }).waitFor();
    await card.getByText(body, { exact: true }).waitFor();
    assert.deepEqual(errors.list, []);
    await context.close();
    context = null;
  }
});

async function aboutTab(page) {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'About & updates' }).click();
  return page.getByRole('region', { name: 'Software update' });
}

test('without an update source nothing is checked and the page says where to update', async () => {
  const { page, errors } = await open({ updatePubkey: '' });
  const card = await aboutTab(page);
  await card.getByText(NO_UPDATE_SOURCE, { exact: true }).waitFor();
  assert.equal(await card.getByRole('button', { name: 'Check for updates' }).count(), 0);
  // The background check would have run 3 s after start.
  await page.waitForTimeout(3500);
  assert.deepEqual(await callsOf(page, 'host:update_check'), []);
  assert.equal(await page.getByText(/latest version/).count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('sonvel.update.lastCheck')), null);
  assert.deepEqual(errors.list, []);
});

test('with an update source "Check for updates" asks and reports the answer', async () => {
  const { page, errors } = await open({ updatePubkey: 'test-update-key', updateStorageUrl: 'https://storage.example' });
  const card = await aboutTab(page);
  await card.getByText('Sonvel checks for updates on its own', { exact: false }).waitFor();
  const before = (await callsOf(page, 'host:update_check')).length;
  await card.getByRole('button', { name: 'Check for updates' }).click();
  await card.getByText(/^You're on the latest version \(v.+\)\.$/).waitFor();
  assert.equal((await callsOf(page, 'host:update_check')).length, before + 1);
  assert.deepEqual(errors.list, []);
});

test('update banners, in a build with an update source', async () => {
  const H4 = 4 * 3600_000;
  const cases = [
    { name: 'one failure shows nothing, two show the error once', answers: [{ error: 'signature invalid' }, { error: 'signature invalid' }],
      steps: [3000, H4], want: "Couldn't check for updates" },
    { name: 'network failures get the connection hint', answers: [{ error: 'dns lookup failed' }, { error: 'dns lookup failed' }],
      steps: [3000, H4], want: "Couldn't reach the update server" },
    { name: 'a new version', answers: [{ version: '1.4.0', date: null, body: 'Faster search.' }], steps: [3000],
      want: 'Sonvel 1.4.0 is ready to install. Faster search.' },
    { name: 'no update, no banner', answers: [null], steps: [3000], want: null },
  ];
  const checks = (page) => page.evaluate(() => window.__app.mock.callsOf('host:update_check').length);
  for (const c of cases) {
    const { page } = await openApp(h, { clock: Date.now(), services: { updatePubkey: 'test-update-key' } });
    context = page.context();
    await page.evaluate((answers) => {
      let n = 0;
      window.__app.mock.handle('host:update_check', () => {
        const a = answers[Math.min(n++, answers.length - 1)];
        if (a && 'error' in a) throw a.error;
        return a;
      });
    }, c.answers);
    for (const ms of c.steps) await page.clock.runFor(ms);
    await until(async () => (await checks(page)) >= c.steps.length, c.name);
    if (c.want) await page.getByText(c.want, { exact: false }).waitFor();
    await page.waitForTimeout(50);
    assert.equal(await page.locator('section[aria-label*="update" i], section[aria-label="Update available"]').count(), c.want ? 1 : 0, c.name);
    if (c.answers[0]?.version) {
      mkdirSync(join(OUT, 'screenshots'), { recursive: true });
      await page.screenshot({ path: join(OUT, 'screenshots', 'update-banner.png') });
      await page.getByRole('button', { name: 'Later' }).click();
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('sonvel.update.dismissed')));
      assert.equal(stored.version, '1.4.0');
    } else if (c.want) {
      await page.locator('section[aria-label="Couldn\'t check for updates"]').getByRole('button', { name: 'Dismiss' }).last().click();
      await page.clock.runFor(H4);
      await until(async () => (await checks(page)) >= c.steps.length + 1, 'third check');
      await page.waitForTimeout(50);
      assert.equal(await page.getByText("Couldn't check for updates").count(), 0, c.name);
    }
    await context.close();
    context = null;
  }
});
