// The meeting page in chromium over the mock host: opening, title and notes
// editing, transcript search and speaker renaming, summaries through the AI
// routing, deletion, and what a viewer may do.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { SEGMENTS, calls, db, installBackend, meetingRecord, openHarness, shot, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; });

async function open(seed, props = {}, opts = {}) {
  ctx = await openHarness(h, opts);
  await installBackend(ctx.page, { meeting: meetingRecord(), ...seed });
  await ctx.page.evaluate((props) => window.__meetings.mountMeeting({ meetingId: 'm1', ...props }), props);
  return ctx.page;
}

const entry = (id, text, author_id = null, author_name = '') =>
  ({ id, meeting_id: 'm1', author_id, author_name, text, created_at: Date.now() - 60_000, updated_at: Date.now() - 60_000 });

test('opening waits on the meeting alone: a failed folder list only empties the folder choices', async () => {
  const page = await open({ fail: { list_projects: 'db poisoned' } });
  await page.getByRole('textbox', { name: 'Meeting title' }).waitFor();
  assert.equal(await page.getByRole('textbox', { name: 'Meeting title' }).inputValue(), 'Launch planning');
  assert.deepEqual(await page.getByRole('combobox', { name: 'Project' }).locator('option').allTextContents(), ['Unfiled']);
  assert.deepEqual(ctx.errors, []);
});

test('a meeting that cannot be read shows the backend text in place of the page', async () => {
  const page = await open({ meeting: null });
  await page.getByRole('alert').waitFor();
  assert.equal(await page.getByRole('alert').textContent(), 'meeting not found: m1');
  await page.getByRole('button', { name: 'Back' }).click();
  assert.deepEqual(await page.evaluate(() => window.__meetings.log), ['back']);
});

test('the title: blank goes back to the stored one, Escape undoes, a change saves every field', async () => {
  const page = await open({ projects: [{ id: 'p1', name: 'Marketing', created_at: 0, parent_id: null, is_favorite: false }], meeting: meetingRecord({ project_id: 'p1', summary: 'S', notes: 'N' }) });
  const title = page.getByRole('textbox', { name: 'Meeting title' });
  await title.fill('   ');
  await title.blur();
  assert.equal(await title.inputValue(), 'Launch planning');
  await title.fill('Something else');
  await title.press('Escape');
  await title.blur();
  assert.equal(await title.inputValue(), 'Launch planning');
  assert.deepEqual(await calls(page, 'update_meeting'), []);
  await title.fill('  Launch plan v2 ');
  await title.press('Enter');
  await page.waitForFunction(() => window.__db.meeting.title === 'Launch plan v2');
  assert.deepEqual(await calls(page, 'update_meeting'), [{ id: 'm1', title: 'Launch plan v2', notes: 'N', summary: 'S', projectId: 'p1' }]);
  assert.equal(await title.inputValue(), 'Launch plan v2');
  // Choosing "Unfiled" saves the meeting with no folder.
  await page.getByRole('combobox', { name: 'Project' }).selectOption('');
  await page.waitForFunction(() => window.__db.meeting.project_id === null);
});

