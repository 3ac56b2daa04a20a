// The import menu and its three dialogs on the meetings list, in chromium over
// the mock host. Import commands that the tests need to hold are answered
// only when the test releases them (window.__held).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openHarness, shot, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; });

const PROMPT_START = 'You reconstruct meeting transcripts. The user gives you raw text of a conversation.';

/**
 * The meetings list with the import commands scripted: `answers` values (an
 * {error} fails), `hold` names commands answered later through release().
 */
async function openList({ answers = {}, hold = [], router, projects = [], folderId = null, noAi = false } = {}) {
  ctx = await openHarness(h, { router });
  const { page } = ctx;
  await page.evaluate(([answers, hold, noAi]) => {
    const { mock } = window.__meetings;
    window.__held = {};
    const base = {
      list_meetings: [], list_meetings_in: [], list_tags: [], list_meeting_tags: [], secret_get: noAi ? null : 'sk-test',
      local_llm_status: [], apple_llm_status: { available: false }, cancel_audio_import: null,
    };
    for (const [cmd, v] of Object.entries({ ...base, ...answers })) {
      if (v && typeof v === 'object' && 'error' in v) mock.fail(cmd, v.error); else mock.answer(cmd, v);
    }
    mock.fail('get_workspace_card', 'none');
    mock.handle('summarize', (args) => window.__router(args));
    for (const cmd of hold) {
      mock.handle(cmd, (args) => new Promise((resolve, reject) => { (window.__held[cmd] ??= []).push({ args, resolve, reject }); }));
    }
    localStorage.setItem('sonvel.ai.cloudConsent', 'granted');
  }, [answers, hold, noAi]);
  await page.evaluate(([p, f]) => window.__meetings.mountList(p, f), [projects, folderId]);
  return page;
}

/** Answers (or with `error`, fails) the oldest held call of `cmd` once it was made. */
async function release(page, cmd, value, error) {
  await page.waitForFunction((cmd) => (window.__held[cmd] ?? []).length > 0, cmd);
  await page.evaluate(([cmd, value, error]) => {
    const call = window.__held[cmd].shift();
    if (error !== undefined) call.reject(error); else call.resolve(value);
  }, [cmd, value, error]);
}

/** Same page, new answers, the list mounted afresh and the call record cleared. */
async function rescript(page, answers) {
  await page.evaluate((answers) => {
    const { mock } = window.__meetings;
    for (const [cmd, v] of Object.entries(answers)) {
      if (v && typeof v === 'object' && 'error' in v) mock.fail(cmd, v.error); else mock.answer(cmd, v);
    }
    mock.calls.length = 0;
    window.__meetings.mountList([], null);
  }, answers);
}

const log = (page) => page.evaluate(() => window.__meetings.log);
const tracked = (page) => page.evaluate(() => window.__meetings.tracked);
const listeners = (page) => page.evaluate(() => ['import://status', 'import://progress', 'import://segment']
  .map((e) => window.__meetings.mock.listenerCount(e)));
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__meetings.mock.fire(e, p), [event, payload]);

