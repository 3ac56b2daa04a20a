// Whole-program test of the import dialogs: sonvel --browser on a temporary
// data folder, the real pages in headless chromium, the real import
// commands. The browser's own file chooser is answered with a WebVTT file
// the test wrote.
//   env: SONVEL, SONVEL_IPC, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageIpc as ipc, withSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

let inDir;

const VTT = `WEBVTT

00:00:01.000 --> 00:00:04.000
<v Ana>Morning, the pricing sheet is ready.

00:00:05.000 --> 00:00:08.500
<v Bo>Great, send it to the enterprise team.

00:00:09.000 --> 00:00:12.000
<v Ana>Will do before Friday.
`;

const app = withSonvel('import-e2e', {
  prepare: () => {
    inDir = mkdtempSync(join(tmpdir(), 'sonvel-import-e2e-in-'));
    writeFileSync(join(inDir, 'pricing-call.vtt'), VTT);
  },
  saveFolder: true, chromium,
  cleanup: () => { if (inDir) rmSync(inDir, { recursive: true, force: true }); },
});

test('a WebVTT file chosen in the dialog is previewed and stored as a meeting with its speakers', async () => {
  const page = await app.browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  const vttPath = join(inDir, 'pricing-call.vtt');
  await page.goto(app.address, { waitUntil: 'load' });

  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.getByRole('menuitem', { name: /Import file/ }).click(),
  ]);
  await chooser.setFiles(vttPath);
  const dialog = page.getByRole('dialog', { name: 'Import “pricing-call.vtt”' });
  await dialog.getByText('Transcript', { exact: true }).waitFor();
  await dialog.getByText('3 lines · Ana, Bo').waitFor();
  await dialog.getByText('Bo: Great, send it to the enterprise team.').waitFor();
  await dialog.getByLabel('Meeting title').fill('Pricing call');
  await dialog.getByRole('button', { name: 'Import', exact: true }).click();

  // The new meeting opens on its page.
  await page.getByRole('textbox', { name: 'Meeting title' }).waitFor();
  const [meta] = await ipc(page, 'list_meetings', { projectId: null });
  assert.equal(meta.title, 'Pricing call');
  const meeting = await ipc(page, 'get_meeting', { id: meta.id });
  assert.deepEqual(meeting.segments.map((s) => [s.t0_ms, s.speaker, s.text]), [
    [1000, 'Ana', 'Morning, the pricing sheet is ready.'],
    [5000, 'Bo', 'Great, send it to the enterprise team.'],
    [9000, 'Ana', 'Will do before Friday.'],
  ]);
  const source = await ipc(page, 'get_meeting_import_source', { meetingId: meta.id });
  assert.deepEqual([source.original_filename, source.format], ['pricing-call.vtt', 'vtt']);

  assert.deepEqual(errors, []);
  await page.close();
});
