// The settings view, account sign-in, welcome and tours over the whole main
// window with the mock host; usage and error reports go to a fake endpoint.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, openApp, startAppHarness, until } from './settings-support.mjs';

let h;
let context;
before(async () => { h = await startAppHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await context?.close(); context = null; });

async function open(opts) {
  const o = await openApp(h, opts);
  context = o.context;
  return o;
}

async function settingsTab(page, label) {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  if (label) await page.getByRole('tab', { name: label }).click();
}

test('signed out: every tab starts with the hint, whose button opens the account tab', async () => {
  const { page, errors } = await open();
  await settingsTab(page);
  await page.getByRole('heading', { name: 'Settings', exact: true }).waitFor();
  for (const tab of ['Team & sharing', 'AI models', 'Storage']) {
    await page.getByRole('tab', { name: tab }).click();
    await page.getByRole('heading', { name: 'You\'re not signed in' }).waitFor();
  }
  await page.getByRole('region', { name: 'You\'re not signed in' }).getByRole('button', { name: 'Sign in' }).click();
  assert.equal(await page.getByRole('tab', { name: 'Account' }).getAttribute('aria-selected'), 'true');
  await page.getByRole('button', { name: 'Continue with Zelk ID' }).waitFor();
  // App icon tab only when supported; commands the backend lacks leave their cards quiet.
  assert.equal(await page.getByRole('tab', { name: 'App icon' }).count(), 0);
  assert.deepEqual(errors.list, []);
});

const GEMMA_SHA = 'ab'.repeat(32);
const GEMMA_URL = 'https://huggingface.co/org/gemma/resolve/main/gemma-3-4b-it-Q4_K_M.gguf';
const QWEN_URL = 'https://huggingface.co/org/qwen/resolve/main/Qwen3-4B-Q4_K_M.gguf';
const MODEL_SOURCES = `gemma-3-4b|${GEMMA_URL}|${GEMMA_SHA},qwen3-4b|${QWEN_URL}|${'cd'.repeat(32)}`;

test('local models without a download address in this build say so and offer no Download button', async () => {
  const { page, errors } = await open({ services: { localModels: `gemma-3-4b|${GEMMA_URL}|${GEMMA_SHA}` } });
  await settingsTab(page, 'AI models');
  const gemma = page.getByRole('listitem', { name: 'Gemma 3 4B' });
  await gemma.getByRole('button', { name: 'Download' }).waitFor();
  for (const label of ['Qwen 3 4B', 'IBM Granite 3.3 2B', 'Llama 3.2 3B', 'Phi-4 Mini']) {
    const row = page.getByRole('listitem', { name: label });
    await row.getByText('Not available in this build').waitFor();
    assert.equal(await row.getByRole('button').count(), 0, label);
  }
  assert.equal(await gemma.getByText('Not available in this build').count(), 0);
  assert.deepEqual(await callsOf(page, 'start_model_download'), []);
  assert.deepEqual(errors.list, []);
});

test('local model downloads: a checksum failure shows the error and "Retry"; no error text reads "download failed"', async () => {
  const { page, errors } = await open({ answers: { start_model_download: null }, services: { localModels: MODEL_SOURCES } });
  await settingsTab(page, 'AI models');
  const row = page.getByRole('listitem', { name: 'Gemma 3 4B' });
  await row.getByRole('button', { name: 'Download' }).click();
  await row.getByRole('button', { name: 'Downloading… 0%' }).waitFor();
  const [call] = await callsOf(page, 'start_model_download');
  assert.deepEqual({ url: call.url, file: call.file, sha256: call.sha256 },
    { url: GEMMA_URL, file: 'gemma-3-4b-it-Q4_K_M.gguf', sha256: GEMMA_SHA });
  await page.evaluate(() => window.__app.mock.fire('llm://progress', { file: 'gemma-3-4b-it-Q4_K_M.gguf', downloaded: 50, total: 200 }));
  await row.getByRole('button', { name: 'Downloading… 25%' }).waitFor();
  await page.evaluate(() => window.__app.mock.fire('llm://complete', { file: 'gemma-3-4b-it-Q4_K_M.gguf', ok: false, error: 'checksum mismatch: expected ab, got cd' }));
  await row.getByRole('button', { name: 'Retry' }).waitFor();
  await row.getByText('checksum mismatch: expected ab, got cd').waitFor();
  const other = page.getByRole('listitem', { name: 'Qwen 3 4B' });
  await page.evaluate(() => window.__app.mock.fire('llm://complete', { file: 'Qwen3-4B-Q4_K_M.gguf', ok: false }));
  await other.getByText('download failed').waitFor();
  assert.deepEqual(errors.list, []);
});