async function choose(page, item) {
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

const seg = (speaker, text) => ({ t0_ms: 0, t1_ms: 1000, speaker, text });
const doc = {
  kind: 'document', format: 'docx', title: 'Pricing review', segments: [], detected: null,
  text: 'Ana opened with the enterprise tier. Bo asked about seats.',
};

test('a document: blank title disables Import, AI without speakers stays notes, AI with speakers becomes a transcript', async () => {
  const replies = ['Nothing here has speakers.', 'Ana: enterprise tier first\nBo: how many seats?'];
  const page = await openList({
    answers: { pick_import_file: '/home/u/Docs/pricing.docx', import_preview: doc, save_imported_meeting: { id: 'new1' } },
    hold: ['parse_import_text'],
    router: async (_args, n) => replies[n - 1],
  });
  await choose(page, /Import file/);
  const dialog = page.getByRole('dialog', { name: 'Import “pricing.docx”' });
  await dialog.waitFor();
  await dialog.getByText('Notes / document').waitFor();
  await dialog.getByText('No speaker structure detected — it will be saved as meeting notes (searchable, summarizable), not as a transcript.').waitFor();
  assert.equal(await dialog.getByLabel('Preview').textContent(), doc.text);
  const title = dialog.getByLabel('Meeting title');
  assert.equal(await title.inputValue(), 'Pricing review');
  const importButton = dialog.getByRole('button', { name: 'Import', exact: true });
  await title.fill('   ');
  assert.equal(await importButton.isDisabled(), true);
  await title.fill('  Pricing, enterprise  ');

  // The model finds no turns: the parse says document, the dialog says so and keeps the preview.
  await dialog.getByRole('button', { name: 'Detect speakers with AI' }).click();
  assert.equal(await importButton.isDisabled(), true);
  await release(page, 'parse_import_text', { ...doc, text: replies[0] });
  await dialog.getByRole('alert').getByText("The AI couldn't find reliable speaker structure — importing as notes instead.").waitFor();
  await dialog.getByText('Notes / document').waitFor();

  // Second try: turns found; the transcript replaces the preview, the document's own text stays.
  await dialog.getByRole('button', { name: 'Detect speakers with AI' }).click();
  await release(page, 'parse_import_text', {
    kind: 'transcript', format: 'docx', title: 'x', detected: 'Name: text lines', text: replies[1],
    segments: [seg('Ana', 'enterprise tier first'), seg('Bo', 'how many seats?')],
  });
  await dialog.getByText('2 lines · Ana, Bo').waitFor();
  await dialog.getByText('shape: Name: text lines').waitFor();
  assert.equal(await dialog.getByText('Transcript', { exact: true }).count(), 1);
  assert.equal(await dialog.getByRole('button', { name: 'Detect speakers with AI' }).count(), 0);
  assert.equal(await dialog.getByLabel('Preview').textContent(), 'Ana: enterprise tier first\nBo: how many seats?');
  assert.deepEqual((await calls(page, 'parse_import_text')).map((a) => [a.format, a.title]), [['docx', '  Pricing, enterprise  '], ['docx', '  Pricing, enterprise  ']]);
  assert.ok(ctx.routerCalls.every((c) => c.transcript === doc.text && c.prompt.includes(PROMPT_START)));
  await shot(page, 'import-transcript-dialog.png');

  await importButton.click();
  await page.waitForFunction(() => window.__meetings.log.some((x) => x.action));
  const [saved] = await calls(page, 'save_imported_meeting');
  assert.deepEqual([saved.title, saved.projectId, saved.originalFilename, saved.preview.kind, saved.preview.text, saved.preview.segments.length],
    ['Pricing, enterprise', null, 'pricing.docx', 'transcript', doc.text, 2]);
  assert.deepEqual(await log(page), [{ action: ['openMeeting', 'new1', { fresh: false }] }]);
  assert.deepEqual(await tracked(page), [
    ['meeting_imported', { connector: 'transcript_file', format: 'docx' }], ['once:first_meeting_captured', { source: 'import' }],
  ]);
  assert.equal(await page.getByRole('dialog').count(), 0);
});

test('AI detection: no AI source and other failures have their own texts; a failed save can be retried', async () => {
  const cases = [
    { noAi: true, localModels: 'gemma-3-4b|https://models.example/gemma.gguf|ab12', want: 'No AI source available — add a key, sign in, or use a local model to structure documents.' },
    { noAi: true, localModels: '', want: 'No AI source available — add a key or sign in to structure documents.' },
    { parse: 'parse failed: bad bytes', want: 'parse failed: bad bytes' },
  ];
  for (const c of cases) {
    const page = await openList({
      noAi: c.noAi,
      answers: { pick_import_file: '/d/notes.txt', import_preview: { ...doc, format: 'txt' }, parse_import_text: c.parse ? { error: c.parse } : doc },
      hold: ['save_imported_meeting'],
    });
    await page.evaluate((localModels) => window.__meetings.setServices({ localModels }), c.localModels ?? '');
    await choose(page, /Import file/);
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Detect speakers with AI' }).click();
    await dialog.getByRole('alert').getByText(c.want).waitFor();
    await dialog.getByText('Notes / document').waitFor();
    await ctx.context.close();
    ctx = null;
  }
  const page = await openList({ answers: { pick_import_file: '/d/notes.md', import_preview: { ...doc, format: 'md' } }, hold: ['save_imported_meeting'] });
  await choose(page, /Import file/);
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: 'Import', exact: true }).click();
  assert.equal(await dialog.getByRole('button', { name: 'Cancel' }).isDisabled(), true);
  await release(page, 'save_imported_meeting', undefined, 'db poisoned');
  await dialog.getByRole('alert').getByText('db poisoned').waitFor();
  await dialog.getByRole('button', { name: 'Import', exact: true }).click();
  await release(page, 'save_imported_meeting', { id: 'm9' });
  await page.waitForFunction(() => window.__meetings.log.length > 0);
  assert.deepEqual(await log(page), [{ action: ['openMeeting', 'm9', { fresh: false }] }]);
  assert.equal((await tracked(page))[0][1].format, 'md');
});