test('notes: add with Ctrl+Enter, blank cannot be added, edit, delete after asking; the notes text follows', async () => {
  const page = await open({ entries: [entry('n0', 'a'), entry('nb', '   ')] });
  const input = page.getByRole('textbox', { name: 'New note' });
  await input.waitFor();
  assert.equal(await input.getAttribute('placeholder'), 'Add a note…');
  await input.fill('   ');
  assert.equal(await page.getByRole('button', { name: 'Add note' }).isDisabled(), true);
  await input.fill('  b  ');
  await input.press('Control+Enter');
  await page.waitForFunction(() => window.__db.entries.length === 3);
  assert.deepEqual(await calls(page, 'add_note_entry'), [{ meetingId: 'm1', authorId: null, authorName: '', text: 'b' }]);
  assert.equal(await input.inputValue(), '');
  assert.equal((await db(page)).meeting.notes, 'a\n\nb');

  const added = page.locator('[data-entry="n1"]');
  await added.getByRole('button', { name: 'Edit' }).click();
  const edit = page.getByRole('textbox', { name: 'Edit note' });
  await edit.fill(' ');
  assert.equal(await page.getByRole('button', { name: 'Save' }).isDisabled(), true);
  await edit.fill('b, revised');
  await page.getByRole('button', { name: 'Save' }).click();
  await added.getByText('b, revised').waitFor();

  let asked = null;
  page.once('dialog', (d) => { asked = d.message(); void d.dismiss(); });
  await added.getByRole('button', { name: 'Delete' }).click();
  assert.equal(asked, 'Delete this note?');
  assert.deepEqual(await calls(page, 'delete_note_entry'), []);
  page.once('dialog', (d) => void d.accept());
  await added.getByRole('button', { name: 'Delete' }).click();
  await added.waitFor({ state: 'detached' });
  assert.equal((await db(page)).meeting.notes, 'a');
  assert.ok((await page.evaluate(() => window.__meetings.log)).includes('changed'));
});

test('a failed note command shows its text and keeps what was typed', async () => {
  const page = await open({ fail: { add_note_entry: 'meeting not found: m1' } });
  const input = page.getByRole('textbox', { name: 'New note' });
  assert.equal(await input.getAttribute('placeholder'), 'Jot anything here — saved alongside the transcript and summary.');
  await input.fill('keep me');
  await page.getByRole('button', { name: 'Add note' }).click();
  await page.getByRole('alert').filter({ hasText: 'meeting not found: m1' }).waitFor();
  assert.equal(await input.inputValue(), 'keep me');
});

test('who may change what: own entries, teammates, viewers', async () => {
  const cases = [
    { name: 'signed out', role: null, user: null, editable: ['n0'], controls: true },
    { name: 'editor', role: 'editor', user: 'u1', editable: ['n0', 'n1'], controls: true },
    { name: 'viewer', role: 'viewer', user: 'u1', editable: [], controls: false },
  ];
  for (const c of cases) {
    const page = await open({ entries: [entry('n0', 'mine'), entry('n1', 'also mine', 'u1', 'Me Myself'), entry('n2', 'theirs', 'u2', 'Tess')] });
    await page.evaluate(([role, user]) => window.__meetings.setRole(role, user, 'Me Myself'), [c.role, c.user]);
    await page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
    await page.locator('[data-entry="n2"]').waitFor();
    await page.waitForTimeout(50);
    for (const id of ['n0', 'n1', 'n2']) {
      const has = await page.locator(`[data-entry="${id}"]`).getByRole('button', { name: 'Edit' }).count();
      assert.equal(has, c.editable.includes(id) ? 1 : 0, `${c.name} ${id}`);
    }
    assert.match(await page.locator('[data-entry="n2"]').textContent(), /Tess · /, c.name);
    assert.equal(await page.getByRole('button', { name: 'Delete meeting' }).count(), c.controls ? 1 : 0, c.name);
    assert.equal(await page.getByRole('button', { name: 'Capture' }).count(), c.controls ? 1 : 0, c.name);
    assert.equal(await page.getByRole('textbox', { name: 'Meeting title' }).isDisabled(), !c.controls, c.name);
    assert.equal(await page.getByRole('button', { name: 'Speaker 1' }).first().isDisabled(), !c.controls, c.name);
    assert.equal(await page.getByText('View only · shared as viewer').count(), c.controls ? 0 : 1, c.name);
    await page.evaluate(() => window.__meetings.setRole(null));
    await ctx.context.close();
    ctx = null;
  }
});

test('transcript search matches speaker names too, wraps with Enter and Shift+Enter', async () => {
  const page = await open({});
  const search = page.getByRole('textbox', { name: 'Search transcript' });
  const counter = page.getByTestId('match-counter');
  await search.fill('speaker 1');
  assert.equal(await counter.textContent(), '0/2');
  assert.equal(await page.locator('li.line-hit').count(), 2);
  const steps = [['Enter', '1/2'], ['Enter', '2/2'], ['Enter', '1/2'], ['Shift+Enter', '2/2']];
  for (const [key, want] of steps) {
    await search.press(key);
    assert.equal(await counter.textContent(), want, key);
  }
  await search.fill('nothing like this');
  assert.equal(await counter.textContent(), '0/0');
});

