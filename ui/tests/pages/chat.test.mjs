// The chat panel in chromium over the mock host: the context the model gets,
// stored threads, the missing-AI and failure paths, the local-model rule for
// connections, a question that outlives its panel, the "/" picker and the
// live catch-up that stores nothing.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { SEGMENTS, calls, installBackend, meetingRecord, openHarness, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; });

const MEETINGS_PROMPT = "You are Sonvel, an assistant that answers questions about the user's meetings. Use ONLY the meeting context provided below. When you use a fact, cite the meeting by its title (and date). If the answer isn't in the context, say you couldn't find it in the meetings rather than guessing. Be concise and use Markdown.";
const TRANSCRIPT = '[0:00] Speaker 1: Morning all, let us go through the launch plan.\n[0:05] Ana: The landing page copy is ready; I will send it Friday.\n[1:05] Speaker 1: Great. Bo, can you book the venue?';
const HIT_AT = Date.UTC(2026, 11, 10, 15, 0);

/** The meeting backend plus chat threads kept in window.__chat and the searches of `seed.search`. */
async function open(seed = {}, opts = {}) {
  ctx = await openHarness(h, opts);
  const { page } = ctx;
  await installBackend(page, { meeting: meetingRecord(), ...seed });
  await page.evaluate((seed) => {
    const { mock } = window.__meetings;
    const chat = window.__chat = { threads: [], messages: [], next: 1 };
    const search = seed.search ?? {};
    for (const cmd of ['search_meetings', 'list_meetings', 'list_meetings_in', 'search_transcripts', 'search_transcripts_in']) {
      if (search[cmd] && typeof search[cmd] === 'object' && 'error' in search[cmd]) mock.fail(cmd, search[cmd].error);
      else mock.answer(cmd, search[cmd] ?? []);
    }
    if (seed.localModel) mock.answer('local_llm_status', [{ file: seed.localModel, present: true }]);
    mock.handle('list_chat_threads', ({ scope, scopeId }) => chat.threads.filter((t) => t.scope === scope && t.scope_id === scopeId));
    mock.handle('create_chat_thread', ({ scope, scopeId, title }) => {
      // Like the store: text with half a surrogate pair is refused.
      if (!title.isWellFormed()) throw 'invalid UTF-8 in title';
      const t = { id: `t${chat.next++}`, scope, scope_id: scopeId, title, created_at: Date.now(), updated_at: Date.now() };
      chat.threads.unshift(t);
      return t;
    });
    mock.handle('append_chat_message', ({ threadId, role, content }) => {
      const m = { id: `cm${chat.next++}`, thread_id: threadId, role, content, created_at: Date.now() };
      chat.messages.push(m);
      return m;
    });
    mock.handle('list_chat_messages', ({ threadId }) => chat.messages.filter((m) => m.thread_id === threadId));
    mock.handle('delete_chat_thread', ({ id }) => { chat.threads = chat.threads.filter((t) => t.id !== id); return null; });
    if (seed.connections) window.__meetings.setOutside({ connections: async () => seed.connections });
    else window.__meetings.setOutside(null);
  }, seed);
  return page;
}

const chat = (page) => page.evaluate(() => window.__chat);
const dateText = (page, ms) => page.evaluate((ms) => new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(ms), ms);
const meta = (m) => ({ id: m.id, title: m.title, project_id: m.project_id, created_at: m.created_at, has_summary: false, snippet: '', is_favorite: false });

async function ask(page, text) {
  const box = page.getByRole('textbox', { name: 'Your question' });
  await box.fill(text);
  await box.press('Enter');
}
const shown = (page) => page.locator('[data-testid="chat-panel"] li[data-role]').evaluateAll((els) => els.map((e) => [e.dataset.role, e.textContent]));

