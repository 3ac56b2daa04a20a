// The Action items and Workflows tabs in chromium over the mock host, with
// replies of the fake model router.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { calls, db, installBackend, meetingRecord, openHarness, shot, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; });

const GEMMA = 'gemma-3-4b|https://models.example/gemma.gguf|ab12';

async function open(seed, tab, router) {
  ctx = await openHarness(h, { router });
  await installBackend(ctx.page, { meeting: meetingRecord(), ...seed });
  await ctx.page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
  await ctx.page.getByRole('tab', { name: tab }).click();
  return ctx.page;
}

const item = (id, title, status, extra = {}) => ({
  id, meeting_id: 'm1', title, assignee_name: null, assignee_uid: null, due: null, status, created_at: 0, updated_at: 0,
  meeting_title: 'Launch planning', project_id: null, ...extra,
});

test('extraction: a reply without an array shows the message; regenerating replaces only the suggestions', async () => {
  const replies = ['Sorry, nothing here.', '```json\n[{"title":"Send the copy","assignee":"Ana","due":"Friday"}]\n```'];
  const page = await open({ items: [item('a0', 'Old suggestion', 'suggested'), item('a1', 'Book venue', 'approved')] }, 'Action items',
    async (_args, n) => replies[n - 1]);
  await page.getByRole('button', { name: 'Regenerate action items' }).click();
  await page.getByRole('alert').getByText('The model returned no JSON array.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Regenerate action items' }).isDisabled(), false);
  await page.getByRole('button', { name: 'Regenerate action items' }).click();
  await page.getByRole('button', { name: 'Send the copy' }).waitFor();
  assert.equal(await page.getByText('Old suggestion').count(), 0);
  assert.equal(await page.getByText('Suggested (1)').count(), 1);
  assert.deepEqual((await db(page)).items.map((i) => [i.title, i.status, i.due]), [['Book venue', 'approved', null], ['Send the copy', 'suggested', 'Friday']]);
  // A spoken due keeps the date field empty and shows the chip; picking a date replaces it.
  const row = page.locator('[data-item]', { hasText: 'Send the copy' });
  assert.equal(await row.getByRole('textbox', { name: 'Due date' }).inputValue(), '');
  await row.getByTitle('From the transcript — pick a date to pin it').waitFor();
  await row.getByLabel('Due date').fill('2026-12-18');
  await page.waitForFunction(() => window.__db.items.some((i) => i.due === '2026-12-18'));
  assert.equal(await row.getByTitle('From the transcript — pick a date to pin it').count(), 0);
  await shot(page, 'action-items.png');
  await row.getByRole('button', { name: 'Approve', exact: true }).click();
  await page.getByText('On the board').waitFor();
  assert.equal(await page.getByText(/^Suggested/).count(), 0);
});

test('titles edit inline: Enter saves, Escape restores, blank is not saved; tasks are added with Enter', async () => {
  const page = await open({ items: [item('a1', 'Book venue', 'approved')] }, 'Action items');
  await page.getByRole('button', { name: 'Book venue' }).click();
  const edit = page.getByRole('textbox', { name: 'Edit text' });
  await edit.fill('   ');
  await edit.press('Enter');
  await page.getByRole('button', { name: 'Book venue' }).click();
  await page.getByRole('textbox', { name: 'Edit text' }).fill('Something else');
  await page.getByRole('textbox', { name: 'Edit text' }).press('Escape');
  assert.deepEqual(await calls(page, 'update_action_item'), []);
  await page.getByRole('button', { name: 'Book venue' }).click();
  await page.getByRole('textbox', { name: 'Edit text' }).fill('Book the big venue');
  await page.getByRole('textbox', { name: 'Edit text' }).press('Enter');
  await page.getByRole('button', { name: 'Book the big venue' }).waitFor();
  assert.deepEqual(await calls(page, 'update_action_item'), [{ id: 'a1', title: 'Book the big venue', assigneeName: null, assigneeUid: null, due: null, status: 'approved' }]);
  const add = page.getByRole('textbox', { name: 'Add a task to this meeting' });
  await add.fill('  ');
  assert.equal(await page.getByRole('button', { name: 'Add task' }).isDisabled(), true);
  await add.fill('Call the caterer');
  await add.press('Enter');
  await page.getByRole('button', { name: 'Call the caterer' }).waitFor();
  assert.deepEqual(await calls(page, 'add_action_item'), [{ meetingId: 'm1', title: 'Call the caterer', assigneeName: null, assigneeUid: null, due: null, status: 'approved' }]);
  assert.equal(await add.inputValue(), '');
});