test('custom dictionary: the count follows every keystroke and the template', async () => {
  const counted = [];
  const { page, errors } = await open({
    handlers: {
      preview_dictionary: ({ content }) => { counted.push(content); return content.split('\n').filter((l) => l.trim().startsWith('-')).length; },
      set_dictionary: ({ content }) => content.split('\n').filter((l) => l.trim().startsWith('-')).length,
    },
  });
  await settingsTab(page, 'Recording');
  const card = page.getByRole('region', { name: 'Custom dictionary' });
  await card.getByText('0 terms recognised').waitFor();
  await card.getByRole('button', { name: 'Insert template' }).click();
  await card.getByText('2 terms recognised').waitFor();
  const area = card.getByRole('textbox', { name: 'Custom dictionary' });
  await area.press('End');
  await area.pressSequentially('\n- Acme');
  await card.getByText('3 terms recognised').waitFor();
  await area.pressSequentially('\nnot counted');
  await card.getByText('3 terms recognised').waitFor();
  assert.ok(counted.length >= 10, `counted on every keystroke: ${counted.length}`);
  await card.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
  assert.match((await callsOf(page, 'set_dictionary'))[0].content, /- Acme\nnot counted$/);
  assert.deepEqual(errors.list, []);
});

test('a muted detection kind posts no notification; an empty kind is never muted', async () => {
  const { page, errors } = await open({ init: () => { document.hasFocus = () => false; } });
  await page.evaluate(() => {
    window.__app.mock.answer('host:notification_permission', 'granted');
  });
  await settingsTab(page, 'Notifications');
  await page.getByRole('checkbox', { name: 'Zoom' }).check();
  await until(async () => (await callsOf(page, 'set_notification_prefs')).length === 1, 'prefs written');
  assert.deepEqual(JSON.parse((await callsOf(page, 'set_notification_prefs'))[0].json), {
    meetingDetection: true, modelReady: true, overdueTasks: true, teamActivity: true, mutedDetectionKinds: ['Zoom'],
  });
  for (const [source, kind] of [['zoom', 'Zoom'], ['webex', 'Webex'], ['chrome', '']]) {
    await page.evaluate(([s, k]) => window.__app.mock.fire('meeting://detected', { source: s, kind: k }), [source, kind]);
  }
  await until(async () => (await callsOf(page, 'host:notify')).length === 2, 'two notifications');
  await new Promise((r) => setTimeout(r, 200));
  const bodies = (await callsOf(page, 'host:notify')).map((c) => c.body);
  assert.deepEqual(bodies.map((b) => b.split(' ')[0]), ['Webex', 'Chrome']);
  assert.deepEqual(errors.list, []);
});

test('hotkey capture: a modifier alone or a bare key keeps capturing, Escape only ends it', async () => {
  const { page, errors } = await open({
    answers: { dictation_status: { supported: true, enabled: true, shortcut: 'CmdOrCtrl+Shift+A', accessibility: true }, set_dictation_shortcut: null },
  });
  await settingsTab(page, 'Recording');
  const button = page.getByRole('button', { name: 'Hotkey' });
  await assert.doesNotReject(button.getByText('Ctrl+Shift+A').waitFor());
  await button.click();
  await button.getByText('Press keys…').waitFor();
  await page.keyboard.press('Shift');
  await page.keyboard.press('k');
  await button.getByText('Press keys…').waitFor();
  await page.keyboard.press('Escape');
  await button.getByText('Ctrl+Shift+A').waitFor();
  assert.deepEqual(await callsOf(page, 'set_dictation_shortcut'), []);
  await button.click();
  await page.keyboard.press('Meta+Shift+D');
  await until(async () => (await callsOf(page, 'set_dictation_shortcut')).length === 1, 'shortcut sent');
  assert.deepEqual(await callsOf(page, 'set_dictation_shortcut'), [{ shortcut: 'CmdOrCtrl+Shift+D' }]);
  assert.deepEqual(errors.list, []);
});

