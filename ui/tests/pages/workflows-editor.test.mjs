// The meeting page's Workflows tab edits workflows in chromium over the mock
// host: its empty states lead into the editor, the editor's dialog saves into
// the same workflow table the Library edits, and the tab reads it again.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { calls, db, installBackend, meetingRecord, openHarness, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; });

const block = (id, name, prompt) => ({ id, name, type: 'prompt', prompt_text: prompt, prompt_ref: null, input: 'transcript', model: null });

async function open(seed) {
  ctx = await openHarness(h);
  await installBackend(ctx.page, { meeting: meetingRecord(), ...seed });
  // Saving and deleting as the backend does: new workflows get an id.
  await ctx.page.evaluate(() => {
    const { mock } = window.__meetings;
    const d = window.__db;
    mock.handle('save_workflow', ({ workflow }) => {
      const w = { ...workflow, id: workflow.id || `wf${d.nextId++}`, created_at: workflow.created_at || 1 };
      d.workflows = d.workflows.some((x) => x.id === w.id) ? d.workflows.map((x) => (x.id === w.id ? w : x)) : [...d.workflows, w];
      return structuredClone(w);
    });
    mock.handle('delete_workflow', ({ id }) => { d.workflows = d.workflows.filter((w) => w.id !== id); return null; });
  });
  await ctx.page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
  await ctx.page.getByRole('tab', { name: 'Workflows' }).click();
  return ctx.page;
}

const editorDialog = (page) => page.getByRole('dialog', { name: 'Workflows' });
const tabChoice = (page) => page.getByRole('combobox', { name: 'Workflow', exact: true }).first();

test('no workflows: the tab says so and "Create your first workflow" leads to a saved one the tab then runs', async () => {
  const page = await open({ workflows: [] });
  await page.getByText(/^Build a workflow: chained prompt blocks/).waitFor();
  assert.equal(await tabChoice(page).locator('option').innerText(), 'No workflows yet');
  assert.equal(await page.getByRole('button', { name: 'Run all' }).isDisabled(), true);

  await page.getByRole('button', { name: 'Create your first workflow' }).click();
  const dialog = editorDialog(page);
  await dialog.getByText('Reusable prompt pipelines — each block runs on the transcript or an earlier block\'s output.').waitFor();
  await dialog.getByRole('button', { name: 'New workflow' }).click();
  await dialog.getByRole('textbox', { name: 'Workflow name' }).fill('Follow-ups');
  await dialog.getByRole('textbox', { name: 'Prompt' }).fill('Write the follow-up email');
  await dialog.getByRole('button', { name: 'Save workflow' }).click();

  // Saving closes the dialog and the tab reads the list again.
  await dialog.waitFor({ state: 'detached' });
  await page.locator('[data-block]', { hasText: 'New block' }).waitFor();
  assert.equal(await tabChoice(page).locator('option:checked').innerText(), 'Follow-ups');
  assert.deepEqual((await db(page)).workflows.map((w) => [w.name, w.blocks.map((b) => b.prompt_text)]), [['Follow-ups', ['Write the follow-up email']]]);
  assert.equal(await page.getByText(/^Build a workflow/).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Run all' }).isDisabled(), false);
  assert.deepEqual(ctx.errors, []);
});

test('a workflow without blocks: "Add blocks" opens the editor on it; Cancel still shows what the editor stored', async () => {
  const page = await open({ workflows: [
    { id: 'w1', name: 'Stories', blocks: [block('b1', 'Features', 'List the features')], created_at: 1 },
    { id: 'w2', name: 'Empty one', blocks: [], created_at: 2 },
  ] });
  await page.locator('[data-block="b1"]').waitFor();
  await tabChoice(page).selectOption('w2');
  await page.getByText('This workflow has no blocks yet.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Run all' }).isDisabled(), true);

  await page.getByRole('button', { name: 'Add blocks' }).click();
  const dialog = editorDialog(page);
  assert.equal(await dialog.getByRole('textbox', { name: 'Workflow name' }).inputValue(), 'Empty one');
  await dialog.getByRole('button', { name: 'Add block' }).click();
  await dialog.getByRole('textbox', { name: 'Prompt' }).fill('Summarise the risks');
  await dialog.getByRole('button', { name: 'Save workflow' }).click();
  await dialog.waitFor({ state: 'detached' });
  // The chosen workflow stays chosen and shows its new block.
  await page.locator('[data-block]', { hasText: 'New block' }).waitFor();
  assert.equal(await tabChoice(page).inputValue(), 'w2');
  assert.equal(await page.getByText('This workflow has no blocks yet.').count(), 0);

  // "Edit workflows" starts on the chosen workflow; "New workflow" stores at once, so Cancel shows it too.
  await page.getByRole('button', { name: 'Edit workflows' }).click();
  assert.equal(await dialog.getByRole('textbox', { name: 'Workflow name' }).inputValue(), 'Empty one');
  await dialog.getByRole('button', { name: 'New workflow' }).click();
  await dialog.getByRole('combobox', { name: 'Workflow', exact: true }).locator('option', { hasText: 'Workflow 3' }).waitFor({ state: 'attached' });
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await tabChoice(page).locator('option', { hasText: 'Workflow 3' }).waitFor({ state: 'attached' });
  assert.deepEqual(await tabChoice(page).locator('option').allInnerTexts(), ['Stories', 'Empty one', 'Workflow 3']);
  assert.equal(await tabChoice(page).inputValue(), 'w2');
  assert.deepEqual(ctx.errors, []);
});

test('a failed read of the workflows is no empty tab: its text and Retry, which reads again', async () => {
  const page = await open({ workflows: [{ id: 'w1', name: 'Stories', blocks: [block('b1', 'Features', 'List')], created_at: 1 }], fail: { list_workflows: 'db poisoned' } });
  await page.getByRole('alert').getByText('db poisoned').waitFor();
  assert.equal(await page.getByText(/^Build a workflow/).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Create your first workflow' }).count(), 0);
  await page.evaluate(() => { delete window.__db.fail.list_workflows; });
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.locator('[data-block="b1"]').waitFor();
  assert.equal((await calls(page, 'list_workflows')).length, 2);
});
