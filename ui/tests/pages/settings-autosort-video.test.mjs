// The auto-sort setup in the settings' AI tab, shared with the "To sort" page,
// and the automations intro video played in the help video player.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, openApp, startAppHarness } from './settings-support.mjs';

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

const FOLDERS = [{ id: 'f1', name: 'Acme', created_at: 0, parent_id: null }, { id: 'f2', name: 'Globex', created_at: 0, parent_id: null }];
const SORT_ANSWERS = {
  list_projects: FOLDERS,
  autosort_stats: { unsorted: 5, review: 3, auto: 0, manual: 0, last_run_id: null, last_run_count: 0 },
  autosort_review_queue: [],
};

async function autoSortCard(page) {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'AI models' }).click();
  return page.getByRole('region', { name: 'Auto-sort into folders' });
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

test('auto-sort card: folders approved here, settings stored, and the "To sort" page follows', async () => {
  const { page, errors } = await open({ answers: SORT_ANSWERS });
  const card = await autoSortCard(page);
  await card.getByRole('heading', { name: 'Set up your folders' }).waitFor();
  // Nothing set up: no way back from the setup.
  assert.equal(await card.getByRole('button', { name: 'Cancel' }).count(), 0);
  await card.getByRole('button', { name: 'Propose folders' }).click();
  await card.getByText('No AI model is set up, so these come from your existing folders and frequent title words.').waitFor();
  await card.getByRole('checkbox', { name: 'Include Acme' }).check();
  await card.getByRole('checkbox', { name: 'Include Globex' }).check();
  await card.getByPlaceholder('What goes here (optional)').first().fill('pricing and renewals');
  await card.getByRole('button', { name: 'Approve 2 folders' }).click();
  await card.getByText('Sorting into 2 folders: Acme, Globex').waitFor();
  await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
  const cfg = JSON.parse(await stored(page, 'sonvel.autosort.config'));
  assert.deepEqual(cfg.folders, [{ id: 'f1', hint: 'pricing and renewals' }, { id: 'f2', hint: '' }]);
  assert.deepEqual(await callsOf(page, 'create_project'), []);

  // Editing starts from the approved list and can be left unchanged.
  await card.getByRole('button', { name: 'Edit folders' }).click();
  assert.equal(await card.getByRole('checkbox', { name: 'Include Acme' }).isChecked(), true);
  assert.equal(await card.getByPlaceholder('What goes here (optional)').first().inputValue(), 'pricing and renewals');
  await card.getByRole('button', { name: 'Cancel' }).click();
  await card.getByText('Sorting into 2 folders: Acme, Globex').waitFor();

  await card.getByRole('slider').focus();
  await page.keyboard.press('ArrowLeft');
  await card.getByText('File automatically when the classifier is at least 75% sure').waitFor();
  assert.equal(await stored(page, 'sonvel.autosort.threshold'), '0.75');
  await card.getByRole('checkbox', { name: 'Sort new meetings into folders once their summary is ready' }).uncheck();
  assert.equal(await stored(page, 'sonvel.autosort.autoNew'), 'false');

  await card.getByRole('button', { name: 'Open To sort (3 waiting)' }).click();
  await page.getByRole('heading', { name: 'Sort my meetings' }).waitFor();
  await page.locator('summary', { hasText: 'Settings' }).click();
  await page.getByText('File automatically when the classifier is at least 75% sure').waitFor();
  assert.equal(await page.getByRole('checkbox', { name: 'Sort new meetings into folders once their summary is ready' }).isChecked(), false);
  assert.deepEqual(errors.list, []);
});

test('auto-sort card: approved folders that no longer exist leave it to set up again', async () => {
  const { page, errors } = await open({
    answers: SORT_ANSWERS,
    storage: {
      'sonvel.onboarded': 'true',
      'sonvel.autosort.config': JSON.stringify({ folders: [{ id: 'gone', hint: '' }], approvedAt: 1 }),
      'sonvel.autosort.threshold': '7',
    },
  });
  const card = await autoSortCard(page);
  await card.getByRole('heading', { name: 'Set up your folders' }).waitFor();
  // A stored threshold out of range reads as the default.
  await card.getByText('File automatically when the classifier is at least 80% sure').waitFor();
  assert.equal(await card.getByText(/^Sorting into/).count(), 0);
  assert.deepEqual(errors.list, []);
});

async function automations(page) {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Automations' }).click();
  await page.getByRole('heading', { name: 'Automations', exact: true }).waitFor();
}

test('automations intro: "Watch intro" plays the automations explainer in the video player', async () => {
  const { page, errors } = await open({ answers: { list_automations: [], list_workflows: [], list_automation_runs: [] } });
  await automations(page);
  const watch = page.getByRole('button', { name: /Watch intro/ });
  assert.equal(await watch.getAttribute('title'), 'A 90-second video of what Automations can do');
  await watch.click();
  const player = page.getByRole('dialog', { name: 'Automations in 90 seconds' });
  await player.getByText('1:31').waitFor();
  assert.equal(await player.locator('video').getAttribute('src'), `${h.srv.base}/fake/videos/automations-explainer.mp4`);
  await player.getByRole('button', { name: 'Close' }).click();
  await player.waitFor({ state: 'detached' });
  assert.deepEqual(errors.list, []);
});

test('automations intro: no "Watch intro" when the build serves no videos', async () => {
  const { page, errors } = await open({ answers: { list_automations: [], list_workflows: [], list_automation_runs: [] }, services: { videoUrl: '' } });
  await automations(page);
  await page.getByRole('tab', { name: 'Rules' }).waitFor();
  assert.equal(await page.getByRole('button', { name: /Watch intro/ }).count(), 0);
  assert.deepEqual(errors.list, []);
});