test('picker outcomes: cancelled does nothing, unreadable files and folders show their text in the error line', async () => {
  const cases = [
    { item: /Import file/, answers: { pick_import_file: null }, error: null },
    { item: /Import file/, answers: { pick_import_file: '/d/locked.pdf', import_preview: { error: 'could not read file: Permission denied' } },
      error: 'could not read file: Permission denied' },
    { item: /Import folder/, answers: { pick_import_folder: null }, error: null },
    { item: /Import folder/, answers: { pick_import_folder: '/d/x', scan_import_folder: { error: 'could not read folder: /d/x' } },
      error: 'could not read folder: /d/x' },
    { item: /Import folder/, answers: { pick_import_folder: { error: 'the dialog gave no answer' } }, error: 'the dialog gave no answer' },
  ];
  const page = await openList();
  for (const c of cases) {
    await rescript(page, c.answers);
    await choose(page, c.item);
    if (c.error) await page.getByRole('alert').getByText(c.error, { exact: true }).waitFor();
    else await page.waitForFunction(() => window.__meetings.mock.calls.some((x) => x.cmd.startsWith('pick_import')));
    await page.waitForTimeout(50);
    assert.equal(await page.getByRole('dialog').count(), 0, String(c.item));
    assert.equal(await page.getByRole('alert').count(), c.error ? 1 : 0, JSON.stringify(c.answers));
    if (!c.error) assert.deepEqual([await calls(page, 'import_preview'), await calls(page, 'scan_import_folder')], [[], []]);
  }
  // A new attempt clears the line first.
  await rescript(page, { pick_import_file: '/d/locked.pdf', import_preview: { error: 'could not read file: gone' } });
  await choose(page, /Import file/);
  await page.getByRole('alert').getByText('could not read file: gone').waitFor();
  await page.evaluate(() => window.__meetings.mock.answer('pick_import_file', null));
  await choose(page, /Import file/);
  await page.waitForFunction(() => window.__meetings.mock.callsOf('pick_import_file').length === 2);
  await page.getByRole('alert').waitFor({ state: 'detached' });
});

test('a recording: ".MP4" skips the preview; listeners only while it runs; progress, then the fresh meeting', async () => {
  const page = await openList({
    answers: { pick_import_file: '/home/u/Videos/Team Call.MP4' }, hold: ['import_audio_file'],
    projects: [{ id: 'p1', name: 'Sales', created_at: 0 }], folderId: 'p1',
  });
  await page.evaluate(() => { localStorage.setItem('sonvel.asr.engine', 'parakeet'); localStorage.setItem('sonvel.voiceprints.enabled', 'true'); });
  await choose(page, /Import file/);
  const dialog = page.getByRole('dialog', { name: 'Import recording “Team Call.MP4”' });
  await dialog.getByText('Audio → transcript').waitFor();
  await dialog.getByText('→ Sales').waitFor();
  assert.equal(await dialog.getByLabel('Meeting title').inputValue(), 'Team Call');
  assert.deepEqual(await calls(page, 'import_preview'), []);
  assert.deepEqual(await listeners(page), [0, 0, 0]);

  await dialog.getByLabel('Meeting title').fill('  ');
  await dialog.getByRole('button', { name: 'Transcribe & import' }).click();
  await dialog.getByRole('button', { name: 'Importing…' }).waitFor();
  await page.waitForFunction(() => (window.__held.import_audio_file ?? []).length === 1);
  assert.deepEqual(await listeners(page), [1, 1, 1]);
  assert.deepEqual(await calls(page, 'import_audio_file'),
    [{ path: '/home/u/Videos/Team Call.MP4', title: null, projectId: 'p1', engine: 'parakeet', voiceprints: true }]);
  assert.equal(await dialog.getByLabel('Meeting title').isDisabled(), true);
  await dialog.getByText('Working…').waitFor();
  assert.equal(await dialog.getByRole('progressbar').locator('div').getAttribute('style'), 'width: 3%;');
  await fire(page, 'import://status', { state: 'decoding', message: '' });
  await dialog.getByText('decoding').waitFor();
  await fire(page, 'import://status', { state: 'transcribing', message: 'Transcribing span 2 of 4' });
  await fire(page, 'import://progress', { processed_ms: 30_000, total_ms: 40_000 });
  await fire(page, 'import://segment', seg('Speaker 2', 'Shall we start?'));
  await dialog.getByText('Transcribing span 2 of 4').waitFor();
  await dialog.getByText('75%').waitFor();
  await dialog.getByText('Speaker 2: Shall we start?').waitFor();
  await fire(page, 'import://progress', { processed_ms: 50_000, total_ms: 40_000 });
  await dialog.getByText('100%').waitFor();
  await shot(page, 'import-recording-dialog.png');

  await release(page, 'import_audio_file', { id: 'rec1' });
  await page.waitForFunction(() => window.__meetings.log.length > 0);
  assert.deepEqual(await log(page), [{ action: ['openMeeting', 'rec1', { fresh: true }] }]);
  assert.deepEqual(await listeners(page), [0, 0, 0]);
  assert.deepEqual(await tracked(page), [
    ['meeting_imported', { connector: 'audio_file', format: 'audio' }],
    ['transcription_completed', { engine: 'local', source: 'import', success: true }],
    ['once:first_meeting_captured', { source: 'import' }],
  ]);
});

