// Report buttons beside the AI output of the meeting page: each reports its
// own text and place, and none shows without the build's contact address.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installBackend, meetingRecord, openHarness, startHarness } from './meeting-support.mjs';
import { resetWebApp, webAppRoute, webAppState } from '../fakes/web-app.mjs';

let h;
let ctx;
const web = webAppState();
before(async () => {
  h = await startHarness();
  h.srv.host.routes.set('/fake/web/', webAppRoute(web, '/fake/web'));
});
after(async () => { resetWebApp(web); await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; resetWebApp(web); });

const PREPARED = 'Talking points\n- pricing\n\nAuto-prepared by Sonvel Meeting Copilot';
const entry = (id, text) => ({ id, meeting_id: 'm1', author_id: null, author_name: '', text, created_at: Date.now(), updated_at: Date.now() });

async function open(services) {
  ctx = await openHarness(h);
  await ctx.page.evaluate((s) => window.__meetings.setServices(s), services);
  await installBackend(ctx.page, {
    meeting: meetingRecord({ summary: '## Decisions\n- Ship on Friday' }),
    entries: [entry('e1', 'My own note'), entry('e2', PREPARED)],
  });
  await ctx.page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
  await ctx.page.getByText('Ship on Friday').waitFor();
  return ctx.page;
}

test('the summary and a prepared note each report their own text and place', async () => {
  const page = await open({ reportContact: 'reports@maker.example', webAppUrl: `${h.srv.base}/fake/web` });
  const buttons = page.getByRole('button', { name: 'Report inappropriate AI content' });
  // The summary's and the prepared note's; the user's own note has none.
  assert.equal(await buttons.count(), 2);
  const cases = [[0, 'summary', '## Decisions\n- Ship on Friday'], [1, 'dossier', PREPARED]];
  for (const [i, surface, output] of cases) {
    resetWebApp(web);
    await buttons.nth(i).click();
    const dialog = page.getByRole('dialog', { name: 'Report AI content' });
    await dialog.getByRole('radio', { name: 'Inaccurate or misleading' }).check();
    await dialog.getByRole('button', { name: 'Send report' }).click();
    await dialog.getByText('Thanks — your report was sent to Zelk Digital for review.').waitFor();
    await dialog.getByRole('button', { name: 'Done' }).click();
    assert.deepEqual([web.calls[0].body.surface, web.calls[0].body.output], [surface, output]);
  }
  assert.deepEqual(ctx.errors, []);
});

test('without a contact address the meeting page shows no report button', async () => {
  const page = await open({ reportContact: '', webAppUrl: '' });
  assert.equal(await page.getByRole('button', { name: 'Report inappropriate AI content' }).count(), 0);
  assert.deepEqual(ctx.errors, []);
});
