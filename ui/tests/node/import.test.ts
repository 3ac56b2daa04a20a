import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { FolderImportFile, ImportPreview, Segment } from '../../src/bridge/records.ts';
import {
  type FileState, FOLDER_FILE_LIMIT, FolderImportRun, RECONSTRUCTION_PROMPT, fileNameOf, folderUploadPlan, formatForUsage,
  importFilesLabel, importPercent,
  initiallyTicked, isRecording, isTranscript, outcomeText, previewText, reconstructSpeakers, sizeText, speakersLine,
  statusText, titleFromFileName,
} from '../../src/features/import/imports.ts';

const seg = (speaker: string, text = 'hi'): Segment => ({ t0_ms: 0, t1_ms: 1000, speaker, text });
const preview = (over: Partial<ImportPreview> = {}): ImportPreview =>
  ({ kind: 'document', format: 'txt', title: 'Notes', segments: [], text: 'plain words', ...over });

test('recordings are told by the last extension, in any case', () => {
  const cases: [string, boolean][] = [
    ['call.MP4', true], ['call.m4a', true], ['a.b.WebM', true], ['x.mkv', true], ['talk.vtt', false], ['mp3', false],
    ['notes.mp3.txt', false], ['movie.mp4.', false], ['', false],
  ];
  for (const [name, want] of cases) assert.equal(isRecording(name), want, name);
});

test('file names and titles from paths', () => {
  assert.deepEqual(['/home/u/calls/standup.vtt', 'C:\\calls\\a.mp3', 'mixed/dir\\b.docx', 'bare.md'].map(fileNameOf),
    ['standup.vtt', 'a.mp3', 'b.docx', 'bare.md']);
  assert.deepEqual(['call.final.m4a', 'noext', '.hidden', 'x.'].map(titleFromFileName), ['call.final', 'noext', '.hidden', 'x']);
});

test('sizes: KB rounded and at least 1, then MB and GB with one decimal', () => {
  const cases: [number, string][] = [
    [0, '1 KB'], [500, '1 KB'], [1536, '2 KB'], [1024 * 1024 - 1, '1024 KB'], [1_048_576, '1.0 MB'], [1_572_864, '1.5 MB'],
    [2 ** 30, '1.0 GB'], [3.25 * 2 ** 30, '3.3 GB'],
  ];
  for (const [bytes, want] of cases) assert.equal(sizeText(bytes), want, String(bytes));
});

test('a transcript needs its kind and at least one segment', () => {
  assert.equal(isTranscript(preview({ kind: 'transcript', segments: [seg('A')] })), true);
  assert.equal(isTranscript(preview({ kind: 'transcript', segments: [] })), false);
  assert.equal(isTranscript(preview({ kind: 'document', segments: [seg('A')] })), false);
});

test('speakers in order of first appearance, four named and the rest counted', () => {
  assert.equal(speakersLine([seg('Bo'), seg('Ana'), seg('Bo')]), '3 lines · Bo, Ana');
  const six = ['A', 'B', 'C', 'D', 'E', 'F', 'A'].map((s) => seg(s));
  assert.equal(speakersLine(six), '7 lines · A, B, C, D +2 more');
  assert.equal(speakersLine(six.slice(0, 4)), '4 lines · A, B, C, D');
});

test('the preview box: eight transcript lines, or 600 characters without splitting one', () => {
  const lines = Array.from({ length: 10 }, (_, i) => seg(`S${i}`, `line ${i}`));
  const shown = previewText(preview({ kind: 'transcript', segments: lines })).split('\n');
  assert.deepEqual([shown.length, shown[0], shown[7]], [8, 'S0: line 0', 'S7: line 7']);
  const text = `${'a'.repeat(599)}😀tail`;
  assert.equal(previewText(preview({ text })), `${'a'.repeat(599)}😀`);
});

test('progress texts and shares', () => {
  assert.deepEqual([null, { state: 'decoding', message: '' }, { state: 'x', message: 'Transcribing 2/5' }, {}].map(statusText),
    ['Working…', 'decoding', 'Transcribing 2/5', 'Working…']);
  assert.deepEqual([null, { processed_ms: 5, total_ms: 0 }, { processed_ms: 1, total_ms: 3 }, { processed_ms: 9, total_ms: 4 }].map(importPercent),
    [null, null, 33, 100]);
});

test('formats as usage data knows them', () => {
  assert.deepEqual(['VTT', 'docx', 'pages', ''].map(formatForUsage), ['vtt', 'docx', 'other', 'other']);
});

test('folder footer and button texts', () => {
  assert.deepEqual([0, 1, 2].map(importFilesLabel), ['Import 0 files', 'Import 1 file', 'Import 2 files']);
  assert.equal(outcomeText({ imported: 3, failed: 0 }), 'Done — 3 imported.');
  assert.equal(outcomeText({ imported: 0, failed: 2 }), 'Done — 0 imported, 2 failed.');
});

test('speaker reconstruction: the fixed prompt, the document text kept, no structure is null', async () => {
  const asked: [string, string][] = [];
  const doc = preview({ text: 'Ana said hello. Bo agreed.', format: 'docx' });
  const parsed = preview({ kind: 'transcript', format: 'docx', title: 'T', segments: [seg('Ana'), seg('Bo')], text: 'Ana: hello\nBo: agreed' });
  const found = await reconstructSpeakers(doc, 'My title', async (u, s) => { asked.push([u, s]); return 'Ana: hello\nBo: agreed'; },
    async (text, format, title) => { assert.deepEqual([text, format, title], ['Ana: hello\nBo: agreed', 'docx', 'My title']); return parsed; });
  assert.deepEqual(asked, [['Ana said hello. Bo agreed.', RECONSTRUCTION_PROMPT]]);
  assert.equal(found?.preview.text, 'Ana said hello. Bo agreed.');
  assert.equal(found?.preview.segments.length, 2);
  assert.equal(found?.answer, 'Ana: hello\nBo: agreed');
  assert.ok(RECONSTRUCTION_PROMPT.startsWith('You reconstruct meeting transcripts.') && RECONSTRUCTION_PROMPT.endsWith('No headers, no commentary.'));
  assert.equal(await reconstructSpeakers(doc, 'x', async () => 'no turns here', async () => preview()), null);
});