test('a recording: a failure shows its text and resets; Cancel while importing closes without the error', async () => {
  const page = await openList({ answers: { pick_import_file: '/m/standup.wav' }, hold: ['import_audio_file'] });
  await choose(page, /Import file/);
  const dialog = page.getByRole('dialog');
  await dialog.getByText('→ No folder').waitFor();
  await dialog.getByRole('button', { name: 'Transcribe & import' }).click();
  await fire(page, 'import://progress', { processed_ms: 1, total_ms: 2 });
  await release(page, 'import_audio_file', undefined, 'could not decode audio: invalid data');
  await dialog.getByRole('alert').getByText('could not decode audio: invalid data').waitFor();
  assert.equal(await dialog.getByRole('progressbar').count(), 0);
  assert.deepEqual(await listeners(page), [0, 0, 0]);

  await dialog.getByRole('button', { name: 'Transcribe & import' }).click();
  await dialog.getByText('Working…').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 1);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.waitForFunction(() => window.__meetings.mock.callsOf('cancel_audio_import').length === 1);
  await release(page, 'import_audio_file', undefined, 'import cancelled');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('alert').count(), 0);
  assert.deepEqual(await log(page), []);
  assert.deepEqual(await listeners(page), [0, 0, 0]);
});

const entry = (filename, kind, size, before = false) => ({ path: `/in/${filename}`, filename, kind, size_bytes: size, already_imported: before });

