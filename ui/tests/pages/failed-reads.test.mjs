// List views whose read is refused by the backend, in chromium over the mock
// host: each shows the backend's text with Retry instead of its empty state,
// and Retry reads again.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { OUT, launch, startServer, watchErrors } from './support.mjs';
import { installBackend, meetingRecord } from './meeting-support.mjs';
import { openApp, startAppHarness } from './settings-support.mjs';

const REFUSAL = 'database is locked';

let srv;
let browser;
let app;
let context;
before(async () => {
  srv = await startServer(join(OUT, 'test-dist'));
  browser = await launch();
  app = await startAppHarness();
});
after(async () => { await browser?.close(); await srv?.close(); await app?.close(); });
afterEach(async () => { await context?.close(); context = null; });

/** A single-view harness page (`knowledge` or `meetings`) with the AI commands answered. */
async function harnessPage(name) {
  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, timezoneId: 'UTC' });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(`${srv.base}/tests/harness/${name}.html`);
  await page.waitForFunction((name) => window[`__${name}`] !== undefined, name);
  if (name === 'meetings') {
    await installBackend(page, { meeting: meetingRecord() });
    await page.evaluate(() => window.__meetings.setOutside(null));
  } else {
    await page.evaluate(() => {
      const { mock } = window.__knowledge;
      mock.answer('local_llm_status', []);
      mock.answer('apple_llm_status', { available: false });
      mock.answer('secret_get', 'sk-test');
      mock.answer('list_tags', []);
      mock.answer('list_automations', []);
      mock.answer('list_workflows', []);
    });
  }
  return { page, errors };
}

/** The whole main window, signed out. */
async function mainWindow() {
  const o = await openApp(app);
  context = o.context;
  return { page: o.page, errors: o.errors.list };
}

/** Scripts the page's mock host: `fail` or `answer` the command with `value`. */
const script = (page, how, cmd, value) => page.evaluate(([how, cmd, value]) => {
  (window.__knowledge ?? window.__meetings ?? window.__app).mock[how](cmd, value);
}, [how, cmd, value]);
const settingsTab = async (page, label) => {
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: label }).click();
};

/** The to-sort page with two approved folders; its two lists read empty but for `refused`. */
async function mountToSort(page, refused) {
  await page.evaluate((refused) => {
    const { mock } = window.__knowledge;
    localStorage.setItem('sonvel.autosort.config', JSON.stringify({ folders: [{ id: 'f1', hint: '' }, { id: 'f2', hint: '' }], approvedAt: 1 }));
    mock.answer('autosort_stats', { unsorted: 0, review: 0, auto: 0, manual: 0, last_run_id: null, last_run_count: 0 });
    for (const cmd of ['autosort_review_queue', 'autosort_recent']) if (cmd !== refused) mock.answer(cmd, []);
    window.__knowledge.mountToSort([{ id: 'f1', name: 'Acme', created_at: 0 }, { id: 'f2', name: 'Globex', created_at: 0 }]);
  }, refused);
}