async function accountTab(page) {
  await settingsTab(page, 'Account');
  return page.getByRole('region', { name: 'Account' });
}

test('password sign-in: wrong password, then right; the session goes to the keyring, never to page storage', async () => {
  const { page, errors } = await open();
  const card = await accountTab(page);
  await card.getByRole('textbox', { name: 'Email' }).fill('me@corp.example');
  await card.getByRole('textbox', { name: 'Password' }).fill('wrong');
  await card.getByRole('button', { name: 'Sign in', exact: true }).click();
  await card.getByText('Wrong email or password. Signed up with Zelk ID?', { exact: false }).waitFor();
  await card.getByRole('textbox', { name: 'Password' }).fill('right-password');
  await card.getByRole('button', { name: 'Sign in', exact: true }).click();
  await card.getByText('Signed in · meetings sync to the cloud').waitFor();
  const kept = await callsOf(page, 'secret_set');
  assert.equal(kept.length, 1);
  assert.equal(kept[0].account, 'hosted-session');
  assert.equal(JSON.parse(kept[0].value).refresh_token, 'refresh-me@corp.example');
  const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
  assert.doesNotMatch(stored, /access-|refresh-/);
  assert.equal(h.hosted.state.calls[0].apikey, 'publishable-test-key');
  // Signed in: the hint is gone and colleagues show on the team tab.
  await page.getByRole('tab', { name: 'Team & sharing' }).click();
  await page.getByText('1 person on corp.example already use Sonvel. Share a folder to collaborate.').waitFor();
  assert.equal(await page.getByRole('heading', { name: 'You\'re not signed in' }).count(), 0);
  await page.getByRole('tab', { name: 'Account' }).click();
  await card.getByRole('button', { name: 'Sign out' }).click();
  await card.getByRole('button', { name: 'Continue with Zelk ID' }).waitFor();
  assert.equal((await callsOf(page, 'secret_delete')).at(-1).account, 'hosted-session');
  assert.deepEqual(errors.list, []);
});

test('sign-up: code mode with a 60 s resend countdown; a five-digit code is refused, 123-456 accepted', async () => {
  const now = Date.UTC(2026, 11, 17, 9, 0);
  const { page, errors } = await open({ clock: now });
  const card = await accountTab(page);
  await card.getByRole('button', { name: 'Create account' }).click();
  await card.getByRole('textbox', { name: 'Your name' }).fill('New Person');
  await card.getByRole('textbox', { name: 'Email' }).fill('new@corp.example');
  await card.getByRole('textbox', { name: 'Password' }).fill('pw-123456');
  await card.getByRole('button', { name: 'Create account' }).click();
  await card.getByText('Enter the 6-digit code we emailed to new@corp.example.').waitFor();
  await card.getByRole('button', { name: 'Resend code (60s)' }).waitFor();
  assert.deepEqual(h.hosted.state.calls.find((c) => c.path === '/auth/v1/signup').body.data, { display_name: 'New Person' });
  await page.clock.runFor(59_000);
  await card.getByRole('button', { name: 'Resend code (1s)' }).waitFor();
  await page.clock.runFor(1_000);
  await card.getByRole('button', { name: 'Resend code', exact: true }).waitFor();
  await card.getByRole('textbox', { name: 'Code' }).fill('12345');
  await card.getByRole('button', { name: 'Confirm and sign in' }).click();
  await card.getByText('Enter the code from the email (6 digits).').waitFor();
  assert.equal(h.hosted.state.calls.filter((c) => c.path === '/auth/v1/verify').length, 0);
  await card.getByRole('textbox', { name: 'Code' }).fill('123-456');
  await card.getByRole('button', { name: 'Confirm and sign in' }).click();
  await card.getByText('Signed in · meetings sync to the cloud').waitFor();
  assert.deepEqual(h.hosted.state.calls.find((c) => c.path === '/auth/v1/verify').body, { type: 'signup', email: 'new@corp.example', token: '123456' });
  assert.deepEqual(errors.list, []);
});

