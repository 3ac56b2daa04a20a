// The Library (prompt cards, workflow editor) and the pre-meeting briefings
// in chromium over the mock host; the briefing scheduler on the page's clock.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, launch, startServer, watchErrors } from './support.mjs';

let srv;
let browser;
let context;
before(async () => { srv = await startServer(join(OUT, 'test-dist')); browser = await launch(); });
after(async () => { await browser?.close(); await srv?.close(); });
afterEach(async () => { await context?.close(); context = null; });

async function open({ clock, setup } = {}) {
  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, timezoneId: 'UTC' });
  const page = await context.newPage();
  if (clock) await page.clock.install({ time: clock });
  const errors = watchErrors(page);
  await page.goto(`${srv.base}/tests/harness/workflows.html`);
  await page.waitForFunction(() => window.__workflows !== undefined);
  await page.evaluate((setup) => {
    const { mock } = window.__workflows;
    mock.answer('local_llm_status', []);
    mock.answer('apple_llm_status', { available: false });
    mock.answer('secret_get', 'sk-test');
    mock.fail('get_workspace_card', 'none');
    localStorage.setItem('sonvel.ai.cloudConsent', 'granted');
    // eslint-disable-next-line no-new-func
    if (setup) new Function('mock', `return (${setup})(mock);`)(mock);
  }, setup && String(setup));
  return { page, errors };
}

const calls = (page, cmd) => page.evaluate((cmd) => window.__workflows.mock.callsOf(cmd), cmd);

// A workflows table in the page: list, save (with an id for new ones), delete.
function workflowBackend(mock) {
  const db = window.__db = { list: [], failNext: null, n: 0 };
  mock.handle('list_workflows', () => structuredClone(db.list));
  mock.handle('save_workflow', ({ workflow }) => {
    if (db.failNext) { const e = db.failNext; db.failNext = null; throw e; }
    const w = { ...workflow, id: workflow.id || `wf${++db.n}`, created_at: workflow.created_at || 100 + db.n };
    db.list = db.list.some((x) => x.id === w.id) ? db.list.map((x) => (x.id === w.id ? w : x)) : [...db.list, w];
    return structuredClone(w);
  });
  mock.handle('delete_workflow', ({ id }) => { db.list = db.list.filter((w) => w.id !== id); return null; });
}

