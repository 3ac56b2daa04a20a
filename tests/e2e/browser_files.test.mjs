// Whole-program test of imports and exports in the browser: sonvel --browser
// on a temporary data folder, the real pages in headless chromium. The
// browser's own file chooser picks (a WebVTT file, a recording, a folder),
// the files travel to the host and the real import commands read them; an
// export arrives as a download and is read back; the save folder is typed.
// The speech model's download address points at a fake on 127.0.0.1 that has
// no model, so a recording's import ends with that error and no request
// leaves this computer.
//   env: SONVEL, SONVEL_IPC, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageIpc as ipc, until, withSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const VTT = `WEBVTT

00:00:01.000 --> 00:00:04.000
<v Ana>Morning, the pricing sheet is ready.

00:00:05.000 --> 00:00:08.500
<v Bo>Great, send it to the enterprise team.
`;

/** A second of 16-bit mono silence at 16 kHz. */
function silentWav() {
  const samples = 16000;
  const b = Buffer.alloc(44 + samples * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + samples * 2, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24); b.writeUInt32LE(32000, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(samples * 2, 40);
  return b;
}

const transfers = () => join(app.dataDir, 'transfers');
const staged = () => (existsSync(transfers()) ? readdirSync(transfers()) : []);

let saveDir, inDir, noModels;
const app = withSonvel('files-e2e', {
  prepare: async () => {
    saveDir = mkdtempSync(join(tmpdir(), 'sonvel-files-e2e-save-'));
    inDir = mkdtempSync(join(tmpdir(), 'sonvel-files-e2e-in-'));
    writeFileSync(join(inDir, 'pricing-call.vtt'), VTT);
    writeFileSync(join(inDir, 'standup.wav'), silentWav());
    // A folder as a user keeps it: notes at two levels, a hidden file, a
    // meeting folder of the app's own, and something that is not importable.
    const folder = join(inDir, 'Q3 calls');
    mkdirSync(join(folder, 'week 2', '.cache'), { recursive: true });
    writeFileSync(join(folder, 'kickoff.vtt'), VTT);
    writeFileSync(join(folder, 'week 2', 'retro notes.md'), '# Retro\n\nAna: ship it.\n');
    writeFileSync(join(folder, 'week 2', 'summary.md'), '# not again');
    writeFileSync(join(folder, 'week 2', '.cache', 'old.vtt'), VTT);
    writeFileSync(join(folder, 'budget.xlsx'), 'x');
    noModels = createServer((req, res) => { res.writeHead(404); res.end(); });
    await new Promise((r) => noModels.listen(0, '127.0.0.1', r));
  },
  settings: () => ({ 'models.whisper_url': `http://127.0.0.1:${noModels.address().port}/ggml-base.en.bin` }),
  chromium,
  cleanup: () => {
    noModels?.close();
    for (const d of [saveDir, inDir]) if (d) rmSync(d, { recursive: true, force: true });
  },
});

async function openPage() {
  const context = await app.browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(app.address, { waitUntil: 'load' });
  return { context, page, errors };
}

/** Opens the import menu's item and answers the browser's chooser with `paths`. */
async function choose(page, item, paths) {
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.getByRole('menuitem', { name: item }).click(),
  ]);
  await chooser.setFiles(paths);
}