// view, where it lives, the refused command, how to show it, its empty state,
// the answer Retry gets, and what shows then.
const CASES = [
  {
    view: 'automation rules', on: 'knowledge', cmd: 'list_automations',
    show: (page) => page.evaluate(() => window.__knowledge.mountAutomations([], 'rules')),
    empty: 'No automations yet.', ok: [], after: (page) => page.getByText('No automations yet.'),
  },
  {
    view: 'automation runs', on: 'knowledge', cmd: 'list_automation_runs',
    show: (page) => page.evaluate(() => window.__knowledge.mountAutomations([], 'history')),
    empty: 'No runs yet.', ok: [], after: (page) => page.getByText('No runs yet.'),
  },
  {
    view: 'pending approvals', on: 'knowledge', cmd: 'list_automation_runs',
    show: (page) => page.evaluate(() => window.__knowledge.mountAutomations([], 'pending')),
    empty: 'Nothing is waiting for approval.', ok: [], after: (page) => page.getByText('Nothing is waiting for approval.'),
  },
  {
    view: 'meetings counted for a run over past meetings', on: 'knowledge', cmd: 'list_meetings',
    show: async (page) => {
      await page.evaluate(() => {
        const { mock } = window.__knowledge;
        mock.answer('list_tags', [{ id: 't1', name: 'Standups', color: '#10b981', created_at: 0 }]);
        mock.answer('list_automations', [{ tag_id: 't1', enabled: true, match_json: '{"title_keywords":["standup"]}', ai_classify_json: '{"enabled":false}', actions_json: '{}' }]);
        window.__knowledge.mountAutomations([], 'rules');
      });
      await page.getByRole('button', { name: 'Run this automation on past meetings' }).click();
    },
    empty: 'meetings match this scope', ok: [], after: (page) => page.getByText('0 meetings match this scope.'),
  },
  {
    view: 'auto-sort review queue', on: 'knowledge', cmd: 'autosort_review_queue',
    show: (page) => mountToSort(page, 'autosort_review_queue'),
    empty: 'Nothing to sort by hand right now.', ok: [], after: (page) => page.getByText('Nothing to sort by hand right now.'),
  },
  {
    view: 'recently auto-sorted', on: 'knowledge', cmd: 'autosort_recent',
    show: async (page) => {
      await mountToSort(page, 'autosort_recent');
      await page.getByText('Recently auto-sorted').click();
    },
    empty: 'Nothing auto-sorted yet.', ok: [], after: (page) => page.getByText('Nothing auto-sorted yet.'),
  },
  {
    view: 'reports', on: 'knowledge', cmd: 'list_reports',
    show: (page) => page.evaluate(() => window.__knowledge.mountReports([])),
    empty: 'Reflect over your meetings', ok: [], after: (page) => page.getByRole('heading', { name: 'Reflect over your meetings' }),
  },
  {
    view: 'folder automations', on: 'knowledge', cmd: 'folder_rules_list',
    show: (page) => page.evaluate(() => window.__knowledge.mountFolderPanel('p1', 'Sales')),
    empty: 'No rules for this folder yet.', ok: [], after: (page) => page.getByText('No rules for this folder yet. Start from one of these:'),
  },
  {
    view: 'chat threads', on: 'meetings', cmd: 'list_chat_threads',
    show: (page) => page.evaluate(() => window.__meetings.mountChatPage()),
    empty: null,
    ok: [{ id: 't1', scope: 'global', scope_id: null, title: 'Earlier chat', created_at: 0, updated_at: 0 }],
    after: (page) => page.getByRole('button', { name: /History/ }).filter({ hasText: '1' }),
  },
  {
    view: 'action items of a meeting', on: 'meetings', cmd: 'list_action_items',
    show: async (page) => {
      await page.evaluate(() => window.__meetings.mountMeeting({ meetingId: 'm1' }));
      await page.getByRole('tab', { name: 'Action items' }).click();
    },
    empty: 'No action items yet', ok: [], after: (page) => page.getByText('No action items yet — generate them from the transcript above.'),
  },
  {
    view: 'notifications panel', on: 'app', cmd: 'list_action_items',
    show: (page) => page.getByRole('button', { name: 'Notifications' }).click(),
    empty: null, ok: [], after: (page) => page.getByRole('dialog', { name: 'Notifications' }).getByText('Sign in (Settings → Account) to see your team\'s activity.'),
  },
  {
    view: 'downloaded models', on: 'app', cmd: 'list_local_models',
    show: (page) => settingsTab(page, 'Storage'),
    empty: 'No models downloaded yet.', ok: { models: [], total_bytes: 0, dir: '/data/models' },
    after: (page) => page.getByText('No models downloaded yet. Sonvel downloads what it needs on first use.'),
  },
  {
    view: 'people and voices', on: 'app', cmd: 'list_speakers',
    show: (page) => settingsTab(page, 'Recording'),
    empty: 'No one yet', ok: [], after: (page) => page.getByText(/^No one yet/),
  },
];

for (const c of CASES) {
  test(`${c.view}: a refused read shows the backend's text with Retry, never the empty state`, async () => {
    const { page, errors } = c.on === 'app' ? await mainWindow() : await harnessPage(c.on);
    await script(page, 'fail', c.cmd, REFUSAL);
    await c.show(page);
    const alert = page.getByRole('alert').filter({ hasText: REFUSAL });
    await alert.waitFor();
    if (c.empty) assert.equal(await page.getByText(c.empty).count(), 0, `${c.view} shows its empty state`);
    // One Retry per refusal, whatever else on the view read the same command.
    assert.equal(await page.getByRole('button', { name: 'Retry', exact: true }).count(), 1);

    await script(page, 'answer', c.cmd, c.ok);
    await alert.getByRole('button', { name: 'Retry' }).click();
    await c.after(page).waitFor();
    assert.equal(await alert.count(), 0);
    assert.deepEqual(errors.filter((e) => !e.includes(REFUSAL)), []);
  });
}
