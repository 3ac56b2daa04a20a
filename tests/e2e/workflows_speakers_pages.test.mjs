// Whole-program test of the meeting page's Workflows tab and speaker renaming:
// sonvel --browser on a temporary data folder, the real pages in headless
// chromium, the real commands. A workflow made in the meeting's tab shows in
// Automations → Library and one made there shows in the tab; a speaker
// renamed with Enter is renamed once and the dialog stays shut.
//   env: SONVEL, SONVEL_IPC, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { openMainWindow, pageIpc as ipc, saveMeeting, until, withSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

let seeded;

const app = withSonvel('wf-e2e', {
  saveFolder: true, chromium,
  seed: ({ env }) => {
    seeded = saveMeeting(env, { title: 'Weekly sync', segments: [
      { t0_ms: 0, t1_ms: 2000, speaker: 'Speaker 1', text: 'Morning, let us look at the budget.' },
      { t0_ms: 3000, t1_ms: 5000, speaker: 'Speaker 2', text: 'The numbers came in yesterday.' },
      { t0_ms: 6000, t1_ms: 8000, speaker: 'Speaker 2', text: 'They look fine.' },
    ] });
  },
});

const sidebar = (page) => page.getByRole('navigation', { name: 'Sidebar' });

async function openMeetingTab(page, tab) {
  await sidebar(page).getByRole('button', { name: 'Meetings', exact: true }).click();
  await page.getByRole('button', { name: /Weekly sync/ }).first().click();
  await page.getByText('They look fine.').waitFor();
  if (tab) await page.getByRole('tab', { name: tab }).click();
}

const stored = async (page) => (await ipc(page, 'list_workflows')).map((w) => [w.name, w.blocks.map((b) => b.prompt_text)]);

test('workflows made in the meeting tab show in the Library and back', async () => {
  const { page, errors } = await openMainWindow(app);
  await openMeetingTab(page, 'Workflows');
  await page.getByRole('button', { name: 'Create your first workflow' }).click();
  const dialog = page.getByRole('dialog', { name: 'Workflows' });
  await dialog.getByRole('button', { name: 'New workflow' }).click();
  await dialog.getByRole('textbox', { name: 'Workflow name' }).fill('Follow-ups');
  await dialog.getByRole('textbox', { name: 'Prompt' }).fill('Write the follow-up email');
  await dialog.getByRole('button', { name: 'Save workflow' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('[data-block]', { hasText: 'New block' }).waitFor();
  assert.deepEqual(await stored(page), [['Follow-ups', ['Write the follow-up email']]]);

  // In the Library the same workflow is there; one made there comes back to the tab.
  await page.getByRole('button', { name: 'Back' }).click();
  await sidebar(page).getByRole('button', { name: 'Automations' }).click();
  await page.getByRole('tablist', { name: 'Library' }).getByRole('tab', { name: 'Workflows' }).click();
  const choice = page.getByRole('combobox', { name: 'Workflow', exact: true });
  await choice.locator('option', { hasText: 'Follow-ups' }).waitFor({ state: 'attached' });
  assert.equal(await page.getByRole('textbox', { name: 'Prompt' }).inputValue(), 'Write the follow-up email');
  await page.getByRole('button', { name: 'New workflow' }).click();
  await choice.locator('option', { hasText: 'Workflow 2' }).waitFor({ state: 'attached' });
  await page.getByRole('textbox', { name: 'Workflow name' }).fill('Digest');
  await page.getByRole('textbox', { name: 'Prompt' }).fill('Write a digest');
  await page.getByRole('button', { name: 'Save workflow' }).click();
  await page.getByRole('status').getByText('Saved').waitFor();

  await openMeetingTab(page, 'Workflows');
  const tabChoice = page.getByRole('combobox', { name: 'Workflow', exact: true });
  await tabChoice.locator('option', { hasText: 'Digest' }).waitFor({ state: 'attached' });
  assert.deepEqual(await tabChoice.locator('option').allInnerTexts(), ['Follow-ups', 'Digest']);

  // A workflow without blocks: "Add blocks" opens the editor on it.
  await ipc(page, 'save_workflow', { workflow: { id: '', name: 'Empty', blocks: [], created_at: 0 } });
  await page.getByRole('button', { name: 'Back' }).click();
  await openMeetingTab(page, 'Workflows');
  const empty = (await ipc(page, 'list_workflows')).find((w) => w.name === 'Empty');
  await tabChoice.locator('option', { hasText: 'Empty' }).waitFor({ state: 'attached' });
  await tabChoice.selectOption(empty.id);
  await page.getByRole('button', { name: 'Add blocks' }).click();
  assert.equal(await dialog.getByRole('textbox', { name: 'Workflow name' }).inputValue(), 'Empty');
  await dialog.getByRole('button', { name: 'Add block' }).click();
  await dialog.getByRole('textbox', { name: 'Prompt' }).fill('List the risks');
  await dialog.getByRole('button', { name: 'Save workflow' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('[data-block]', { hasText: 'New block' }).waitFor();
  assert.equal(await tabChoice.inputValue(), empty.id);
  assert.deepEqual(await stored(page), [['Follow-ups', ['Write the follow-up email']], ['Digest', ['Write a digest']], ['Empty', ['List the risks']]]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a speaker renamed with Enter is renamed once and the dialog stays shut', async () => {
  const { page, errors } = await openMainWindow(app);
  await openMeetingTab(page, null);
  await page.getByRole('button', { name: 'Speaker 2' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Who is “Speaker 2”?' });
  await dialog.getByRole('combobox', { name: 'Speaker name' }).fill('Ana Lopez');
  await dialog.getByRole('combobox', { name: 'Speaker name' }).press('Enter');
  await page.getByRole('button', { name: 'Ana Lopez' }).first().waitFor();
  // Long enough for a reopened dialog to have been drawn.
  await page.waitForTimeout(300);
  assert.equal(await page.getByRole('dialog').count(), 0);
  await until('the renamed lines', async () => {
    const m = await ipc(page, 'get_meeting', { id: seeded.id });
    return JSON.stringify(m.segments.map((s) => s.speaker)) === JSON.stringify(['Speaker 1', 'Ana Lopez', 'Ana Lopez']);
  });
  assert.equal(await page.getByRole('button', { name: 'Speaker 2' }).count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});