test('renaming a numbered speaker to a calendar attendee relabels its lines; the attendee is not offered again', async () => {
  const page = await open({ meeting: meetingRecord({ attendees: [{ name: ' Bo Chen ', email: null }, { name: 'ana', email: null }, { name: null, email: 'x@y' }] }) });
  await page.getByRole('button', { name: 'Speaker 1' }).first().click();
  const dialog = page.getByRole('dialog');
  assert.equal(await dialog.getByRole('combobox', { name: 'Speaker name' }).inputValue(), '');
  // "ana" is already a speaker label (any case), so only Bo is offered.
  assert.deepEqual(await dialog.getByRole('button', { name: /^Bo Chen$/ }).count(), 1);
  assert.equal(await dialog.getByRole('button', { name: 'ana', exact: true }).count(), 0);
  await dialog.getByRole('button', { name: 'Bo Chen' }).click();
  await page.getByRole('button', { name: 'Bo Chen' }).first().waitFor();
  assert.deepEqual(await calls(page, 'label_meeting_speaker'), [{ meetingId: 'm1', fromLabel: 'Speaker 1', name: 'Bo Chen' }]);
  assert.equal(await page.getByRole('button', { name: 'Bo Chen' }).count(), 2);
  await page.getByRole('button', { name: 'Bo Chen' }).first().click();
  assert.equal(await page.getByRole('dialog').getByRole('button', { name: 'Bo Chen' }).count(), 0);
  assert.equal(await page.getByRole('dialog').getByRole('combobox', { name: 'Speaker name' }).inputValue(), 'Bo Chen');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
});

test('two Generate presses start one job; the result is saved over a fresh read, changing only the summary', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const page = await open({ meeting: meetingRecord({ project_id: null }) }, {}, { router: async () => { await held; return '## Summary\nDecided the venue [1:05]. <img src=x onerror="window.__pwned=1">'; } });
  const button = page.getByRole('button', { name: 'Generate summary' });
  await button.click();
  await page.getByText('Generating summary… you can leave this meeting and come back — it keeps running.').waitFor();
  await page.evaluate(() => window.__meetings.summaryJobs.start('m1', async () => 'second'));
  // Meanwhile the meeting changed elsewhere: that change must survive the save.
  await page.evaluate(() => { window.__db.meeting.title = 'Renamed elsewhere'; window.__db.meeting.notes = 'typed elsewhere'; });
  release();
  await page.getByText('Decided the venue').waitFor();
  await shot(page, 'meeting-page.png');
  assert.equal(ctx.routerCalls.length, 1);
  const sent = ctx.routerCalls[0];
  assert.equal(sent.transcript, SEGMENTS.map((s) => `[${Math.floor(s.t0_ms / 60000)}:${String(Math.floor(s.t0_ms / 1000) % 60).padStart(2, '0')}] ${s.speaker}: ${s.text}`).join('\n'));
  assert.equal(sent.model, 'anthropic/claude-haiku-5.5');
  await page.waitForFunction(() => window.__db.meeting.summary.startsWith('## Summary'));
  const m = (await db(page)).meeting;
  assert.equal(m.title, 'Renamed elsewhere');
  assert.equal(m.notes, 'typed elsewhere');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('img').count(), 0);
  // The time in the summary jumps to its line.
  await page.getByRole('button', { name: '[1:05]' }).click();
  await page.locator('li[data-line="s2"].line-flash').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Regenerate' }).count(), 1);
  const events = await page.evaluate(() => window.__meetings.tracked.filter(([e]) => e === 'summary_generated'));
  assert.deepEqual(events, [['summary_generated', { ai_route: 'byok', model_family: 'claude', success: true }]]);
});