test('a folder: sizes and ticks; stopping while a document saves lets it finish and skips the rest', async () => {
  const files = [entry('a-notes.txt', 'document', 500), entry('b-call.mp3', 'audio', 1_572_864), entry('c-old.md', 'document', 2048, true),
    entry('d-more.vtt', 'document', 3 * 2 ** 30)];
  const page = await openList({
    answers: { pick_import_folder: '/home/u/Imports/', scan_import_folder: files, import_preview: { ...doc, format: 'txt', title: 'A notes' } },
    hold: ['save_imported_meeting'],
  });
  await choose(page, /Import folder/);
  const dialog = page.getByRole('dialog', { name: 'Import folder “Imports”' });
  await dialog.getByText('Recordings are transcribed on-device one at a time; documents are parsed and saved. Everything lands in No folder.').waitFor();
  const row = (name) => dialog.locator(`[data-file="${name}"]`);
  assert.equal(await row('a-notes.txt').getByText('1 KB', { exact: true }).count(), 1);
  assert.equal(await row('b-call.mp3').getByText('1.5 MB', { exact: true }).count(), 1);
  assert.equal(await row('c-old.md').getByText('2 KB · imported before', { exact: true }).count(), 1);
  assert.equal(await row('d-more.vtt').getByText('3.0 GB', { exact: true }).count(), 1);
  assert.deepEqual(await Promise.all(files.map((f) => dialog.getByRole('checkbox', { name: f.filename }).isChecked())), [true, true, false, true]);
  await dialog.getByText('3 of 4 selected').waitFor();
  await dialog.getByRole('checkbox', { name: 'd-more.vtt' }).uncheck();
  await dialog.getByText('2 of 4 selected').waitFor();
  await dialog.getByRole('checkbox', { name: 'd-more.vtt' }).check();
  await shot(page, 'import-folder-dialog.png');

  await dialog.getByRole('button', { name: 'Import 3 files' }).click();
  await page.waitForFunction(() => (window.__held.save_imported_meeting ?? []).length === 1);
  assert.deepEqual(await listeners(page), [1, 1, 0]);
  assert.equal(await dialog.getByRole('checkbox', { name: 'b-call.mp3' }).isDisabled(), true);
  await dialog.getByRole('button', { name: 'Stop after current file' }).click();
  await page.waitForFunction(() => window.__meetings.mock.callsOf('cancel_audio_import').length === 1);
  const listsBefore = (await calls(page, 'list_meetings')).length;
  await release(page, 'save_imported_meeting', { id: 'a1' });
  await dialog.getByText('Done — 1 imported.').waitFor();
  assert.equal(await row('a-notes.txt').getByLabel('Imported').count(), 1);
  assert.equal(await row('b-call.mp3').getByText('skipped').count(), 1);
  assert.equal(await row('d-more.vtt').getByText('skipped').count(), 1);
  assert.equal(await row('c-old.md').getByText('skipped').count(), 0);
  assert.deepEqual(await calls(page, 'import_audio_file'), []);
  assert.deepEqual((await calls(page, 'import_preview')).map((a) => a.path), ['/in/a-notes.txt']);
  const [saved] = await calls(page, 'save_imported_meeting');
  assert.deepEqual([saved.title, saved.projectId, saved.originalFilename], ['A notes', null, 'a-notes.txt']);
  assert.deepEqual(await listeners(page), [0, 0, 0]);
  await page.waitForFunction((n) => window.__meetings.mock.callsOf('list_meetings').length > n, listsBefore);
  assert.deepEqual(await tracked(page), [['meeting_imported', { connector: 'bulk_folder', count: '1' }], ['once:first_meeting_captured', { source: 'import' }]]);
  await dialog.getByRole('button', { name: 'Close' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
});

test('a folder: a failing file does not stop the others; the running recording shows its share', async () => {
  const files = [entry('a.pdf', 'document', 10), entry('b.m4a', 'audio', 10), entry('c.txt', 'document', 10)];
  const page = await openList({
    answers: { pick_import_folder: '/in', scan_import_folder: files, save_imported_meeting: { id: 'x' } },
    hold: ['import_audio_file', 'import_preview'],
  });
  await choose(page, /Import folder/);
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: 'Import 3 files' }).click();
  await release(page, 'import_preview', undefined, 'could not extract PDF text: broken xref');
  await page.waitForFunction(() => (window.__held.import_audio_file ?? []).length === 1);
  await fire(page, 'import://progress', { processed_ms: 1, total_ms: 4 });
  await dialog.locator('[data-file="b.m4a"]').getByText('25%').waitFor();
  await release(page, 'import_audio_file', { id: 'r' });
  await release(page, 'import_preview', { ...doc, title: 'C' });
  await dialog.getByText('Done — 2 imported, 1 failed.').waitFor();
  await dialog.locator('[data-file="a.pdf"]').getByText('1 KB · could not extract PDF text: broken xref').waitFor();
  assert.deepEqual((await calls(page, 'import_audio_file'))[0], { path: '/in/b.m4a', title: null, projectId: null, engine: 'whisper', voiceprints: false });
});

test('a folder where everything was imported before starts with nothing ticked; an empty folder says what is supported', async () => {
  const page = await openList({
    answers: { pick_import_folder: '/in/old', scan_import_folder: [entry('a.txt', 'document', 1, true), entry('b.mp3', 'audio', 1, true)] },
  });
  await choose(page, /Import folder/);
  const dialog = page.getByRole('dialog', { name: 'Import folder “old”' });
  await dialog.getByText('0 of 2 selected').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Import 0 files' }).isDisabled(), true);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  await page.evaluate(() => window.__meetings.mock.answer('scan_import_folder', []));
  await choose(page, /Import folder/);
  await page.getByText('No importable files found — supported: audio/video recordings, DOCX, PDF, TXT, MD, VTT.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Import 0 files' }).isDisabled(), true);
});
