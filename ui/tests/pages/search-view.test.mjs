// The search view alone over the mock host: what reaches the backend, what
// shows for answers, stale answers and failures.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, launch, startServer } from './support.mjs';

let browser;
let srv;
let context;
let page;
before(async () => {
  srv = await startServer(join(OUT, 'test-dist'));
  browser = await launch();
});
after(async () => { await browser?.close(); await srv?.close(); });
beforeEach(async () => {
  await context?.close();
  context = await browser.newContext();
  page = await context.newPage();
  await page.clock.install({ time: Date.UTC(2026, 0, 5, 10) });
  await page.goto(`${srv.base}/tests/harness/harness.html`);
  await page.waitForFunction(() => window.__harness !== undefined);
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
});

const row = (id, title) => ({ id, title, project_id: null, created_at: Date.UTC(2026, 0, 1), has_summary: false, snippet: `about ${title}`, is_favorite: false });

test('typed text reaches the backend unchanged once typing paused, and shows as typed', async () => {
  await page.evaluate(() => {
    window.__harness.mock.handle('search_meetings', (a) => (a.query === '' ? [] : [{
      id: 'm1', title: a.query, project_id: null, created_at: 0, has_summary: false, snippet: '', is_favorite: false,
    }]));
    window.__opened = window.__harness.mountSearch();
  });
  await page.clock.runFor(150);
  const field = page.getByRole('textbox', { name: 'Search your meetings' });
  assert.equal(await field.evaluate((el) => el === document.activeElement), true);
  const typed = `50% _off_ "quotes" <b>bold</b>`;
  await field.fill(typed);
  await page.clock.runFor(150);
  await page.getByRole('button', { name: new RegExp('50%') }).waitFor();
  const asked = await page.evaluate(() => window.__harness.mock.callsOf('search_meetings'));
  // The empty field is asked too (it lists what the backend returns for it).
  assert.deepEqual(asked, [{ query: '' }, { query: typed }]);
  assert.equal(await page.locator('#view-root b').count(), 0);
  await page.getByText(typed, { exact: true }).click();
  assert.deepEqual(await page.evaluate(() => window.__opened), ['m1']);
});

test('an answer for an outdated text is dropped; "No matches." only for a non-empty field', async () => {
  await page.evaluate(() => {
    const { mock } = window.__harness;
    window.__release = {};
    mock.handle('search_meetings', (a) => new Promise((r) => { window.__release[a.query] = r; }));
    window.__harness.mountSearch();
  });
  const field = page.getByRole('textbox', { name: 'Search your meetings' });
  await page.clock.runFor(150);
  await page.evaluate(() => window.__release['']([]));
  assert.equal(await page.getByText('No matches.').count(), 0);
  await field.fill('old');
  await page.clock.runFor(150);
  await field.fill('new');
  await page.clock.runFor(150);
  await page.evaluate(([a, b]) => { window.__release.new([a]); window.__release.old([b]); }, [row('n', 'New answer'), row('o', 'Old answer')]);
  await page.getByText('New answer', { exact: true }).waitFor();
  assert.equal(await page.getByText('Old answer', { exact: true }).count(), 0);
  await field.fill('nothing');
  await page.clock.runFor(150);
  await page.evaluate(() => window.__release.nothing([]));
  await page.getByText('No matches.').waitFor();
});

test('a failed search shows the error with Retry, not "No matches."', async () => {
  await page.evaluate(() => {
    window.__harness.mock.fail('search_meetings', 'search index is rebuilding');
    window.__harness.mountSearch();
  });
  await page.getByRole('textbox', { name: 'Search your meetings' }).fill('plan');
  await page.clock.runFor(150);
  await page.getByText('search index is rebuilding').waitFor();
  assert.equal(await page.getByText('No matches.').count(), 0);
  await page.evaluate((r) => window.__harness.mock.answer('search_meetings', [r]), row('p', 'Planning'));
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.getByText('Planning', { exact: true }).waitFor();
});