test('the workflow editor: a new workflow, a blank name refused, a failed save kept, a save stored', async () => {
  const { page, errors } = await open({ setup: workflowBackend });
  await page.evaluate(() => window.__workflows.mountLibrary());
  await page.getByRole('tab', { name: 'Workflows' }).click();
  const choice = page.getByRole('combobox', { name: 'Workflow', exact: true });
  assert.equal(await choice.inputValue(), '');
  assert.equal(await choice.locator('option').innerText(), 'No workflows');

  await page.getByRole('button', { name: 'New workflow' }).click();
  await page.locator('option', { hasText: 'Workflow 1' }).waitFor({ state: 'attached' });
  const [created] = await calls(page, 'save_workflow');
  assert.equal(created.workflow.name, 'Workflow 1');
  assert.equal(created.workflow.id, '');
  assert.deepEqual(created.workflow.blocks.map((b) => [b.name, b.type, b.input, b.model]), [['New block', 'prompt', 'transcript', null]]);
  assert.match(created.workflow.blocks[0].id, /^blk-\d+-\d+$/);

  const name = page.getByRole('textbox', { name: 'Workflow name' });
  const save = page.getByRole('button', { name: 'Save workflow' });
  await name.fill('   ');
  assert.equal(await save.isDisabled(), true);
  await name.fill('Stories');

  // A second block reading the first; moving it up sends its input back to the transcript.
  await page.getByRole('button', { name: 'Add block' }).click();
  const second = page.locator('li[data-block]').nth(1);
  await second.getByRole('textbox', { name: 'Block name' }).fill('Email');
  await second.getByRole('combobox', { name: 'Input' }).selectOption({ label: 'Output of “New block”' });
  await second.getByRole('button', { name: 'Move up' }).click();
  const first = page.locator('li[data-block]').first();
  assert.equal(await first.getByRole('textbox', { name: 'Block name' }).inputValue(), 'Email');
  assert.equal(await first.getByRole('combobox', { name: 'Input' }).inputValue(), 'transcript');
  await first.getByRole('combobox', { name: 'Insert from prompt library…' }).selectOption({ label: 'Action items only' });
  assert.match(await first.getByRole('textbox', { name: 'Prompt' }).inputValue(), /^From the transcript, extract ONLY action items/);
  await first.getByRole('combobox', { name: 'Model' }).selectOption({ label: 'GPT-4o mini' });
  await page.getByRole('button', { name: 'Add send block' }).click();
  const send = page.locator('li[data-block]').nth(2);
  await send.getByText('Send', { exact: true }).waitFor();
  await send.getByRole('combobox', { name: 'Destination' }).selectOption({ label: 'Tarvish Product HQ' });
  await send.getByRole('textbox', { name: 'product name' }).fill('Atlas');

  await page.evaluate(() => { window.__db.failNext = 'database is locked'; });
  await save.click();
  await page.getByRole('alert').filter({ hasText: 'database is locked' }).waitFor();
  assert.equal(await name.inputValue(), 'Stories');
  assert.equal(await page.locator('li[data-block]').count(), 3);

  await save.click();
  await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
  assert.equal(await page.getByRole('alert').count(), 0);
  const stored = (await calls(page, 'save_workflow')).at(-1).workflow;
  assert.equal(stored.id, 'wf1');
  assert.equal(stored.name, 'Stories');
  assert.deepEqual(stored.blocks.map((b) => [b.name, b.input, b.model ?? null, b.prompt_ref ?? null]), [
    ['Email', 'transcript', 'openai/gpt-4o-mini', 'actions'], ['New block', 'transcript', null, null], ['Send to CRM', 'transcript', null, null],
  ]);
  assert.deepEqual(stored.blocks[2].send, { destination: 'tarvish', mode: 'ask', target: { type: 'product', name: 'Atlas' } });
  assert.equal(await page.locator('option', { hasText: 'Stories' }).count(), 1);

  await page.getByRole('button', { name: 'Delete workflow' }).click();
  await page.locator('option', { hasText: 'No workflows' }).waitFor({ state: 'attached' });
  assert.deepEqual(await calls(page, 'delete_workflow'), [{ id: 'wf1' }]);
  assert.deepEqual(errors, []);
});

test('a failed list read shows the error with Retry, never an empty library', async () => {
  const { page, errors } = await open({ setup: (mock) => { mock.fail('list_workflows', 'database is locked'); } });
  await page.evaluate(() => window.__workflows.mountLibrary(true));
  await page.getByRole('heading', { name: 'Library' }).waitFor();
  await page.getByText('Reusable prompts and workflow templates, available across all meetings.').waitFor();
  await page.getByRole('tab', { name: 'Workflows' }).click();
  await page.getByRole('alert').filter({ hasText: 'database is locked' }).waitFor();
  assert.equal(await page.getByText('No workflows').count(), 0);
  await page.evaluate(() => window.__workflows.mock.answer('list_workflows', []));
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.locator('option', { hasText: 'No workflows' }).waitFor({ state: 'attached' });
  assert.deepEqual(errors.filter((e) => !e.includes('database is locked')), []);
});

test('prompt cards: every edit is stored at once; reset brings the built-in three back', async () => {
  const { page, errors } = await open();
  await page.evaluate(() => window.__workflows.mountLibrary());
  assert.equal(await page.getByRole('textbox', { name: 'Prompt name' }).count(), 3);
  await page.getByRole('button', { name: 'Add prompt' }).click();
  const card = page.locator('[data-prompt^="custom-"]');
  assert.equal(await card.getByRole('textbox', { name: 'Prompt name' }).inputValue(), 'New prompt');
  await card.getByRole('textbox', { name: 'Prompt name' }).fill('Dossier: board');
  await card.getByRole('textbox', { name: 'Prompt text' }).fill('Board prep.');
  const stored = async () => JSON.parse(await page.evaluate(() => localStorage.getItem('sonvel.prompts')));
  assert.deepEqual((await stored()).at(-1).name, 'Dossier: board');
  assert.deepEqual((await stored()).at(-1).text, 'Board prep.');
  await page.locator('[data-prompt="general"]').getByRole('button', { name: 'Delete prompt' }).click();
  assert.deepEqual((await stored()).map((p) => p.id).slice(0, 2), ['actions', 'minutes']);
  await page.getByRole('button', { name: 'Reset to defaults' }).click();
  assert.deepEqual((await stored()).map((p) => p.id), ['general', 'actions', 'minutes']);
  assert.deepEqual(errors, []);
});