test('single sign-on: a foreign state never reaches the exchange; a cancelled attempt\'s late answer is ignored; then a sign-in', async () => {
  const { page, errors } = await open({ answers: { oauth_loopback_listen: 48123, oauth_loopback_cancel: null } });
  await page.evaluate(() => window.__app.hold('oauth_loopback_wait'));
  const card = await accountTab(page);
  const opened = async () => {
    await until(async () => (await callsOf(page, 'host:open_url')).length > 0, 'browser opened');
    const url = new URL((await callsOf(page, 'host:open_url')).at(-1).url);
    assert.equal(url.pathname, '/fake/web/api/auth/zelk-id/desktop');
    assert.equal(url.searchParams.get('port'), '48123');
    return url.searchParams.get('state');
  };
  const answer = (q) => page.evaluate((query) => window.__app.release('oauth_loopback_wait', query), q);

  await card.getByRole('button', { name: 'Continue with Zelk ID' }).click();
  await opened();
  await card.getByText('Finish signing in with Zelk ID in your browser, then come back here.').waitFor();
  await answer('?state=someone-else&code=abc');
  await card.getByText('Sign-in state mismatch — please try Continue with Zelk ID again.').waitFor();
  assert.equal(h.web.state.calls.length, 0);

  // Cancel, start again: the first attempt's late redirect is ignored.
  await page.evaluate(() => window.__app.mock.calls.splice(0));
  await card.getByRole('button', { name: 'Continue with Zelk ID' }).click();
  const first = await opened();
  await card.getByRole('button', { name: 'Cancel' }).click();
  await page.evaluate(() => window.__app.mock.calls.splice(0));
  await card.getByRole('button', { name: 'Continue with Zelk ID' }).click();
  const second = await opened();
  assert.notEqual(first, second);
  await answer(`?state=${first}&code=late`);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(h.web.state.calls.length, 0);
  await card.getByText('Finish signing in with Zelk ID in your browser, then come back here.').waitFor();
  h.web.state.exchange = { status: 200, body: { token_hash: 'hash-ok', type: 'magiclink', secured: true } };
  await answer(`?state=${second}&code=good`);
  await card.getByText('sso@corp.example').waitFor();
  await card.getByText('we reset the Sonvel password on it to keep it safe', { exact: false }).waitFor();
  const exchange = h.web.state.calls[0];
  assert.equal(exchange.path, '/api/auth/zelk-id/desktop/exchange');
  assert.equal(exchange.body.code, 'good');
  assert.match(exchange.body.verifier, /^[A-Za-z0-9_-]{43}$/);
  assert.deepEqual(h.hosted.state.calls.filter((c) => c.path === '/auth/v1/verify').map((c) => c.body), [{ type: 'magiclink', token_hash: 'hash-ok' }]);
  await card.getByRole('button', { name: 'Got it' }).click();
  assert.deepEqual(errors.list, []);
});

test('account deletion: enabled only for DELETE in any case; the service\'s error, then success signs out', async () => {
  const { page, errors } = await open();
  const card = await accountTab(page);
  await card.getByRole('textbox', { name: 'Email' }).fill('me@corp.example');
  await card.getByRole('textbox', { name: 'Password' }).fill('right-password');
  await card.getByRole('button', { name: 'Sign in', exact: true }).click();
  await card.getByRole('button', { name: 'Delete account' }).click();
  const confirm = card.getByRole('button', { name: 'Permanently delete account' });
  const field = card.getByRole('textbox', { name: 'Type DELETE' });
  await field.fill('delet');
  assert.equal(await confirm.isDisabled(), true);
  await field.fill('  delete ');
  assert.equal(await confirm.isDisabled(), false);
  h.web.state.deletion = { status: 500, body: { error: 'Deletion is paused' } };
  await confirm.click();
  await card.getByText('Deletion is paused').waitFor();
  h.web.state.deletion = { status: 503, body: {} };
  await confirm.click();
  await card.getByText('Account deletion failed (503).').waitFor();
  h.web.state.deletion = { status: 200, body: {} };
  await confirm.click();
  await card.getByText('Your account and all its cloud data have been permanently deleted.').waitFor();
  await card.getByRole('button', { name: 'Continue with Zelk ID' }).waitFor();
  assert.ok(h.web.state.calls.every((c) => c.auth === 'Bearer access-me@corp.example'));
  assert.deepEqual(errors.list, []);
});

const events = () => h.received.map((r) => r.event);