test('the assignee picker by keyboard: names used elsewhere, the typed name, Escape', async () => {
  const page = await open({ items: [item('a1', 'Book venue', 'approved'), { ...item('x', 'Other', 'approved', { assignee_name: 'Zoe' }), meeting_id: 'm2' }] }, 'Action items');
  const trigger = page.getByRole('button', { name: 'Unassigned' });
  await trigger.click();
  const options = page.getByRole('listbox', { name: 'Assignees' }).getByRole('option');
  assert.deepEqual(await options.allTextContents(), ['Unassigned', 'Zoe']);
  await page.keyboard.type('zoe');
  assert.deepEqual(await options.allTextContents(), ['Zoe']);
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('listbox').count(), 0);
  await trigger.click();
  await page.keyboard.type('Dana');
  assert.deepEqual(await options.allTextContents(), ['Assign to “Dana”']);
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Dana' }).waitFor();
  assert.deepEqual((await calls(page, 'update_action_item')).at(-1), { id: 'a1', title: 'Book venue', assigneeName: 'Dana', assigneeUid: null, due: null, status: 'approved' });
  await page.getByRole('button', { name: 'Dana' }).click();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Unassigned' }).waitFor();
});

const WF = {
  id: 'w1', name: 'Stories', blocks: [
    { id: 'b1', name: 'Features', type: 'prompt', prompt_text: 'List the features', input: 'transcript', model: null },
    { id: 'b2', name: 'User stories', type: 'prompt', prompt_text: 'Write user stories', input: 'b1', model: 'openai/gpt-4o-mini' },
    { id: 'b3', name: 'Send to CRM', type: 'send', prompt_text: '', input: 'transcript', send: { destination: 'kestrin_lead_flow', mode: 'ask' } },
  ],
};

test('workflows: running the second block first asks to run the first; Run all runs in order and stores each output', async () => {
  const page = await open({ workflows: [WF] }, 'Workflows', async (args) => `out of ${args.prompt.split('\n').pop()}`);
  const block = (id) => page.locator(`[data-block="${id}"]`);
  await block('b2').getByRole('button', { name: 'Run' }).click();
  await block('b2').getByRole('alert').getByText('Run “Features” first — this block uses its output.').waitFor();
  assert.equal(ctx.routerCalls.length, 0);
  assert.match(await block('b3').textContent(), /Pavondi CRM \(create lead\) · Ask first/);
  assert.match(await block('b2').textContent(), /← Features · gpt-4o-mini/);
  await page.getByRole('button', { name: 'Run all' }).click();
  await block('b3').getByText('Not sent — sending isn\'t available here.').waitFor();
  assert.deepEqual(ctx.routerCalls.map((c) => [c.prompt.split('\n').pop(), c.model]),
    [['List the features', 'anthropic/claude-haiku-5.5'], ['Write user stories', 'openai/gpt-4o-mini']]);
  assert.equal(ctx.routerCalls[1].transcript, 'out of List the features');
  assert.deepEqual((await db(page)).outputs.w1, {
    b1: 'out of List the features', b2: 'out of Write user stories', b3: 'Not sent — sending isn\'t available here.',
  });
  assert.equal(await page.getByRole('button', { name: 'Run all' }).isDisabled(), false);
  await shot(page, 'workflows.png');
  // The stored output can be edited.
  await block('b2').getByRole('button', { name: 'Edit' }).click();
  await block('b2').getByRole('textbox', { name: 'Output' }).fill('edited stories');
  await block('b2').getByRole('button', { name: 'Save output' }).click();
  await block('b2').getByText('edited stories').waitFor();
  assert.equal((await db(page)).outputs.w1.b2, 'edited stories');
});

test('workflows: without workflows the tab explains them; a failing block shows its error on that block', async () => {
  let page = await open({ workflows: [] }, 'Workflows');
  await page.getByText(/^Build a workflow: chained prompt blocks/).waitFor();
  await ctx.context.close();
  // Without any AI source: a local model is named only in a build that has one.
  for (const [localModels, text] of [
    [GEMMA, 'Sign in for free monthly AI, add your own key in Settings, or pick a local model.'],
    ['', 'Sign in for free monthly AI or add your own key in Settings.'],
  ]) {
    await ctx.context.close();
    page = await open({ workflows: [WF], noKey: true }, 'Workflows');
    await page.evaluate((localModels) => window.__meetings.setServices({ localModels }), localModels);
    await page.getByRole('button', { name: 'Run all' }).click();
    await page.locator('[data-block="b1"]').getByText(text, { exact: true }).waitFor();
    assert.equal(await page.locator('[data-block="b2"]').getByRole('alert').count(), 0);
  }
});

