// The pages speak Linux: the built scripts hold no macOS words, and texts
// about parts this build hides are hidden with them (the macOS on-device
// model, AI-content reports without a report address, the Microsoft
// connection without its addresses).
//
// The rule for the built scripts: none of WORDS may appear in them. Code that
// can only run on macOS is written behind `SYSTEM_MODEL` (src/bridge/platform.ts,
// false in this build), so the bundler leaves it and its texts out. The only
// exceptions are the user-agent and platform tokens below, which tell a Mac
// or an iPad browser apart (ours and a virtual list's) and are never shown.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { OUT } from './support.mjs';
import { openApp, startAppHarness } from './settings-support.mjs';

const WORDS = ['Mac', '⌘', 'Finder', 'System Settings', 'Apple Intelligence'];
const USER_AGENT_TOKENS = ['Macintosh', 'Mac OS X', 'MacIntel'];

function builtFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return builtFiles(path);
    return ['.js', '.html'].includes(extname(e.name)) ? [path] : [];
  });
}

test('the built pages hold no macOS words outside user-agent tokens', () => {
  const files = builtFiles(join(OUT, 'dist'));
  assert.ok(files.some((f) => f.endsWith('.js')), 'no built scripts found');
  const found = [];
  for (const file of files) {
    let text = readFileSync(file, 'utf8');
    for (const token of USER_AGENT_TOKENS) text = text.split(token).join('');
    for (const word of WORDS) {
      for (let at = text.indexOf(word); at !== -1; at = text.indexOf(word, at + 1)) {
        found.push(`${file.slice(OUT.length)}: …${text.slice(Math.max(0, at - 60), at + 60)}…`);
      }
    }
  }
  assert.deepEqual(found, []);
});

let h;
let context;
before(async () => { h = await startAppHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await context?.close(); context = null; });

async function open(opts) {
  const o = await openApp(h, opts);
  context = o.context;
  return o;
}

async function settingsTab(page, label) {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: label }).click();
}

test('the AI models tab has no card or picker entry for the macOS model, whatever its helper answers', async () => {
  for (const status of [{ available: false, reason: 'Needs macOS 26 on Apple silicon.' }, { available: true }]) {
    const { page, errors } = await open({ answers: { apple_llm_status: status } });
    await settingsTab(page, 'AI models');
    await page.getByText('AI speed test').waitFor();
    const text = await page.locator('body').innerText();
    for (const word of ['Apple', 'Mac']) assert.ok(!text.includes(word), `${word} in ${JSON.stringify(status)}`);
    const models = await page.getByRole('combobox', { name: 'Default model' }).locator('option').allInnerTexts();
    assert.ok(models.length > 0 && models.every((m) => !m.startsWith('Apple')), models.join(' | '));
    assert.deepEqual(errors.list, []);
    await context.close();
    context = null;
  }
});

test('AI-content reporting is spoken of only when the build has a report address', async () => {
  // [report address, whether the texts show]
  const cases = [['', false], ['reports@example.com', true]];
  for (const [reportContact, shown] of cases) {
    const { page, errors } = await open({ services: { reportContact } });
    await settingsTab(page, 'AI models');
    await page.getByText('Workspace context').first().waitFor();
    const want = shown ? 1 : 0;
    assert.equal(await page.getByText('every AI result in Sonvel also has its own Report button', { exact: false }).count(), want, reportContact);
    assert.equal(await page.getByRole('button', { name: 'Report a problem with AI content' }).count(), want, reportContact);

    await page.getByRole('button', { name: 'Help & guide' }).click();
    const help = page.getByRole('dialog', { name: 'Help & guides' });
    await help.getByText('Guided tours').waitFor();
    assert.equal(await help.getByText('Report a problem with AI content').count(), shown ? 2 : 0, reportContact);
    assert.equal(await help.getByText('AI content', { exact: true }).count(), want, reportContact);
    assert.deepEqual(errors.list, []);
    await context.close();
    context = null;
  }
});

test('"the Microsoft connection above" is said only under a Microsoft connection', async () => {
  const msServices = () => ({ msClientId: 'client-1', msAuthority: `${h.srv.base}/fake/login/organizations`, graphUrl: `${h.srv.base}/fake/ms/v1.0` });
  // [services, whether the card and the sentence show]
  const cases = [[{}, false], [msServices(), true]];
  for (const [services, shown] of cases) {
    const { page } = await open({ services });
    await settingsTab(page, 'Connections');
    await page.getByText('Other notetakers').waitFor();
    const want = shown ? 1 : 0;
    assert.equal(await page.getByText('Microsoft account', { exact: true }).count(), want, JSON.stringify(services));
    assert.equal(await page.getByText('the Microsoft connection above', { exact: false }).count(), want, JSON.stringify(services));
    await context.close();
    context = null;
  }
});