test('a new user with the service configured: welcome, sign-in, views and an uncaught error send nothing', async () => {
  const { page, errors, outside } = await open({ storage: {} });
  await page.getByRole('heading', { name: 'Welcome to Sonvel' }).waitFor();
  const box = page.getByRole('checkbox', { name: /Share anonymous usage data/ });
  assert.equal(await box.isChecked(), false);
  await page.getByText('Off by default.', { exact: false }).first().waitFor();
  await page.getByRole('button', { name: 'Get started' }).click();
  await page.getByRole('dialog', { name: 'How Sonvel works' }).waitFor();
  await page.getByRole('button', { name: 'Let\'s go' }).click();
  for (const view of ['Settings']) await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: view }).click();
  await page.getByRole('tab', { name: 'Account' }).click();
  const card = page.getByRole('region', { name: 'Account' });
  await card.getByRole('textbox', { name: 'Email' }).fill('me@corp.example');
  await card.getByRole('textbox', { name: 'Password' }).fill('right-password');
  await card.getByRole('button', { name: 'Sign in', exact: true }).click();
  await card.getByText('Signed in · meetings sync to the cloud').waitFor();
  await page.evaluate(() => { setTimeout(() => { throw new Error('boom in /home/alice/x.ts'); }); });
  await page.evaluate(() => Promise.reject(new Error('rejected')).catch(() => {}));
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(h.received, []);
  assert.deepEqual(outside, []);
  assert.deepEqual(errors.list.filter((e) => !e.includes('boom')), []);
});

test('usage off, crash reports on: only exceptions leave, scrubbed, under the launch id', async () => {
  const { page } = await open({ storage: { 'sonvel.onboarded': 'true', 'sonvel.errorReports.enabled': 'true', 'sonvel.analytics.installId': 'install-1' } });
  await settingsTab(page, 'Storage');
  await page.evaluate(() => { setTimeout(() => { throw new Error('cannot read /home/alice/Board plan.md for ana@corp.example'); }); });
  await until(async () => h.received.length >= 1, 'exception sent');
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual([...new Set(events())], ['$exception']);
  const p = h.received[0].properties;
  assert.equal(h.received[0].api_key, 'phc_test');
  assert.notEqual(p.distinct_id, 'install-1');
  assert.match(p.distinct_id, /^[0-9a-f-]{36}$/);
  assert.equal(p.source, 'window_error');
  assert.equal(p.platform, 'linux');
  assert.equal(p.$exception_list[0].value, 'cannot read <path> plan.md for <email>');
  assert.equal(p.$geoip_disable, true);
  assert.equal(p.signed_in, undefined);
});

test('usage on: allow-listed events with their passing properties only', async () => {
  const { page } = await open({ storage: { 'sonvel.onboarded': 'true', 'sonvel.analytics.usageData': 'true', 'sonvel.analytics.installId': 'install-1' } });
  await settingsTab(page);
  await until(async () => events().includes('app_opened') && events().includes('nav_view'), 'launch and view events');
  const opened = h.received.find((r) => r.event === 'app_opened').properties;
  assert.equal(opened.first_run, true);
  assert.equal(opened.distinct_id, 'install-1');
  assert.equal(opened.app, 'sonvel-desktop');
  assert.equal(opened.app_version, '1.3.12');
  assert.ok(events().includes('first_launch'));
  assert.ok(!events().includes('$exception'));
  await page.evaluate(() => { setTimeout(() => { throw new Error('not reported'); }); });
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(!events().includes('$exception'));
  // Unticking stops it at once.
  await page.getByRole('tab', { name: 'Recording' }).click();
  await page.getByText('Both go to 127.0.0.1:', { exact: false }).waitFor();
  await page.getByRole('checkbox', { name: 'Share anonymous usage data' }).uncheck();
  const before = h.received.length;
  await page.getByRole('tab', { name: 'Storage' }).click();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(h.received.length, before);
});