test('the Chat page asks with the excerpts and digests of the fixture, shows the answer and keeps the thread', async () => {
  const m = meetingRecord();
  const page = await open({
    search: {
      search_meetings: [], list_meetings: [meta(m)],
      search_transcripts: [{ meeting_id: 'm1', title: 'Launch planning', snippet: 'The **landing page** copy is ready', created_at: HIT_AT }],
    },
  }, { router: async (_args, n) => (n === 1 ? 'Ana sends the **landing page** copy Friday [0:05].' : 'Bo books the venue.') });
  await page.evaluate(() => window.__meetings.mountChatPage());
  await page.getByText('Try: "What did we decide about the timeline?" or "List all action items assigned to me."').waitFor();
  await ask(page, 'What about the landing page?');
  await page.getByText('Ana sends the').waitFor();

  const context = [
    'RETRIEVED EXCERPTS (verbatim matches for this question):',
    `- **Launch planning** (${await dateText(page, HIT_AT)}): …The **landing page** copy is ready…`,
    '',
    `### Launch planning — ${await dateText(page, m.created_at)}`,
    TRANSCRIPT,
  ].join('\n');
  assert.equal(ctx.routerCalls[0].transcript, `MEETING CONTEXT:\n${context}\n\nQUESTION: What about the landing page?`);
  assert.equal(ctx.routerCalls[0].prompt, MEETINGS_PROMPT);
  assert.deepEqual(await calls(page, 'search_transcripts'), [{ query: 'What about the landing page?', projectId: null, limit: 6 }]);
  assert.deepEqual(await calls(page, 'list_meetings'), [{ projectId: null }]);
  assert.equal(await page.locator('.chat-answer strong').textContent(), 'landing page');
  assert.deepEqual(await page.evaluate(() => window.__meetings.tracked.filter(([e]) => e === 'chat_message_sent')),
    [['chat_message_sent', { with_connections: false, scope: 'library' }]]);

  // The second question carries the first exchange and lands in the same thread.
  await page.waitForFunction(() => window.__chat.messages.length === 2);
  await ask(page, 'And the venue?');
  await page.getByText('Bo books the venue.').waitFor();
  assert.ok(ctx.routerCalls[1].transcript.endsWith(
    '\n\nCONVERSATION SO FAR:\nUser: What about the landing page?\nSonvel: Ana sends the **landing page** copy Friday [0:05].\n\nQUESTION: And the venue?'));
  await page.waitForFunction(() => window.__chat.messages.length === 4);
  const { threads, messages } = await chat(page);
  assert.deepEqual(threads.map((t) => [t.scope, t.scope_id, t.title]), [['global', null, 'What about the landing page?']]);
  assert.deepEqual(messages.map((x) => [x.thread_id, x.role, x.content]), [
    ['t1', 'user', 'What about the landing page?'], ['t1', 'assistant', 'Ana sends the **landing page** copy Friday [0:05].'],
    ['t1', 'user', 'And the venue?'], ['t1', 'assistant', 'Bo books the venue.'],
  ]);

  // History reopens the thread after "New chat" cleared it.
  await page.getByRole('button', { name: 'New chat' }).click();
  assert.deepEqual(await shown(page), []);
  await page.getByRole('button', { name: /History/ }).click();
  await page.getByRole('menuitem', { name: /What about the landing page\?/ }).click();
  await page.getByText('Bo books the venue.').waitFor();
  assert.equal((await shown(page)).length, 4);
  assert.deepEqual(ctx.errors, []);
});

test('a title whose 60th unit splits an emoji is cut before it, and the exchange is stored', async () => {
  const page = await open({}, { router: async () => 'Noted.' });
  await page.evaluate(() => window.__meetings.mountChatPage());
  const question = `${'a'.repeat(59)}🚀 ready?`;
  await ask(page, question);
  await page.waitForFunction(() => window.__chat.messages.length === 2);
  const { threads, messages } = await chat(page);
  assert.equal(threads[0].title, 'a'.repeat(59));
  assert.equal(messages[0].content, question);
});

