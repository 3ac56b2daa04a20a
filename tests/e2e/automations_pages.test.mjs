// Whole-program test of tag automations: sonvel --browser on a temporary data
// folder, the real pages in headless chromium, the real commands. An
// automation made in the editor with a title keyword is run over past
// meetings: the matching meeting gets the tag in the database, a second run
// adds nothing. Folders approved in the settings' auto-sort card land in the
// database.
//   env: SONVEL, SONVEL_IPC, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keptItem, openMainWindow, saveMeeting, until, withSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

// The tag and automation commands come with the library commands; without them there is nothing to drive.
function missingCommand() {
  const probe = mkdtempSync(join(tmpdir(), 'sonvel-automations-probe-'));
  const env = { ...process.env, SONVEL_DATA_DIR: probe, HOME: probe };
  try {
    for (const cmd of ['list_automations', 'list_tags', 'list_meeting_tags', 'list_automation_runs']) {
      const r = spawnSync(process.env.SONVEL_IPC, [cmd, cmd === 'list_automation_runs' ? '{"meetingId":null}' : '{}'], { env });
      if (r.status !== 0) return `${cmd}: ${String(r.stderr).trim()}`;
    }
    return null;
  } finally {
    rmSync(probe, { recursive: true, force: true });
  }
}
const missing = missingCommand();
const skip = missing ? `the backend does not serve the tag automation commands yet (${missing})` : false;

const seeded = {};
const app = withSonvel('automations-e2e', {
  skip: Boolean(skip), chromium,
  seed: ({ env }) => {
    for (const title of ['Daily standup', 'Budget review']) {
      seeded[title] = saveMeeting(env, { title, segments: [{ t0_ms: 0, t1_ms: 2000, speaker: 'Ana', text: `Notes of ${title}.` }] }).id;
    }
  },
});

const ipc = (...args) => JSON.parse(execFileSync(process.env.SONVEL_IPC, args, { env: app.env }).toString() || 'null');

test('an automation with a title keyword, run on past meetings, tags the matching meeting once', { skip }, async () => {
  const { page, errors } = await openMainWindow(app);
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Automations' }).click();
  await page.getByRole('tab', { name: 'Rules' }).click();
  await page.getByRole('button', { name: 'New automation' }).click();
  const editor = page.getByRole('dialog', { name: 'New automation' });
  await editor.getByRole('combobox', { name: 'Tag' }).selectOption({ label: '+ Create a new tag…' });
  await editor.getByRole('textbox', { name: 'Tag name' }).fill('Standups');
  await editor.getByRole('textbox', { name: 'Title contains' }).fill('standup');
  await editor.getByRole('textbox', { name: 'Title contains' }).press('Enter');
  await editor.getByRole('button', { name: 'Create automation' }).click();
  await editor.waitFor({ state: 'detached' });
  await page.getByText('When title ~ standup → tag only').waitFor();

  const runOnPast = async () => {
    await page.getByRole('button', { name: 'Run this automation on past meetings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Run on past meetings' });
    await dialog.getByText('2 meetings match this scope.').waitFor();
    await dialog.getByRole('button', { name: 'Start' }).click();
    await dialog.getByText(/^Done\./).waitFor();
    const text = await dialog.innerText();
    await dialog.getByRole('button', { name: 'Close' }).click();
    return text;
  };
  assert.match(await runOnPast(), /2 \/ 2 evaluated · 1 matched/);
  const [tag] = ipc('list_tags', '{}');
  assert.equal(tag.name, 'Standups');
  assert.deepEqual(ipc('get_meeting_tags', JSON.stringify({ meetingId: seeded['Daily standup'] })), [tag.id]);
  assert.deepEqual(ipc('get_meeting_tags', JSON.stringify({ meetingId: seeded['Budget review'] })), []);
  const runs = ipc('list_automation_runs', '{"meetingId":null}');
  assert.deepEqual(runs.map((r) => [r.meeting_id, r.action, r.status]), [[seeded['Daily standup'], 'tag', 'done']]);

  // A second run finds the step recorded and adds nothing.
  assert.match(await runOnPast(), /2 \/ 2 evaluated · 1 matched · 0 executed now · 0 queued for approval/);
  assert.equal(ipc('list_meeting_tags', '{}').length, 1);
  assert.equal(ipc('list_automation_runs', '{"meetingId":null}').length, 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('folders approved in the settings\' auto-sort card are made in the database; "To sort" opens on them', { skip }, async () => {
  const { page, errors } = await openMainWindow(app);
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'AI models' }).click();
  const card = page.getByRole('region', { name: 'Auto-sort into folders' });
  await card.getByRole('button', { name: 'Propose folders' }).click();
  await card.getByText('No AI model is set up, so these come from your existing folders and frequent title words.').waitFor();
  const add = card.getByPlaceholder('Add a folder, e.g. "Quillon / Claims portal"');
  await add.fill('Clients / Acme');
  await add.press('Enter');
  await card.getByRole('button', { name: 'Approve 1 folders' }).click();
  await card.getByText('Sorting into 1 folder: Clients / Acme').waitFor();
  const folders = ipc('list_projects', '{}');
  const clients = folders.find((f) => f.name === 'Clients');
  const acme = folders.find((f) => f.name === 'Acme');
  assert.equal(acme.parent_id, clients.id);
  const cfg = JSON.parse(await until('the config kept', () => keptItem(app.dataDir, 'sonvel.autosort.config')));
  assert.deepEqual(cfg.folders, [{ id: acme.id, hint: '' }]);

  await card.getByRole('button', { name: /^Open To sort/ }).click();
  await page.getByRole('heading', { name: 'Sort my meetings' }).waitFor();
  await page.getByText(/^2 unsorted · 0 to review/).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});