test('first opt-in to crash reports sends no old crash; a later one once', async () => {
  const crashes = [{ ts: 1000, line: '[1000] panic: old crash at /home/alice/src/x.cpp:3' }];
  const { page } = await open({
    storage: { 'sonvel.onboarded': 'true' },
    handlers: { crash_reports_since: ({ after }) => crashes.filter((c) => c.ts > after) },
  });
  await settingsTab(page, 'Recording');
  await page.getByRole('checkbox', { name: 'Send anonymous crash & error reports' }).check();
  await until(async () => (await page.evaluate(() => localStorage.getItem('sonvel.errorReports.crashCursor'))) !== null, 'cursor set');
  const cursor = Number(await page.evaluate(() => localStorage.getItem('sonvel.errorReports.crashCursor')));
  assert.ok(cursor > 1000);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(h.received, []);
  crashes.push({ ts: cursor + 5, line: `[${cursor + 5}] panic: store failed for ana@corp.example` });
  const again = async () => {
    const box = page.getByRole('checkbox', { name: 'Send anonymous crash & error reports' });
    await box.uncheck();
    await box.check();
    await new Promise((r) => setTimeout(r, 400));
  };
  await again();
  await until(async () => h.received.length === 1, 'new crash sent');
  const p = h.received[0].properties;
  assert.equal(p.source, 'backend_panic');
  assert.deepEqual([p.$exception_list[0].type, p.$exception_list[0].value], ['BackendPanic', 'store failed for <email>']);
  assert.equal(Number(await page.evaluate(() => localStorage.getItem('sonvel.errorReports.crashCursor'))), cursor + 5);
  await again();
  assert.equal(h.received.length, 1);
});

test('tours: a "click" step runs the control and advances; the import step points at the import control', async () => {
  const { page, errors } = await open();
  await page.getByRole('button', { name: 'Help & guide' }).click();
  await page.getByRole('button', { name: /Record your first meeting/ }).click();
  const card = page.getByRole('dialog', { name: /Record your first meeting · / });
  await card.getByRole('heading', { name: 'Start a recording' }).waitFor();
  const target = await page.locator('[data-tour-id="new-recording"]').boundingBox();
  const box = await card.boundingBox();
  assert.ok(Math.abs(box.x - (target.x + target.width + 8 + 14)) <= 1, `card right of the control: ${box.x} vs ${target.x + target.width}`);
  await page.keyboard.press('ArrowRight');
  await card.getByRole('heading', { name: 'Where recordings live' }).waitFor();
  await card.getByRole('button', { name: 'Skip step' }).waitFor();
  await card.getByText('Click the highlighted control to continue.').waitFor();
  // Leave the meetings list first so the click has something to do.
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click({ force: true });
  await page.getByRole('heading', { name: 'Settings', exact: true }).waitFor();
  await card.getByRole('heading', { name: 'Where recordings live' }).waitFor();
  await page.locator('[data-tour-id="nav-meetings"]').click();
  await card.getByRole('heading', { name: 'Already have audio?' }).waitFor();
  assert.equal(await page.getByRole('heading', { name: 'Settings', exact: true }).count(), 0);
  // The card stands beside the import control, never over it.
  const importer = await page.locator('[data-tour-id="import-meeting"]').boundingBox();
  const beside = await card.boundingBox();
  const overlaps = beside.x < importer.x + importer.width && importer.x < beside.x + beside.width
    && beside.y < importer.y + importer.height && importer.y < beside.y + beside.height;
  assert.ok(!overlaps, JSON.stringify({ beside, importer }));
  await page.keyboard.press('ArrowLeft');
  await card.getByRole('heading', { name: 'Where recordings live' }).waitFor();
  await page.keyboard.press('Escape');
  await card.waitFor({ state: 'detached' });
  assert.deepEqual(errors.list, []);
});

// The auto-sort setup shared with the "To sort" page, and the automations
// intro video played in the help video player.
const FOLDERS = [{ id: 'f1', name: 'Acme', created_at: 0, parent_id: null }, { id: 'f2', name: 'Globex', created_at: 0, parent_id: null }];
const SORT_ANSWERS = {
  list_projects: FOLDERS,
  autosort_stats: { unsorted: 5, review: 3, auto: 0, manual: 0, last_run_id: null, last_run_count: 0 },
  autosort_review_queue: [],
};