test('failures: failing searches give "(no meetings found)"; without AI the question goes back; other errors are an unsaved ⚠️ line', async () => {
  // Every search and list fails: the model is still asked, with no meetings.
  let page = await open({ search: { search_meetings: { error: 'db poisoned' }, list_meetings: { error: 'db poisoned' }, search_transcripts: { error: 'db poisoned' } } },
    { router: async () => { throw 'the router is down'; } });
  await page.evaluate(() => window.__meetings.mountChatPage());
  await ask(page, 'Anything?');
  await page.getByText('⚠️ the router is down').waitFor();
  assert.equal(ctx.routerCalls[0].transcript, 'MEETING CONTEXT:\n(no meetings found)\n\nQUESTION: Anything?');
  assert.deepEqual(await shown(page), [['user', 'Anything?'], ['assistant', '⚠️ the router is down']]);
  assert.deepEqual((await chat(page)).threads, []);
  await ctx.context.close();

  // No key and not signed in: no AI at all. The notice names a local model in a build that has one.
  page = await open({ noKey: true });
  await page.evaluate(() => window.__meetings.setServices({ localModels: 'gemma-3-4b|https://models.example/gemma.gguf|ab12' }));
  await page.evaluate(() => window.__meetings.mountChatPage());
  await ask(page, 'Who owns the venue?');
  await page.getByText('To chat: sign in for free monthly AI, add your own key, or download a local model.').waitFor();
  await ctx.context.close();
  page = await open({ noKey: true });
  await page.evaluate(() => window.__meetings.mountChatPage());
  await ask(page, 'Who owns the venue?');
  await page.getByText('To chat: sign in for free monthly AI or add your own key.').waitFor();
  assert.equal(await page.getByRole('textbox', { name: 'Your question' }).inputValue(), 'Who owns the venue?');
  assert.deepEqual(await shown(page), []);
  assert.equal(ctx.routerCalls.length, 0);
  await page.getByRole('button', { name: 'Open Settings →' }).click();
  assert.deepEqual(await page.evaluate(() => window.__meetings.log), [{ openSettings: ['ai'] }]);
  assert.deepEqual(await calls(page, 'create_chat_thread'), []);
  assert.deepEqual(await page.evaluate(() => window.__meetings.jobs.state('chat:global:').status), 'idle');
});

test('a workflow run from chat without any AI source names a local model only where the build has one', async () => {
  const workflows = [{ id: 'w1', name: 'Follow-up', blocks: [
    { id: 'b1', name: 'Email', type: 'prompt', input: 'transcript', prompt_text: 'Draft the email.', prompt_ref: null, model: null, send: null },
  ] }];
  for (const [localModels, text] of [
    ['gemma-3-4b|https://models.example/gemma.gguf|ab12', 'To run this workflow: sign in for free monthly AI, add your own key, or pick a local model in Settings.'],
    ['', 'To run this workflow: sign in for free monthly AI or add your own key in Settings.'],
  ]) {
    const page = await open({ workflows, noKey: true });
    await page.evaluate((localModels) => window.__meetings.setServices({ localModels }), localModels);
    await page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
    await page.getByRole('tab', { name: 'Chat' }).click();
    const box = page.getByRole('textbox', { name: 'Your question' });
    await box.fill('/f');
    await box.press('Enter');
    await page.locator('[data-testid="chat-panel"] li[data-role="assistant"]').waitFor();
    assert.deepEqual(await shown(page), [['user', '/Follow-up'], ['assistant', text]]);
    assert.equal(ctx.routerCalls.length, 0);
    await ctx.context.close();
  }
});