test('the typed save folder is checked like a chosen one and then used', async () => {
  const { context, page, errors } = await openPage();
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'Storage' }).click();
  const field = page.getByRole('textbox', { name: 'Save folder' });
  await field.fill('/');
  await page.getByRole('button', { name: 'Use this folder' }).click();
  await page.getByText('this folder cannot hold meetings: it is the root folder').waitFor();
  await field.fill(saveDir);
  await page.getByRole('button', { name: 'Use this folder' }).click();
  await page.getByRole('status').filter({ hasText: 'Saved' }).first().waitFor();
  assert.equal(await ipc(page, 'get_save_folder'), saveDir);
  assert.equal(await page.getByText(/not available in the browser/).count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a WebVTT file from the browser\'s chooser is uploaded, previewed and stored; the upload is removed', async () => {
  const { context, page, errors } = await openPage();
  await choose(page, /Import file/, join(inDir, 'pricing-call.vtt'));
  const dialog = page.getByRole('dialog', { name: 'Import “pricing-call.vtt”' });
  await dialog.getByText('2 lines · Ana, Bo').waitFor();
  assert.equal(staged().length, 1, 'the upload waits in the transfer folder while the dialog is open');
  await dialog.getByLabel('Meeting title').fill('Pricing call');
  await dialog.getByRole('button', { name: 'Import', exact: true }).click();
  await page.getByRole('textbox', { name: 'Meeting title' }).waitFor();
  const meta = (await ipc(page, 'list_meetings', { projectId: null })).find((m) => m.title === 'Pricing call');
  const meeting = await ipc(page, 'get_meeting', { id: meta.id });
  assert.deepEqual(meeting.segments.map((s) => [s.speaker, s.text]), [
    ['Ana', 'Morning, the pricing sheet is ready.'],
    ['Bo', 'Great, send it to the enterprise team.'],
  ]);
  const source = await ipc(page, 'get_meeting_import_source', { meetingId: meta.id });
  assert.equal(source.original_filename, 'pricing-call.vtt');
  await until('the upload to be removed', () => staged().length === 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a recording from the chooser goes to the audio import; closing the dialog removes it', async () => {
  const { context, page, errors } = await openPage();
  await choose(page, /Import file/, join(inDir, 'standup.wav'));
  const dialog = page.getByRole('dialog', { name: 'Import recording “standup.wav”' });
  await dialog.getByLabel('Meeting title').waitFor();
  const calls = [];
  page.on('request', (r) => { if (r.url().includes('/ipc/import_audio_file')) calls.push(JSON.parse(r.postData())); });
  await dialog.getByRole('button', { name: 'Transcribe & import' }).click();
  // Decoded from the uploaded file; then the speech model is not to be had.
  await dialog.getByRole('alert').waitFor();
  assert.equal(calls.length, 1);
  assert.ok(calls[0].path.startsWith(join(app.dataDir, 'transfers') + '/'), calls[0].path);
  assert.ok(calls[0].path.endsWith('/standup.wav'));
  const text = await dialog.getByRole('alert').innerText();
  // Only a file that was read whole gets as far as the speech model.
  assert.match(text, /download failed/);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await until('the upload to be removed', () => staged().length === 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a folder from the chooser: only what a folder import takes is sent, scanned and imported', async () => {
  const { context, page, errors } = await openPage();
  const uploads = [];
  page.on('request', (r) => { if (r.url().includes('/upload?')) uploads.push(new URL(r.url()).searchParams.get('name')); });
  await choose(page, /Import folder/, join(inDir, 'Q3 calls'));
  const dialog = page.getByRole('dialog', { name: 'Import folder “Q3 calls”' });
  await dialog.getByRole('list', { name: 'Files' }).waitFor();
  assert.deepEqual(uploads.sort(), ['Q3 calls/kickoff.vtt', 'Q3 calls/week 2/retro notes.md']);
  await dialog.getByRole('button', { name: /Import 2 files/ }).click();
  await dialog.getByRole('button', { name: 'Close' }).click();
  const titles = (await ipc(page, 'list_meetings', { projectId: null })).map((m) => m.title);
  assert.ok(titles.includes('kickoff'), titles.join(', '));
  assert.ok(titles.some((t) => /retro/i.test(t)), titles.join(', '));
  await until('the uploads to be removed', () => staged().length === 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('exports arrive as downloads with the proposed name and read back; a failed build gives no file', async () => {
  const { context, page, errors } = await openPage();
  const meta = (await ipc(page, 'list_meetings', { projectId: null })).find((m) => m.title === 'Pricing call');
  await page.getByText('Pricing call').first().click();
  await page.getByRole('textbox', { name: 'Meeting title' }).waitFor();
  for (const [format, label, magic] of [['pdf', 'PDF (.pdf)', '%PDF-'], ['docx', 'Word (.docx)', 'PK']]) {
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('menuitem', { name: new RegExp(label.replace(/[().]/g, '\\$&')) }).click(),
    ]);
    assert.equal(download.suggestedFilename(), `Pricing call.${format}`);
    const file = join(inDir, `out.${format}`);
    await download.saveAs(file);
    const bytes = readFileSync(file);
    assert.equal(bytes.subarray(0, magic.length).toString('latin1'), magic);
    if (format === 'pdf') assert.match(bytes.toString('latin1'), /Pricing call/);
    else assert.match(execFileSync('unzip', ['-p', file, 'word/document.xml']).toString(), /enterprise team/);
  }
  // The build fails (the meeting is gone meanwhile): the page's error line, no download.
  let downloads = 0;
  page.on('download', () => { downloads += 1; });
  await ipc(page, 'delete_meeting', { id: meta.id });
  await page.getByRole('button', { name: 'Export', exact: true }).click();
  await page.getByRole('menuitem', { name: /PDF \(\.pdf\)/ }).click();
  await page.getByRole('alert').first().waitFor();
  assert.equal(downloads, 0);
  assert.deepEqual(staged(), []);
  assert.deepEqual(errors, []);
  await context.close();
});