async function autoSortCard(page) {
  await settingsTab(page, 'AI models');
  return page.getByRole('region', { name: 'Auto-sort into folders' });
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

test('auto-sort card: folders approved here, settings stored, and the "To sort" page follows', async () => {
  const { page, errors } = await open({ answers: SORT_ANSWERS });
  const card = await autoSortCard(page);
  await card.getByRole('heading', { name: 'Set up your folders' }).waitFor();
  // Nothing set up: no way back from the setup.
  assert.equal(await card.getByRole('button', { name: 'Cancel' }).count(), 0);
  await card.getByRole('button', { name: 'Propose folders' }).click();
  await card.getByText('No AI model is set up, so these come from your existing folders and frequent title words.').waitFor();
  await card.getByRole('checkbox', { name: 'Include Acme' }).check();
  await card.getByRole('checkbox', { name: 'Include Globex' }).check();
  await card.getByPlaceholder('What goes here (optional)').first().fill('pricing and renewals');
  await card.getByRole('button', { name: 'Approve 2 folders' }).click();
  await card.getByText('Sorting into 2 folders: Acme, Globex').waitFor();
  await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
  const cfg = JSON.parse(await stored(page, 'sonvel.autosort.config'));
  assert.deepEqual(cfg.folders, [{ id: 'f1', hint: 'pricing and renewals' }, { id: 'f2', hint: '' }]);
  assert.deepEqual(await callsOf(page, 'create_project'), []);

  // Editing starts from the approved list and can be left unchanged.
  await card.getByRole('button', { name: 'Edit folders' }).click();
  assert.equal(await card.getByRole('checkbox', { name: 'Include Acme' }).isChecked(), true);
  assert.equal(await card.getByPlaceholder('What goes here (optional)').first().inputValue(), 'pricing and renewals');
  await card.getByRole('button', { name: 'Cancel' }).click();
  await card.getByText('Sorting into 2 folders: Acme, Globex').waitFor();

  await card.getByRole('slider').focus();
  await page.keyboard.press('ArrowLeft');
  await card.getByText('File automatically when the classifier is at least 75% sure').waitFor();
  assert.equal(await stored(page, 'sonvel.autosort.threshold'), '0.75');
  await card.getByRole('checkbox', { name: 'Sort new meetings into folders once their summary is ready' }).uncheck();
  assert.equal(await stored(page, 'sonvel.autosort.autoNew'), 'false');

  await card.getByRole('button', { name: 'Open To sort (3 waiting)' }).click();
  await page.getByRole('heading', { name: 'Sort my meetings' }).waitFor();
  await page.locator('summary', { hasText: 'Settings' }).click();
  await page.getByText('File automatically when the classifier is at least 75% sure').waitFor();
  assert.equal(await page.getByRole('checkbox', { name: 'Sort new meetings into folders once their summary is ready' }).isChecked(), false);
  assert.deepEqual(errors.list, []);
});

test('auto-sort card: approved folders that no longer exist leave it to set up again', async () => {
  const { page, errors } = await open({
    answers: SORT_ANSWERS,
    storage: {
      'sonvel.onboarded': 'true',
      'sonvel.autosort.config': JSON.stringify({ folders: [{ id: 'gone', hint: '' }], approvedAt: 1 }),
      'sonvel.autosort.threshold': '7',
    },
  });
  const card = await autoSortCard(page);
  await card.getByRole('heading', { name: 'Set up your folders' }).waitFor();
  // A stored threshold out of range reads as the default.
  await card.getByText('File automatically when the classifier is at least 80% sure').waitFor();
  assert.equal(await card.getByText(/^Sorting into/).count(), 0);
  assert.deepEqual(errors.list, []);
});

async function automations(page) {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Automations' }).click();
  await page.getByRole('heading', { name: 'Automations', exact: true }).waitFor();
}

test('automations intro: "Watch intro" plays the automations explainer in the video player', async () => {
  const { page, errors } = await open({ answers: { list_automations: [], list_workflows: [], list_automation_runs: [] } });
  await automations(page);
  const watch = page.getByRole('button', { name: /Watch intro/ });
  assert.equal(await watch.getAttribute('title'), 'A 90-second video of what Automations can do');
  await watch.click();
  const player = page.getByRole('dialog', { name: 'Automations in 90 seconds' });
  await player.getByText('1:31').waitFor();
  assert.equal(await player.locator('video').getAttribute('src'), `${h.srv.base}/fake/videos/automations-explainer.mp4`);
  await player.getByRole('button', { name: 'Close' }).click();
  await player.waitFor({ state: 'detached' });
  assert.deepEqual(errors.list, []);
});

test('automations intro: no "Watch intro" when the build serves no videos', async () => {
  const { page, errors } = await open({ answers: { list_automations: [], list_workflows: [], list_automation_runs: [] }, services: { videoUrl: '' } });
  await automations(page);
  await page.getByRole('tab', { name: 'Rules' }).waitFor();
  assert.equal(await page.getByRole('button', { name: /Watch intro/ }).count(), 0);
  assert.deepEqual(errors.list, []);
});