test('a local model disables Connections and the question goes to the local model', async () => {
  const LOCAL = 'Qwen3-4B-Q4_K_M.gguf';
  const page = await open({ localModel: LOCAL, connections: [{ id: 'c1', label: 'Pavondi CRM' }, { id: 'c2', label: 'Docs' }] }, { router: async () => 'Local answer.' });
  await page.evaluate(() => window.__meetings.mountChatPage());
  const box = page.getByRole('checkbox', { name: 'Connections' });
  await box.check();
  assert.equal(await page.locator('label', { has: box }).getAttribute('title'), 'Let the model consult Pavondi CRM, Docs (read-only) to enrich answers.');
  await page.getByRole('combobox', { name: 'AI model for this chat' }).selectOption(`local:${LOCAL}`);
  assert.equal(await box.isDisabled(), true);
  assert.equal(await box.isChecked(), false);
  assert.equal(await page.locator('label', { has: box }).getAttribute('title'), "Connections need a cloud model (local models can't call tools).");
  assert.equal(await page.evaluate(() => localStorage.getItem('sonvel.chat.model')), `local:${LOCAL}`);
  await ask(page, 'Summarize');
  await page.getByText('Local answer.').waitFor();
  assert.equal(ctx.routerCalls[0].model, `local:${LOCAL}`);
  assert.deepEqual(await page.evaluate(() => window.__meetings.tracked.filter(([e]) => e === 'chat_message_sent').map(([, p]) => p.with_connections)), [false]);
  assert.ok(!h.srv.host.requests.some((p) => p.includes('/api/chat')));
});

test('a folder question outlives its panel: the reopened panel shows the answer from the job', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  const m = meetingRecord({ project_id: 'p1', summary: 'Venue booked.' });
  const page = await open({ meeting: m, search: { list_meetings_in: [meta(m)], search_transcripts_in: [] } }, { router: async () => { await gate; return 'It is booked.'; } });
  await page.evaluate(() => window.__meetings.mountFolderChat('p1', 'Launch', ['p1', 'p2']));
  await ask(page, 'Is the venue booked?');
  await page.getByText('Reading this folder + subfolders…').waitFor();
  await page.evaluate(() => window.__meetings.unmount());
  await page.waitForFunction(() => window.__meetings.jobs.state('chat:folder:p1').status === 'running');
  await page.evaluate(() => window.__meetings.mountFolderChat('p1', 'Launch', ['p1', 'p2']));
  assert.deepEqual(await shown(page), [['user', 'Is the venue booked?']]);
  release();
  await page.getByText('It is booked.').waitFor();
  assert.deepEqual(await shown(page), [['user', 'Is the venue booked?'], ['assistant', 'It is booked.']]);
  assert.equal(ctx.routerCalls[0].transcript, `MEETING CONTEXT:\n### Launch planning — ${await dateText(page, m.created_at)}\nVenue booked.\n\nQUESTION: Is the venue booked?`);
  assert.deepEqual(await calls(page, 'list_meetings_in'), [{ projectIds: ['p1', 'p2'] }]);
  await page.waitForFunction(() => window.__chat.messages.length === 2);
  assert.deepEqual((await chat(page)).threads.map((t) => [t.scope, t.scope_id]), [['folder', 'p1']]);
});