// --- folder runs ---------------------------------------------------------------------

const file = (name: string, kind = 'document', before = false): FolderImportFile =>
  ({ path: `/in/${name}`, filename: name, kind, size_bytes: 10, already_imported: before });

/** Steps that wait for the test: each started import is a promise the test settles. */
function scripted() {
  const started: { name: string; resolve: () => void; reject: (e: unknown) => void }[] = [];
  let cancels = 0;
  const step = (f: FolderImportFile) => new Promise<unknown>((resolve, reject) => { started.push({ name: f.filename, resolve: () => resolve(null), reject }); });
  const states: string[] = [];
  const onState = (p: string, s: FileState) => states.push(`${p.slice(4)}:${s.state}${s.state === 'failed' ? `(${s.error})` : ''}`);
  return {
    started, states, onState, cancels: () => cancels,
    steps: { importRecording: step, importDocument: step, cancelRecording: async () => { cancels++; } },
  };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

test('folder run: ticked files in order, a failure does not stop the rest, unticked are left alone', async () => {
  const s = scripted();
  const files = [file('a.txt'), file('b.mp3', 'audio'), file('c.md', 'document', true), file('d.vtt')];
  assert.deepEqual([...initiallyTicked(files)], ['/in/a.txt', '/in/b.mp3', '/in/d.vtt']);
  const run = new FolderImportRun(s.steps, s.onState);
  const out = run.run(files, initiallyTicked(files));
  await tick(); s.started[0].resolve();
  await tick(); s.started[1].reject('could not decode: bad header');
  await tick(); s.started[2].resolve();
  assert.deepEqual(await out, { imported: 2, failed: 1 });
  assert.deepEqual(s.started.map((x) => x.name), ['a.txt', 'b.mp3', 'd.vtt']);
  assert.deepEqual(s.states, ['a.txt:running', 'a.txt:done', 'b.mp3:running', 'b.mp3:failed(could not decode: bad header)', 'd.vtt:running', 'd.vtt:done']);
});

test('folder run: stopping while a document saves lets it finish and skips the rest', async () => {
  const s = scripted();
  const files = [file('a.txt'), file('b.mp3', 'audio'), file('c.md')];
  const run = new FolderImportRun(s.steps, s.onState);
  const out = run.run(files, initiallyTicked(files));
  await tick();
  run.stop();
  run.stop();
  s.started[0].resolve();
  assert.deepEqual(await out, { imported: 1, failed: 0 });
  assert.equal(s.cancels(), 1);
  assert.deepEqual(s.states, ['a.txt:running', 'a.txt:done', 'b.mp3:skipped', 'c.md:skipped']);
});

test('folder run: stopping a running recording marks it skipped, not failed', async () => {
  const s = scripted();
  const files = [file('a.mp3', 'audio'), file('b.txt')];
  const run = new FolderImportRun(s.steps, s.onState);
  const out = run.run(files, initiallyTicked(files));
  await tick();
  run.stop();
  s.started[0].reject('import cancelled');
  assert.deepEqual(await out, { imported: 0, failed: 0 });
  assert.deepEqual(s.states, ['a.mp3:running', 'a.mp3:skipped', 'b.txt:skipped']);
});

test('folder run: everything imported before means nothing ticked and nothing run', async () => {
  const s = scripted();
  const files = [file('a.txt', 'document', true), file('b.mp3', 'audio', true)];
  assert.equal(initiallyTicked(files).size, 0);
  assert.deepEqual(await new FolderImportRun(s.steps, s.onState).run(files, initiallyTicked(files)), { imported: 0, failed: 0 });
  assert.deepEqual(s.states, []);
});

test('a folder from the browser: only what the folder scan would take is sent', () => {
  const f = (webkitRelativePath: string) => ({ webkitRelativePath });
  const cases: [string, boolean][] = [
    ['Calls/kickoff.vtt', true],
    ['Calls/a/b/c/d/deep.MP3', true],
    ['Calls/a/b/c/d/e/too-deep.mp3', false],
    ['Calls/.hidden.vtt', false],
    ['Calls/.git/notes.md', false],
    ['Calls/2024/Summary.md', false],
    ['Calls/2024/transcript.md', false],
    ['Calls/2024/notes.md', false],
    ['Calls/minutes.md', true],
    ['Calls/budget.xlsx', false],
    ['Calls/README', false],
    ['Calls//empty-part.vtt', false],
  ];
  const plan = folderUploadPlan(cases.map(([p]) => f(p)));
  assert.equal(plan.root, 'Calls');
  assert.deepEqual(plan.take.map((t) => t.name), cases.filter(([, taken]) => taken).map(([p]) => p).sort());
  // Ten thousand files: the first 500 by path, nothing more is sent.
  const many = Array.from({ length: 10_000 }, (_, i) => f(`Big/${String(i).padStart(5, '0')}.txt`));
  const big = folderUploadPlan(many);
  assert.equal(big.take.length, FOLDER_FILE_LIMIT);
  assert.equal(big.take[0].name, 'Big/00000.txt');
  assert.equal(big.take[499].name, 'Big/00499.txt');
});
