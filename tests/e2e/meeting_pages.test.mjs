// Whole-program test of the meeting pages: sonvel --browser on a temporary
// data folder, the real pages in headless chromium, the real commands.
// A seeded meeting is opened, retitled and given notes that are read back
// from its notes.md; a recording's live segments travel the browser host's
// event path and are saved by the real save_meeting. No sound server runs
// here, so the start fails and the page keeps what arrives (start error
// banner, Stop keeps the live segments).
//   env: SONVEL, SONVEL_IPC, UI_DIR (for playwright-core), CHROMIUM (optional)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { keptItem, openMainWindow, pageIpc as ipc, saveMeeting, until, withSonvel } from './support.mjs';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

let seeded;
const SHOTS = process.env.SONVEL_SHOTS;

const app = withSonvel('pages-e2e', {
  saveFolder: true, chromium,
  seed: ({ env }) => {
    seeded = saveMeeting(env, { title: 'Weekly sync', segments: [
      { t0_ms: 0, t1_ms: 2000, speaker: 'Speaker 1', text: 'Morning, let us look at the budget.' },
      { t0_ms: 3000, t1_ms: 5000, speaker: 'Ana', text: 'The numbers came in yesterday.' },
    ] });
  },
});

async function notesFile(page) {
  const m = await ipc(page, 'get_meeting', { id: seeded.id });
  const path = join(m.dir_path, 'notes.md');
  return existsSync(path) ? readFileSync(path, 'utf8') : '';
}

test('a seeded meeting: title and notes edited on the page land in its notes.md', async () => {
  const { page, errors } = await openMainWindow(app);
  await page.getByRole('button', { name: /Weekly sync/ }).first().click();
  const title = page.getByRole('textbox', { name: 'Meeting title' });
  await title.waitFor();
  await page.getByText('The numbers came in yesterday.').waitFor();

  await title.fill('   ');
  await title.press('Enter');
  assert.equal(await title.inputValue(), 'Weekly sync');
  await title.fill('Weekly sync — budget');
  await title.press('Enter');
  await until('the new title', async () => (await ipc(page, 'get_meeting', { id: seeded.id })).title === 'Weekly sync — budget');

  const input = page.getByRole('textbox', { name: 'New note' });
  await input.fill('Ask Ana about Q3');
  await input.press('Control+Enter');
  await until('the first note in notes.md', async () => (await notesFile(page)).includes('Ask Ana about Q3'));
  await input.fill('Book the venue');
  await page.getByRole('button', { name: 'Add note' }).click();
  await until('both notes in notes.md', async () => (await notesFile(page)) === '# Weekly sync — budget — Notes\n\nAsk Ana about Q3\n\nBook the venue\n');
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'meeting-page.png') });

  const first = page.locator('li', { hasText: 'Ask Ana about Q3' });
  await first.getByRole('button', { name: 'Edit' }).click();
  await page.getByRole('textbox', { name: 'Edit note' }).fill('Ask Ana about Q3 and Q4');
  await page.getByRole('button', { name: 'Save' }).click();
  await until('the edited note', async () => (await notesFile(page)).includes('Ask Ana about Q3 and Q4\n\nBook the venue'));

  page.once('dialog', (d) => void d.accept());
  await page.locator('li', { hasText: 'Book the venue' }).getByRole('button', { name: 'Delete' }).click();
  await until('the deleted note gone', async () => (await notesFile(page)) === '# Weekly sync — budget — Notes\n\nAsk Ana about Q3 and Q4\n');
  const entries = await ipc(page, 'list_note_entries', { meetingId: seeded.id });
  assert.deepEqual(entries.map((e) => e.text), ['Ask Ana about Q3 and Q4']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a recording: live segments over the event path, Stop after a failed start keeps them, save_meeting stores them', async () => {
  const { page, errors } = await openMainWindow(app);
  await page.getByRole('button', { name: 'New Recording' }).first().click();
  const consent = page.getByRole('dialog', { name: 'Before you record' });
  await consent.waitFor();
  await consent.getByRole('button', { name: 'Start recording' }).click();
  // No sound server runs here, so the start fails and the page keeps what arrives.
  await page.getByRole('alert').getByText(/no input \(microphone\) device found|start_recording/).waitFor();
  await page.getByRole('textbox', { name: 'Your notes' }).fill('decide on the venue');
  // The page listens on the host's event stream; the segments come back through it.
  for (const [i, text] of ['We should book the hall.', 'Agreed, before Friday.'].entries()) {
    await ipc(page, 'host:emit', { event: 'transcript://segment', payload: { t0_ms: i * 4000, t1_ms: i * 4000 + 3000, speaker: i ? 'Ana' : 'Me', text }, target: null });
  }
  await ipc(page, 'host:emit', { event: 'transcript://segment', payload: { bogus: true }, target: null });
  await page.getByText('Agreed, before Friday.').waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'live-page.png') });
  await page.getByRole('button', { name: 'Stop' }).click();
  // The saved meeting opens as the fresh one.
  await page.getByRole('textbox', { name: 'Meeting title' }).waitFor({ timeout: 20000 });
  const list = await ipc(page, 'list_meetings', { projectId: null });
  const saved = list.find((m) => m.id !== seeded.id);
  assert.ok(saved, JSON.stringify(list));
  assert.match(saved.title, /^Meeting · /);
  const m = await ipc(page, 'get_meeting', { id: saved.id });
  assert.deepEqual(m.segments.map((s) => s.text), ['We should book the hall.', 'Agreed, before Friday.']);
  assert.equal(m.notes, 'decide on the venue');
  assert.match(readFileSync(join(m.dir_path, 'transcript.md'), 'utf8'), /Agreed, before Friday\./);
  assert.equal(keptItem(app.dataDir, 'sonvel.liveNotesDraft'), null);
  assert.deepEqual(errors, []);
  await page.close();
});