test('the "/" picker in a meeting runs a saved prompt or a workflow whose outputs are stored', async () => {
  const workflows = [{ id: 'w1', name: 'Follow-up', blocks: [
    { id: 'b1', name: 'Email', type: 'prompt', input: 'transcript', prompt_text: 'Draft the email.', prompt_ref: null, model: null, send: null },
    { id: 'b2', name: 'To CRM', type: 'send', input: 'b1', prompt_text: '', prompt_ref: null, model: null, send: { destination: 'kestrin', mode: 'ask' } },
  ] }];
  const page = await open({ workflows }, { router: async (args) => (args.prompt.includes('Draft the email.') ? 'Hi all,' : 'Only actions.') });
  await page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
  await page.getByRole('tab', { name: 'Chat' }).click();
  const box = page.getByRole('textbox', { name: 'Your question' });
  await box.fill('/');
  const picker = page.getByRole('listbox', { name: 'Run from your library' });
  assert.deepEqual(await picker.getByRole('option').allTextContents(), ['General summary', 'Action items only', 'Detailed minutes', 'Follow-up2 steps']);
  await box.fill('/act');
  assert.deepEqual(await picker.getByRole('option').allTextContents(), ['Action items only']);
  await box.press('Escape');
  assert.equal(await picker.count(), 0);
  await box.fill('/zz');
  assert.equal(await picker.count(), 0, 'stays closed for this "/" text');
  await box.fill('x');
  await box.fill('/f');
  assert.deepEqual(await picker.getByRole('option').allTextContents(), ['Follow-up1 step'.replace('1 step', '2 steps')]);
  await box.press('ArrowDown');
  await box.press('Enter');
  await page.getByText(/Ran workflow/).waitFor();
  assert.equal(await box.inputValue(), '');
  assert.deepEqual((await shown(page)).map(([r]) => r), ['user', 'assistant']);
  assert.equal((await shown(page))[0][1], '/Follow-up');
  assert.equal((await shown(page))[1][1], 'Ran workflow Follow-up — see the Workflows tab for the full output.\nSends that ask for approval were skipped — open the Workflows tab to approve them.');
  assert.deepEqual((await calls(page, 'set_workflow_output')).map((c) => [c.blockId, c.output]), [['b1', 'Hi all,'], ['b2', 'Not sent — sending isn\'t available here.']]);

  await box.fill('/action');
  await box.press('Enter');
  await page.getByText('Only actions.').waitFor();
  // The tab's context now holds the stored outputs, and the run is part of the conversation.
  assert.equal(ctx.routerCalls.at(-1).transcript, [
    'MEETING CONTEXT:', `### Launch planning — ${await dateText(page, meetingRecord().created_at)}`, '',
    'WORKFLOW OUTPUT (Follow-up — Email):', 'Hi all,', '',
    'WORKFLOW OUTPUT (Follow-up — To CRM):', 'Not sent — sending isn\'t available here.', '',
    'TRANSCRIPT:', TRANSCRIPT, '',
    'CONVERSATION SO FAR:', 'User: /Follow-up',
    'Sonvel: Ran workflow **Follow-up** — see the **Workflows** tab for the full output.', '',
    'Sends that ask for approval were skipped — open the **Workflows** tab to approve them.', '',
    'QUESTION: From the transcript, extract ONLY action items as Markdown bullets in the form: owner — task — due date (if mentioned), each with a [m:ss] timestamp. If there are none, say \'No action items found.\' Do not invent anything.',
  ].join('\n'));
  assert.equal((await shown(page))[2][1], '/Action items only');
  await page.waitForFunction(() => window.__chat.messages.length === 4);
  assert.deepEqual((await chat(page)).threads.map((t) => [t.scope, t.scope_id, t.title]), [['meeting', 'm1', '/Follow-up']]);
});

test('the live catch-up asks about the live transcript, hands each exchange over and stores nothing', async () => {
  const page = await open({}, { router: async () => 'You missed the venue question.' });
  await page.evaluate((segments) => window.__meetings.mountCatchup(segments), SEGMENTS);
  await page.getByRole('button', { name: 'What did I miss?' }).click();
  await page.getByText('You missed the venue question.').waitFor();
  assert.equal(ctx.routerCalls[0].transcript, `MEETING CONTEXT:\nLIVE TRANSCRIPT (recording in progress):\n${TRANSCRIPT}\n\nQUESTION: Briefly summarize what was discussed in the last several minutes — decisions, questions, and anything addressed to me.`);
  assert.ok(ctx.routerCalls[0].prompt.startsWith('You are Sonvel, helping the user DURING a meeting'));
  assert.deepEqual(await page.evaluate(() => window.__meetings.log), [{ exchange: { question: 'What did I miss?', answer: 'You missed the venue question.' } }]);
  assert.deepEqual(await calls(page, 'create_chat_thread'), []);
  assert.deepEqual(await calls(page, 'list_chat_threads'), []);
  assert.equal(await page.getByRole('button', { name: 'History' }).count(), 0);
});
