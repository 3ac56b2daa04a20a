// The work-account calendar on the whole main window with the mock host:
// nothing at all without its addresses; with them, "Coming up", the tray
// agenda and the connected card read a fake calendar on this page's origin.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, openApp, startAppHarness, until } from './settings-support.mjs';

let h;
let context;
const graphCalls = [];
before(async () => {
  h = await startAppHarness();
  h.srv.host.routes.set('/fake/ms/', (req, res, _body, url) => {
    graphCalls.push({ path: url.pathname + url.search, auth: req.headers.authorization ?? null });
    const send = (status, body) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(body)); };
    if (req.headers.authorization !== 'Bearer at-1') return send(401, { error: { code: 'InvalidAuthenticationToken' } });
    if (url.pathname !== '/fake/ms/v1.0/me/calendarView') return send(404, { error: { code: 'NotFound' } });
    const at = (iso) => ({ dateTime: iso, timeZone: 'UTC' });
    // Like the real calendar view: only events overlapping the asked window.
    const from = Date.parse(url.searchParams.get('startDateTime'));
    const to = Date.parse(url.searchParams.get('endDateTime'));
    const overlaps = (e) => Date.parse(`${e.start.dateTime}Z`) < to && Date.parse(`${e.end.dateTime}Z`) > from;
    return send(200, { value: [
      { id: 'e2', subject: 'Design review', start: at('2026-12-18T10:00:00.0000000'), end: at('2026-12-18T11:00:00.0000000'), isOnlineMeeting: false, attendees: [] },
      { id: 'e1', subject: ' Standup ', start: at('2026-12-17T10:00:00.0000000'), end: at('2026-12-17T10:15:00.0000000'), isOnlineMeeting: true,
        onlineMeeting: { joinUrl: 'https://teams.example/l/meetup-join/1' },
        attendees: [{ emailAddress: { name: 'Ana', address: 'ana@x' } }, { emailAddress: { name: 'Bo', address: 'bo@x' } }] },
      { id: 'e0', subject: 'Ended', start: at('2026-12-17T07:00:00'), end: at('2026-12-17T08:00:00'), attendees: [] },
    ].filter(overlaps) });
  });
});
after(async () => { await h?.close(); });
afterEach(async () => { await context?.close(); context = null; });

const NO_SERVICES = { webAppUrl: '', hostedUrl: '', hostedKey: '', analyticsUrl: '', analyticsKey: '', videoUrl: '', privacyUrl: '' };
const MS_COMMANDS = ['oauth_loopback_listen', 'oauth_loopback_wait', 'ms_token_request'];

test('with no addresses set the page sends nothing off this machine and shows no work-account parts', async () => {
  const o = await openApp(h, { services: NO_SERVICES, storage: { 'sonvel.onboarded': 'true', 'sonvel.ms.account': '{"displayName":"Ana","mail":"ana@x"}' } });
  context = o.context;
  const { page } = o;
  await page.getByRole('button', { name: 'Start your first recording' }).first().waitFor();
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'Connections' }).click();
  await page.getByText('Other notetakers').waitFor();
  assert.equal(await page.getByText('Microsoft account').count(), 0);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(o.outside, []);
  assert.ok(!h.srv.host.requests.some((p) => p.startsWith('/fake/')), h.srv.host.requests.join(' '));
  for (const cmd of MS_COMMANDS) assert.deepEqual(await callsOf(page, cmd), [], cmd);
  const secrets = await callsOf(page, 'secret_get');
  assert.ok(secrets.every((a) => a.account !== 'microsoft-refresh-token'));
  assert.deepEqual((await callsOf(page, 'set_tray_agenda')).at(-1), { items: [] });
  assert.deepEqual(o.errors.list, []);
});

test('connected: "Coming up" lists what has not ended by day, Join opens the link, the tray gets the day ahead', async () => {
  graphCalls.length = 0;
  const o = await openApp(h, {
    clock: Date.UTC(2026, 11, 17, 9),
    services: { ...NO_SERVICES, msClientId: 'client-1', msAuthority: `${h.srv.base}/fake/login/organizations`, graphUrl: `${h.srv.base}/fake/ms/v1.0` },
    storage: { 'sonvel.onboarded': 'true', 'sonvel.ms.account': '{"displayName":"Ana Lopez","mail":"ana@contoso.example"}', 'sonvel.comingup.days': '3', 'sonvel.ms.import.enabled': 'false' },
    handlers: {
      secret_get: (a) => (a.account === 'microsoft-refresh-token' ? 'rt-1' : null),
      ms_token_request: () => ({ status: 200, body: JSON.stringify({ access_token: 'at-1', expires_in: 3600 }) }),
    },
  });
  context = o.context;
  const { page } = o;
  const section = page.getByRole('region', { name: 'Coming up' });
  await section.getByText('Standup').waitFor();
  assert.equal(await section.getByText('Ended').count(), 0);
  const text = await section.innerText();
  assert.ok(text.indexOf('Today') < text.indexOf('Standup') && text.indexOf('Standup') < text.indexOf('Tomorrow') && text.indexOf('Tomorrow') < text.indexOf('Design review'), text);
  assert.match(text, /2 attendees/);
  await section.getByRole('button', { name: 'Join' }).click();
  await until(async () => (await callsOf(page, 'host:open_url')).length === 1, 'join link opened');
  assert.deepEqual(await callsOf(page, 'host:open_url'), [{ url: 'https://teams.example/l/meetup-join/1' }]);
  assert.equal(await section.getByRole('button', { name: 'Join' }).count(), 1);
  await until(async () => (await callsOf(page, 'set_tray_agenda')).some((c) => c.items.length > 0), 'tray agenda sent');
  const tray = (await callsOf(page, 'set_tray_agenda')).find((c) => c.items.length > 0);
  assert.deepEqual(tray.items, [{ title: 'Standup', start: Date.UTC(2026, 11, 17, 10) }]);
  assert.ok(graphCalls.every((c) => c.auth === 'Bearer at-1'));
  const token = (await callsOf(page, 'ms_token_request'))[0];
  assert.equal(token.url, `${h.srv.base}/fake/login/organizations/oauth2/v2.0/token`);
  assert.match(token.body, /grant_type=refresh_token/);

  await section.getByRole('button', { name: 'Coming up' }).click();
  assert.equal(await section.getByText('Standup').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('sonvel.comingup.collapsed')), 'true');

  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'Connections' }).click();
  await page.getByText('ana@contoso.example').waitFor();
  await page.getByRole('button', { name: 'Disconnect' }).click();
  await page.getByRole('button', { name: 'Connect Microsoft account' }).waitFor();
  assert.deepEqual((await callsOf(page, 'secret_delete')).map((a) => a.account), ['microsoft-refresh-token']);
  assert.equal(await page.evaluate(() => localStorage.getItem('sonvel.ms.account')), null);
  assert.deepEqual(o.outside, []);
  assert.deepEqual(o.errors.list, []);
});