test('without any AI source the summary shows the set-up notice, naming a local model only where the build has one', async () => {
  const cases = [
    ['gemma-3-4b|https://models.example/gemma.gguf|ab12', 'To generate: sign in for free monthly AI, add your own key, or download a local model'],
    ['', 'To generate: sign in for free monthly AI or add your own key'],
  ];
  for (const [localModels, notice] of cases) {
    const page = await open({ noKey: true });
    await page.evaluate((localModels) => window.__meetings.setServices({ localModels }), localModels);
    await page.getByRole('button', { name: 'Generate summary' }).click();
    await page.getByText(notice).waitFor();
    await page.getByRole('button', { name: 'Open Settings →' }).click();
    assert.ok((await page.evaluate(() => window.__meetings.log)).includes('settings'));
    assert.equal(ctx.routerCalls.length, 0);
    await ctx.context.close();
  }
});

test('automatic title only for "Meeting · " titles, and never over a title typed meanwhile', async () => {
  const cases = [
    { name: 'automatic title', title: 'Meeting · Dec 16', typed: null, want: 'Venue and launch plan', calls: 1 },
    { name: 'calendar title kept', title: 'Weekly sync', typed: null, want: 'Weekly sync', calls: 0 },
    { name: 'typed meanwhile', title: 'Meeting · Dec 16', typed: 'My own title', want: 'My own title', calls: 1 },
  ];
  for (const c of cases) {
    let release;
    const held = new Promise((r) => { release = r; });
    const page = await open({ meeting: meetingRecord({ title: c.title }) }, { autoGenerate: true },
      { router: async () => { await held; return '“Venue and launch plan.”'; } });
    await page.getByRole('textbox', { name: 'Meeting title' }).waitFor();
    if (c.typed) await page.evaluate((t) => { window.__db.meeting.title = t; }, c.typed);
    release();
    await page.waitForTimeout(300);
    assert.equal(ctx.routerCalls.length, c.calls, c.name);
    if (c.calls) assert.equal(ctx.routerCalls[0].model, 'anthropic/claude-haiku-5.5', c.name);
    assert.equal((await db(page)).meeting.title, c.want, c.name);
    // autogen is off: no summary job ran.
    assert.equal((await db(page)).meeting.summary, '', c.name);
    await ctx.context.close();
    ctx = null;
  }
});

test('the header delete asks first with the list texts; a failure stays in the dialog', async () => {
  const page = await open({ fail: { delete_meeting: 'db poisoned' } });
  await page.getByRole('button', { name: 'Delete meeting' }).click();
  const dialog = page.getByRole('alertdialog');
  await shot(page, 'meeting-delete.png');
  assert.match(await dialog.textContent(), /Delete “Launch planning”\?This removes the meeting from Sonvel on this device\. The Markdown folder on disk is left untouched\./);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.deepEqual(await calls(page, 'delete_meeting'), []);
  await page.getByRole('button', { name: 'Delete meeting' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete meeting' }).click();
  await page.getByRole('alertdialog').getByText('db poisoned').waitFor();
  await page.evaluate(() => { delete window.__db.fail.delete_meeting; });
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete meeting' }).click();
  await page.waitForFunction(() => window.__meetings.log.includes('back'));
  assert.equal((await db(page)).meeting, null);
});

test('transcript lines are text: markup in them stays inert', async () => {
  const page = await open({ meeting: meetingRecord({ segments: [{ t0_ms: 0, t1_ms: 1, speaker: '<b>Eve</b>', text: '<img src=x onerror="window.__pwned=1">' }] }) });
  await page.getByText('<img src=x onerror="window.__pwned=1">').waitFor();
  assert.equal(await page.locator('li[data-line] img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.getByRole('button', { name: '<b>Eve</b>' }).count(), 1);
});

test('a meeting with no transcript shows the tabs alone, full width', async () => {
  const page = await open({ meeting: meetingRecord({ segments: [], images: [] }) });
  await page.getByRole('tab', { name: 'Summary' }).waitFor();
  assert.equal(await page.getByRole('complementary', { name: 'Transcript' }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Generate summary' }).isDisabled(), true);
});