test('action items without any AI source name a local model only where the build has one', async () => {
  for (const [localModels, text] of [
    [GEMMA, 'To generate: sign in for free monthly AI, add your own key, or pick a local model.'],
    ['', 'To generate: sign in for free monthly AI or add your own key.'],
  ]) {
    const page = await open({ noKey: true }, 'Action items');
    await page.evaluate((localModels) => window.__meetings.setServices({ localModels }), localModels);
    await page.getByRole('button', { name: 'Generate action items' }).click();
    await page.getByRole('alert').getByText(text).waitFor();
    assert.equal(ctx.routerCalls.length, 0);
    await ctx.context.close();
  }
});

/** Sending connected: the service answers `answers` in order (an `error` is thrown) and records each send. */
async function connectSends(page, answers) {
  await page.evaluate((answers) => {
    window.__sent = [];
    window.__meetings.setOutside({
      sends: {
        available: () => true,
        dovmer: async () => { throw new Error('not in this test'); },
        send: async (id, to, opts) => {
          window.__sent.push({ id, to, opts });
          const a = answers.shift();
          if (a.error) throw new Error(a.error);
          return a;
        },
      },
    });
  }, answers);
}
const sendBlock = (id, send) => ({ id, name: `Send ${id}`, type: 'send', prompt_text: '', input: 'transcript', send });

test('workflows with sending connected: Run all sends each block and stores the line the send gives', async () => {
  // [the block's send, the service's answer, the stored output]
  const cases = [
    [{ destination: 'kestrin_lead_flow', mode: 'auto' }, { kind: 'lead', name: 'Acme', existed: false, todosMessage: '2 to-dos added.' }, 'Created lead “Acme”. 2 to-dos added.'],
    [{ destination: 'kestrin_lead_flow', mode: 'auto' }, { kind: 'lead', name: 'Acme', existed: true }, 'Linked to existing lead “Acme”.'],
    [{ destination: 'kestrin', mode: 'auto', target: { type: 'deal', id: 'd7', name: 'Acme deal' } }, {}, 'Sent to Pavondi CRM.'],
    [{ destination: 'dovmer', mode: 'auto' }, { alreadySent: true }, 'Already sent to Dovmer Delivery earlier.'],
  ];
  const wf = { id: 'w2', name: 'Hand-off', blocks: cases.map(([send], i) => sendBlock(`s${i}`, send)) };
  const page = await open({ workflows: [wf] }, 'Workflows');
  await connectSends(page, cases.map(([, answer]) => answer));
  await page.getByRole('button', { name: 'Run all' }).click();
  await page.locator(`[data-block="s${cases.length - 1}"]`).getByText(cases.at(-1)[2]).waitFor();
  assert.deepEqual((await db(page)).outputs.w2, Object.fromEntries(cases.map(([, , out], i) => [`s${i}`, out])));
  assert.deepEqual(await page.evaluate(() => window.__sent), cases.map(([send]) => ({
    id: 'm1', to: { destination: send.destination, target: send.target ?? null }, opts: { interactive: true },
  })));
  assert.equal(await page.getByRole('dialog').count(), 0, 'automatic sends do not ask');
});

test('workflows with sending connected: an ask send asks first; declined sends nothing; a refused send shows on its block', async () => {
  const wf = { id: 'w3', name: 'Hand-off', blocks: [
    sendBlock('a1', { destination: 'kestrin_lead_flow', mode: 'ask' }),
    sendBlock('a2', { destination: 'tarvish', mode: 'auto', target: { type: 'product', id: '', name: 'App' } }),
  ] };
  const page = await open({ workflows: [wf] }, 'Workflows');
  await connectSends(page, [{ kind: 'lead', name: 'Acme', existed: false }, { error: 'This send needs a product target.' }]);
  const block = (id) => page.locator(`[data-block="${id}"]`);
  const dialog = page.getByRole('dialog', { name: 'Send this meeting?' });

  await block('a1').getByRole('button', { name: 'Send' }).click();
  await dialog.getByText('Send this meeting to Pavondi CRM (create lead)?').waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await block('a1').getByText('Not sent — you declined.').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__sent), []);

  await block('a1').getByRole('button', { name: 'Send' }).click();
  await dialog.getByRole('button', { name: 'Send' }).click();
  await block('a1').getByText('Created lead “Acme”.').waitFor();
  assert.equal((await db(page)).outputs.w3.a1, 'Created lead “Acme”.');

  await block('a2').getByRole('button', { name: 'Send' }).click();
  await block('a2').getByRole('alert').getByText('This send needs a product target.').waitFor();
  assert.equal('a2' in (await db(page)).outputs.w3, false);
  assert.equal((await page.evaluate(() => window.__sent)).length, 2);
});
