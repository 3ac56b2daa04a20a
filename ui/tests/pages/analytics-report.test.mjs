// The AI-content report dialog in chromium over the mock host, posting to the
// fake web app served beside the pages.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, launch, startServer, watchErrors } from './support.mjs';
import { failNext, resetWebApp, webAppRoute, webAppState } from '../fakes/web-app.mjs';

let srv;
let browser;
let context;
const web = webAppState();
before(async () => {
  srv = await startServer(join(OUT, 'test-dist'));
  srv.host.routes.set('/fake/web/', webAppRoute(web, '/fake/web'));
  browser = await launch();
});
after(async () => { resetWebApp(web); await browser?.close(); await srv?.close(); });
afterEach(async () => { await context?.close(); context = null; resetWebApp(web); });

const CONTACT = 'reports@maker.example';

async function open(props, services) {
  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
  const page = await context.newPage();
  const errors = watchErrors(page);
  const outside = [];
  page.on('request', (r) => { if (!r.url().startsWith(srv.base) && !r.url().startsWith('data:')) outside.push(r.url()); });
  await page.goto(`${srv.base}/tests/harness/knowledge.html`);
  await page.waitForFunction(() => window.__knowledge !== undefined);
  await page.evaluate(({ props, services }) => window.__knowledge.mountReport(props, services), { props, services });
  await page.getByText('AI output').waitFor();
  return { page, errors, outside };
}

const opened = (page) => page.evaluate(() => window.__knowledge.mock.callsOf('host:open_url').map((c) => c.url));
const tracked = (page) => page.evaluate(() => window.__knowledge.tracked.filter(([e]) => e === 'ai_content_reported'));

test('without a contact address there is no report button and nothing leaves the machine', async () => {
  const { page, errors, outside } = await open({ surface: 'summary', output: 'x' }, { reportContact: '', webAppUrl: '' });
  assert.equal(await page.getByRole('button', { name: /Report/ }).count(), 0);
  await page.waitForTimeout(100);
  assert.deepEqual(outside, []);
  assert.deepEqual(web.calls, []);
  assert.deepEqual(errors, []);
});

test('the dialog: category first, the output note and preview, then the report goes to the web app', async () => {
  const output = 'o'.repeat(8500);
  const { page, errors, outside } = await open({ surface: 'chat', output, model: 'anthropic/claude-haiku-5.5', route: 'byok' },
    { reportContact: CONTACT, webAppUrl: `${srv.base}/fake/web` });
  await page.getByRole('button', { name: 'Report inappropriate AI content' }).click();
  const dialog = page.getByRole('dialog', { name: 'Report AI content' });
  await dialog.getByText('Tell Zelk Digital about AI output that is harmful, wrong or inappropriate.').waitFor();
  const send = dialog.getByRole('button', { name: 'Send report' });
  assert.equal(await send.isDisabled(), true);
  await dialog.getByText('The text below will be sent to Zelk Digital for review. Only the first 8,000 characters are included.').waitFor();
  assert.equal((await dialog.getByTestId('report-preview').textContent()).length, 8000);
  await dialog.getByRole('checkbox', { name: 'Include the AI output in my report' }).uncheck();
  await dialog.getByText('Only your category and comment will be sent.').waitFor();
  assert.equal(await dialog.getByTestId('report-preview').count(), 0);
  await dialog.getByRole('checkbox', { name: 'Include the AI output in my report' }).check();
  await dialog.getByRole('radio', { name: 'Hate or harassment' }).check();
  await dialog.getByPlaceholder('What was wrong with it?').fill('  Slur in the answer.  ');
  assert.equal(await dialog.getByPlaceholder('What was wrong with it?').getAttribute('maxlength'), '2000');
  await send.click();
  await dialog.getByText('Thanks — your report was sent to Zelk Digital for review.').waitFor();
  const [call] = web.calls;
  assert.equal(call.path, '/api/ai/report');
  assert.equal(call.auth, null);
  assert.equal(call.body.output.length, 8000);
  assert.deepEqual({ ...call.body, output: undefined, app_version: undefined }, {
    category: 'hate', comment: 'Slur in the answer.', surface: 'chat', output: undefined, output_included: true, output_truncated: true,
    model: 'anthropic/claude-haiku-5.5', ai_route: 'byok', app_version: undefined, platform: 'linux', client: 'desktop',
  });
  assert.deepEqual(await tracked(page), [['ai_content_reported', { category: 'hate', surface: 'chat' }]]);
  await dialog.getByRole('button', { name: 'Done' }).click();
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.deepEqual(await opened(page), []);
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
});

test('when the web app refuses, a prefilled e-mail opens; when that fails too, the address is shown', async () => {
  const cases = [
    [() => {}, `We couldn't reach Sonvel's servers, so we opened a prefilled email to ${CONTACT}. Press Send in your mail app to finish the report.`],
    [(page) => page.evaluate(() => window.__knowledge.mock.fail('host:open_url', 'no mail app')),
      `We couldn't send the report or open your mail app. Please email ${CONTACT} and describe what you saw.`],
  ];
  for (const [setup, text] of cases) {
    failNext(web, '/api/ai/report', { status: 500, raw: 'oops' });
    const { page, errors } = await open({ surface: 'summary', output: 'Short answer.' }, { reportContact: CONTACT, webAppUrl: `${srv.base}/fake/web` });
    await setup(page);
    await page.getByRole('button', { name: 'Report inappropriate AI content' }).click();
    const dialog = page.getByRole('dialog', { name: 'Report AI content' });
    await dialog.getByRole('radio', { name: 'Privacy concern' }).check();
    await dialog.getByRole('button', { name: 'Send report' }).click();
    await dialog.getByText(text).waitFor();
    const urls = await opened(page);
    assert.equal(urls.length, 1);
    assert.match(urls[0], /^mailto:reports@maker\.example\?subject=Sonvel%20AI%20content%20report%3A%20Privacy%20concern&body=/);
    assert.deepEqual(errors.filter((e) => !/^500 .*\/fake\/web\//.test(e)), []);
    await context.close(); context = null; resetWebApp(web);
  }
});

test('Escape and a click outside close the dialog without sending', async () => {
  const { page } = await open({ surface: 'general' }, { reportContact: CONTACT, webAppUrl: `${srv.base}/fake/web` });
  const button = page.getByRole('button', { name: 'Report inappropriate AI content' });
  await button.click();
  assert.equal(await page.getByText('Include the AI output in my report').count(), 0);
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('dialog').count(), 0);
  await button.click();
  await page.mouse.click(5, 5);
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.deepEqual(web.calls, []);
});
