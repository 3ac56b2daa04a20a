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
  assert.deepEqual(errors, []);
});

test('local model downloads: a checksum failure shows the error and "Retry"; no error text reads "download failed"', async () => {
  const { page, errors } = await open({ answers: { start_model_download: null } });
  await settingsTab(page, 'AI models');
  const row = page.getByRole('listitem', { name: 'Gemma 3 4B' });
  await row.getByRole('button', { name: 'Download' }).click();
  await row.getByRole('button', { name: 'Downloading… 0%' }).waitFor();
  assert.equal((await callsOf(page, 'start_model_download'))[0].file, 'gemma-3-4b-it-Q4_K_M.gguf');
  await page.evaluate(() => window.__app.mock.fire('llm://progress', { file: 'gemma-3-4b-it-Q4_K_M.gguf', downloaded: 50, total: 200 }));
  await row.getByRole('button', { name: 'Downloading… 25%' }).waitFor();
  await page.evaluate(() => window.__app.mock.fire('llm://complete', { file: 'gemma-3-4b-it-Q4_K_M.gguf', ok: false, error: 'checksum mismatch: expected ab, got cd' }));
  await row.getByRole('button', { name: 'Retry' }).waitFor();
  await row.getByText('checksum mismatch: expected ab, got cd').waitFor();
  const other = page.getByRole('listitem', { name: 'Qwen 3 4B' });
  await page.evaluate(() => window.__app.mock.fire('llm://complete', { file: 'Qwen3-4B-Q4_K_M.gguf', ok: false }));
  await other.getByText('download failed').waitFor();
  assert.deepEqual(errors, []);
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
  assert.deepEqual(errors, []);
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
  assert.deepEqual(errors, []);
});

test('hotkey capture: a modifier alone or a bare key keeps capturing, Escape only ends it', async () => {
  const { page, errors } = await open({
    answers: { dictation_status: { supported: true, enabled: true, shortcut: 'CmdOrCtrl+Shift+A', accessibility: true }, set_dictation_shortcut: null },
  });
  await settingsTab(page, 'Recording');
  const button = page.getByRole('button', { name: 'Hotkey' });
  await assert.doesNotReject(button.getByText('⌘⇧A').waitFor());
  await button.click();
  await button.getByText('Press keys…').waitFor();
  await page.keyboard.press('Shift');
  await page.keyboard.press('k');
  await button.getByText('Press keys…').waitFor();
  await page.keyboard.press('Escape');
  await button.getByText('⌘⇧A').waitFor();
  assert.deepEqual(await callsOf(page, 'set_dictation_shortcut'), []);
  await button.click();
  await page.keyboard.press('Meta+Shift+D');
  await until(async () => (await callsOf(page, 'set_dictation_shortcut')).length === 1, 'shortcut sent');
  assert.deepEqual(await callsOf(page, 'set_dictation_shortcut'), [{ shortcut: 'CmdOrCtrl+Shift+D' }]);
  assert.deepEqual(errors, []);
});