// --- briefings on the clock -------------------------------------------------------------

const START = Date.UTC(2026, 2, 9, 8);

function briefingBackend(mock) {
  localStorage.setItem('sonvel.dossiers.enabled', 'true');
  mock.answer('search_transcripts', []);
  mock.answer('list_action_items', []);
  mock.answer('summarize', { content: '## People\n- Ana', tokens: null });
  let n = 0;
  mock.handle('save_meeting', () => ({ id: `prep${++n}` }));
}

test('an event 13 h ahead is briefed only after switching to 24 h, and never twice', async () => {
  const { page, errors } = await open({ clock: new Date(START), setup: briefingBackend });
  await page.evaluate((start) => {
    const w = window.__workflows;
    w.calendar([{ id: 'ev-13', subject: 'Quarterly Board Review', start: start + 13 * 3_600_000,
      attendees: [{ emailAddress: { name: 'Ana Lopez', address: 'ana@acme.com' } }] }]);
    w.mountPrepReady('ev-13');
    window.__stop = w.startBriefings();
  }, START);
  await page.waitForFunction(() => window.__workflows.log.some((l) => l.upcoming));
  await page.waitForTimeout(50);
  assert.deepEqual(await calls(page, 'save_meeting'), []);
  assert.equal(await page.getByRole('button', { name: 'Prep ready' }).count(), 0);

  await page.evaluate(() => window.__workflows.setLeadHours(24));
  await page.getByRole('button', { name: 'Prep ready' }).waitFor();
  const saves = await calls(page, 'save_meeting');
  assert.equal(saves.length, 1);
  assert.equal(saves[0].input.title, 'Prep: Quarterly Board Review');
  assert.match(saves[0].input.notes, /^## People\n- Ana\n\n---\n_Auto-prepared by Sonvel Meeting Copilot before your meeting\._$/);
  const map = JSON.parse(await page.evaluate(() => localStorage.getItem('sonvel.dossiers.map')));
  assert.deepEqual(Object.keys(map), ['ev-13']);
  assert.equal(map['ev-13'].meetingId, 'prep1');
  assert.ok(map['ev-13'].generatedAt >= START && map['ev-13'].generatedAt < START + 60_000, String(map['ev-13'].generatedAt));

  // Two more 15-minute passes find the briefing and make none.
  await page.clock.runFor(900_000);
  await page.clock.runFor(900_000);
  await page.waitForFunction(() => window.__workflows.log.filter((l) => l.upcoming).length === 4);
  await page.waitForTimeout(50);
  assert.equal((await calls(page, 'save_meeting')).length, 1);
  assert.equal((await calls(page, 'summarize')).length, 1);

  await page.getByRole('button', { name: 'Prep ready' }).click();
  assert.deepEqual(await page.evaluate(() => window.__workflows.log.filter((l) => l.open)), [{ open: 'prep1' }]);
  await page.evaluate(() => window.__stop());
  assert.deepEqual(errors, []);
});

test('without cloud consent a briefing ends quietly: no question, no note, tried again later', async () => {
  const { page, errors } = await open({ clock: new Date(START), setup: briefingBackend });
  await page.evaluate((start) => {
    localStorage.removeItem('sonvel.ai.cloudConsent');
    const w = window.__workflows;
    w.calendar([{ id: 'ev-1', subject: 'Budget', start: start + 3_600_000, attendees: [] }]);
    window.__stop = w.startBriefings();
  }, START);
  await page.waitForFunction(() => window.__workflows.log.some((l) => l.upcoming));
  await page.waitForTimeout(50);
  assert.deepEqual([(await calls(page, 'summarize')).length, (await calls(page, 'save_meeting')).length], [0, 0]);
  assert.equal(await page.getByRole('dialog').count(), 0);
  await page.evaluate(() => localStorage.setItem('sonvel.ai.cloudConsent', 'granted'));
  await page.clock.runFor(900_000);
  await page.waitForFunction(() => localStorage.getItem('sonvel.dossiers.map') !== null);
  assert.equal((await calls(page, 'save_meeting')).length, 1);
  await page.evaluate(() => window.__stop());
  assert.deepEqual(errors, []);
});
