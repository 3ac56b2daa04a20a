// Renaming a speaker from the keyboard in chromium over the mock host: Enter
// in the name field does what the button does, once, and the dialog stays shut.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { calls, installBackend, meetingRecord, openHarness, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; });

const SEGMENTS = [
  { t0_ms: 0, t1_ms: 3000, speaker: 'Speaker 1', text: 'Shall we start with the budget?' },
  { t0_ms: 4000, t1_ms: 7000, speaker: 'Speaker 2', text: 'Yes, the numbers came in.' },
  { t0_ms: 8000, t1_ms: 9000, speaker: 'Speaker 2', text: 'They look fine.' },
];

async function open() {
  ctx = await openHarness(h);
  await installBackend(ctx.page, { meeting: meetingRecord({ segments: SEGMENTS }) });
  await ctx.page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
  await ctx.page.getByText('They look fine.').waitFor();
  return ctx.page;
}

// How the typed name is sent: [what, how].
const SUBMITS = [
  ['Enter in the field', (dialog) => dialog.getByRole('combobox', { name: 'Speaker name' }).press('Enter')],
  ['the button', (dialog) => dialog.getByRole('button', { name: 'Rename speaker' }).click()],
];

for (const [how, submit] of SUBMITS) {
  test(`renaming with ${how}: one rename, the dialog closes and stays closed`, async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Speaker 2' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Who is “Speaker 2”?' });
    await dialog.getByRole('combobox', { name: 'Speaker name' }).fill('  Ana Lopez ');
    await submit(dialog);
    await page.getByRole('button', { name: 'Ana Lopez' }).first().waitFor();
    // Long enough for a reopened dialog to have been drawn.
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Ana Lopez' }).count(), 2);
    assert.equal(await page.getByRole('button', { name: 'Speaker 2' }).count(), 0);
    assert.deepEqual(await calls(page, 'label_meeting_speaker'), [{ meetingId: 'm1', fromLabel: 'Speaker 2', name: 'Ana Lopez' }]);
    assert.deepEqual(ctx.errors, []);
  });
}

test('Enter on a blank name renames nothing and keeps the dialog open', async () => {
  const page = await open();
  await page.getByRole('button', { name: 'Speaker 1' }).first().click();
  const field = page.getByRole('dialog').getByRole('combobox', { name: 'Speaker name' });
  await field.fill('   ');
  await field.press('Enter');
  await page.waitForTimeout(100);
  assert.equal(await page.getByRole('dialog', { name: 'Who is “Speaker 1”?' }).count(), 1);
  assert.deepEqual(await calls(page, 'label_meeting_speaker'), []);
});
