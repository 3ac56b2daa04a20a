// Sharing a meeting in chromium: private links against a password-hash
// service on 127.0.0.1 and an in-page hosted table, the Dovmer send and the
// queued sends, with the hosted backend and the sends standing in behind
// their interfaces.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { calls, installBackend, meetingRecord, openHarness, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; h.srv.host.routes.clear(); });

const DAY = 86_400_000;

/**
 * The hash service answers `hashAnswer` ([status, body]) and records what it
 * got; the hosted table of links and the pending runs live in window.__hosted;
 * Dovmer answers come from `dovmer` in order.
 */
async function open({ account = ['u1', 'tok-1'], links = [], runs = [], dovmer = [], send = { alreadySent: false }, hashAnswer = [200, { hash: 'HASHED' }] } = {}) {
  const hashed = [];
  const service = { answer: hashAnswer };
  h.srv.host.routes.set('/fake/web/api/share/hash', (req, res, body) => {
    hashed.push({ auth: req.headers.authorization, body: JSON.parse(body) });
    res.writeHead(service.answer[0], { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(service.answer[1]));
  });
  ctx = await openHarness(h);
  const { page } = ctx;
  await installBackend(page, { meeting: meetingRecord() });
  await page.evaluate(({ account, links, runs, dovmer, send }) => {
    const m = window.__meetings;
    m.setWebApp(`${location.origin}/fake/web`);
    m.setAccount(account[0], account[1]);
    m.mock.answer('list_tags', [{ id: 't1', name: 'Clients', color: '#10b981' }]);
    m.mock.answer('list_meetings', [{ id: 'm1', title: 'Launch planning', project_id: null, created_at: 0, has_summary: false, snippet: '', is_favorite: false }]);
    m.mock.handle('update_automation_run_status', () => null);
    const hosted = window.__hosted = { links, runs, pushed: [], statuses: [], dovmer: [], sends: [], next: 1 };
    m.setOutside({
      hosted: {
        pushMeeting: async (id) => { hosted.pushed.push(id); },
        listLinks: async (id) => hosted.links.filter((l) => l.meeting_id === id),
        insertLink: async (row) => {
          const l = { id: `l${hosted.next++}`, revoked_at: null, created_at: new Date().toISOString(), ...row };
          hosted.links.push(l);
          return l;
        },
        revokeLink: async (id, at) => { hosted.links.find((l) => l.id === id).revoked_at = at; },
        pendingRuns: async (meetingId) => hosted.runs.filter((r) => r.status === 'pending_approval' && (meetingId === null || r.meeting_id === meetingId)),
        setRunStatus: async (run, status) => {
          hosted.statuses.push([run.action, status]);
          hosted.runs.find((r) => r.meeting_id === run.meeting_id && r.tag_id === run.tag_id && r.action === run.action).status = status;
        },
      },
      sends: {
        available: () => true,
        dovmer: async (id, opts) => {
          hosted.dovmer.push({ id, ...opts });
          const next = dovmer.shift();
          if (next && next.error) throw new Error(next.error);
          return next;
        },
        send: async (id, to, opts) => {
          hosted.sends.push({ id, to, opts });
          if (send.error) throw new Error(send.error);
          return send;
        },
      },
    });
  }, { account, links, runs, dovmer, send });
  return { page, hashed, service };
}

const hosted = (page) => page.evaluate(() => window.__hosted);
const link = (id, over = {}) => ({ id, meeting_id: 'm1', token: `token-${id}`, password_hash: null, expires_at: null, revoked_at: null, created_at: new Date(Date.now() - 60_000).toISOString(), ...over });
const cards = (page) => page.getByTestId('share-link').evaluateAll((els) => els.map((e) => [e.querySelector('input').value, [...e.querySelectorAll('.chip')].map((c) => c.textContent)]));

test('share links: active ones listed with badges, a new one hashed and expiring, revoke removes it at once', async () => {
  const { page, hashed } = await open({
    links: [
      link('plain'),
      link('revoked', { revoked_at: new Date().toISOString() }),
      link('expired', { expires_at: new Date(Date.now() - 1000).toISOString() }),
    ],
  });
  const base = `${h.srv.base}/fake/web`;
  page.on('dialog', (d) => { assert.equal(d.message(), 'Revoke this link? Anyone holding it will lose access immediately.'); void d.accept(); });
  await page.evaluate(() => window.__meetings.mountShareLink('m1'));
  await page.getByRole('heading', { name: 'Active links' }).waitFor();
  assert.deepEqual(await cards(page), [[`${base}/s/token-plain`, ['No password · no expiry']]]);

  await page.getByLabel('Password (optional)').fill('  hunter2 ');
  await page.getByLabel('Expires').selectOption({ label: 'In 7 days' });
  const before = Date.now();
  await page.getByRole('button', { name: 'Create link' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="share-link"]').length === 2);
  assert.deepEqual(hashed, [{ auth: 'Bearer tok-1', body: { password: 'hunter2' } }]);
  const state = await hosted(page);
  const made = state.links.at(-1);
  assert.deepEqual(state.pushed, ['m1']);
  assert.equal(made.owner, 'u1');
  assert.equal(made.password_hash, 'HASHED');
  assert.match(made.token, /^[A-Za-z0-9_-]{43}$/);
  const expires = Date.parse(made.expires_at);
  assert.ok(expires >= before + 7 * DAY && expires <= Date.now() + 7 * DAY, made.expires_at);
  const shown = await cards(page);
  assert.equal(shown[0][0], `${base}/s/${made.token}`);
  assert.deepEqual(shown[0][1].map((b) => b.replace(/ .*/, '')), ['Password', 'Expires']);
  assert.equal(await page.getByLabel('Password (optional)').inputValue(), '');
  assert.deepEqual(await page.evaluate(() => window.__meetings.tracked.filter(([e]) => e === 'share_link_created')),
    [['share_link_created', { password: true, expires: true }]]);

  await page.getByRole('button', { name: 'Revoke link' }).first().click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="share-link"]').length === 1);
  assert.deepEqual((await cards(page)).map(([u]) => u), [`${base}/s/token-plain`]);
  assert.ok((await hosted(page)).links.find((l) => l.id === made.id).revoked_at);
  assert.deepEqual(ctx.errors, []);
});

test('share link failures are shown in the dialog and nothing is stored or retried', async () => {
  const { page, hashed, service } = await open();
  const cases = [
    { name: 'service error text', answer: [400, { error: 'Password is too short' }], want: 'Password is too short', asked: 1 },
    { name: 'no hash in the answer', answer: [200, { ok: true }], want: 'Could not secure the password.', asked: 1 },
    { name: 'no access token', account: ['u1', null], want: 'Please sign in first.', asked: 0 },
    { name: 'signed out', account: [null, null], want: 'Please sign in first.', asked: 0 },
  ];
  for (const c of cases) {
    hashed.length = 0;
    service.answer = c.answer ?? [200, { hash: 'HASHED' }];
    await page.evaluate((account) => window.__meetings.setAccount(...account), c.account ?? ['u1', 'tok-1']);
    await page.evaluate(() => window.__meetings.mountShareLink('m1'));
    await page.getByLabel('Password (optional)').fill('pw');
    await page.getByRole('button', { name: 'Create link' }).click();
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').textContent(), c.want, c.name);
    assert.deepEqual((await hosted(page)).links, [], c.name);
    assert.equal(hashed.length, c.asked, c.name);
  }
});

test('Send to Dovmer: sent, then "already sent" turns the button into "Send again", which resends', async () => {
  const pushedAt = Date.UTC(2026, 11, 16, 9, 0);
  const { page } = await open({
    dovmer: [{ summaryGenerated: true, transcriptTruncated: true }, { alreadySent: true, pushedAt }, { alreadySent: false }, { error: 'Dovmer is unreachable' }],
  });
  await page.evaluate(() => window.__meetings.mountDovmer('m1'));
  await page.getByRole('checkbox', { name: /Include the full transcript/ }).check();
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await page.getByText('Summary generated and sent to Dovmer. The transcript was trimmed to its most recent part. Proposed actions will appear in Dovmer shortly.').waitFor();
  await page.getByRole('button', { name: 'Done' }).click();
  assert.deepEqual(await page.evaluate(() => window.__meetings.log), ['close']);

  await page.evaluate(() => window.__meetings.mountDovmer('m1'));
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const when = await page.evaluate((ms) => new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(ms), pushedAt);
  await page.getByText(`This exact version was already sent on ${when} — send it again?`).waitFor();
  await page.getByRole('button', { name: 'Send again' }).click();
  await page.getByText('Sent to Dovmer. Proposed actions will appear in Dovmer shortly.').waitFor();
  assert.deepEqual((await hosted(page)).dovmer, [
    { id: 'm1', includeTranscript: true, resend: false, interactive: true },
    { id: 'm1', includeTranscript: false, resend: false, interactive: true },
    { id: 'm1', includeTranscript: false, resend: true, interactive: true },
  ]);
  assert.deepEqual(await page.evaluate(() => window.__meetings.tracked.filter(([e]) => e === 'feature_used').length), 2);

  await page.evaluate(() => window.__meetings.mountDovmer('m1'));
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await page.getByRole('alert').waitFor();
  assert.equal(await page.getByRole('alert').textContent(), 'Dovmer is unreachable');
  assert.equal(await page.getByRole('button', { name: 'Send', exact: true }).isEnabled(), true);
  assert.equal((await hosted(page)).dovmer.length, 4, 'not retried');
});

const run = (tag, destination, over = {}) => ({
  meeting_id: 'm1', tag_id: tag, action: `send:${destination}`, status: 'pending_approval', detail: { send: { destination, ...over } },
});

test('queued sends: the meeting strip approves and dismisses; already sent is marked done', async () => {
  const { page } = await open({
    runs: [run('t1', 'kestrin', { target: { name: 'Acme deal' } }), run('t2', 'dovmer_pack', { includeTranscript: true }), { ...run('t1', 'tarvish'), action: 'tag:tarvish' }],
    send: { alreadySent: true },
  });
  await page.evaluate(() => window.__meetings.mountPending('m1'));
  await page.getByRole('heading', { name: 'Automation wants to send this meeting' }).waitFor();
  const rows = () => page.getByTestId('pending-send').evaluateAll((els) => els.map((e) => e.querySelector('span').textContent));
  assert.deepEqual(await rows(), ['Pavondi CRM → Acme deal', 'Dovmer (proposed actions) · includes the full transcript']);
  assert.equal(await page.getByTestId('pending-send').first().getByText('Clients').count(), 1);

  await page.getByRole('button', { name: 'Approve & send' }).first().click();
  await page.getByText('Already sent earlier — marked done.').waitFor();
  assert.deepEqual(await rows(), ['Dovmer (proposed actions) · includes the full transcript']);
  const state = await hosted(page);
  assert.deepEqual(state.sends, [{ id: 'm1', to: { destination: 'kestrin', target: { name: 'Acme deal' } }, opts: { interactive: true } }]);
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="pending-send"]').length === 0);
  assert.deepEqual((await hosted(page)).statuses, [['send:kestrin', 'done'], ['send:dovmer_pack', 'dismissed']]);
  assert.deepEqual((await calls(page, 'update_automation_run_status')).map((c) => [c.tagId, c.action, c.status]),
    [['t1', 'send:kestrin', 'done'], ['t2', 'send:dovmer_pack', 'dismissed']]);
  assert.deepEqual(await page.evaluate(() => window.__meetings.log), ['changed', 'changed']);
});

test('queued sends: the full list names the meeting; a failed send stays; empty and signed-out texts', async () => {
  const { page } = await open({ runs: [run('t1', 'dovmer')], send: { error: 'Pavondi rejected the token' } });
  await page.evaluate(() => window.__meetings.mountPending(null));
  await page.getByTestId('pending-send').waitFor();
  assert.equal(await page.getByTestId('pending-send').locator('span').first().textContent(), 'Dovmer Delivery · Launch planning');
  await page.getByRole('button', { name: 'Approve & send' }).click();
  await page.getByRole('alert').waitFor();
  assert.equal(await page.getByRole('alert').textContent(), 'Pavondi rejected the token');
  assert.equal(await page.getByTestId('pending-send').count(), 1);
  assert.deepEqual((await hosted(page)).statuses, []);

  await page.evaluate(() => { window.__hosted.runs = []; window.__meetings.mountPending(null); });
  await page.getByText('Nothing waiting for approval.').waitFor();
  await page.evaluate(() => window.__meetings.mountPending('m1'));
  assert.equal(await page.locator('#root').textContent(), '');

  await page.evaluate(() => { window.__meetings.setAccount(null, null); window.__meetings.mountPending(null); });
  await page.getByText('Sign in to review pending sends.').waitFor();
  await page.evaluate(() => window.__meetings.mountPending('m1'));
  assert.equal(await page.locator('#root').textContent(), '');
});

const FOLDERS = [
  { id: 'p1', name: 'Launch', created_at: 0, parent_id: null, is_favorite: false },
  { id: 'p2', name: 'Pricing', created_at: 0, parent_id: 'p1', is_favorite: false },
];

test('the meeting header shares the meeting\'s folder; unfiled asks for a project first', async () => {
  // Who sees "Share": signed in, not a viewer, and only where the folder dialog can open.
  const cases = [
    { name: 'owner', who: ['owner', 'u1'], sharing: true, shown: true, link: true },
    { name: 'viewer', who: ['viewer', 'u1'], sharing: true, shown: false, link: false },
    { name: 'signed out', who: [null, null], sharing: true, shown: false, link: false },
    { name: 'no sharing dialog', who: ['editor', 'u1'], sharing: false, shown: false, link: true },
  ];
  ctx = await openHarness(h);
  const { page } = ctx;
  await installBackend(page, { meeting: meetingRecord(), projects: FOLDERS });
  for (const c of cases) {
    await page.evaluate(([who, sharing]) => {
      window.__meetings.setRole(who[0], who[1]);
      window.__meetings.mountMeeting({ meetingId: 'm1', sharing });
    }, [c.who, c.sharing]);
    await page.getByRole('textbox', { name: 'Meeting title' }).waitFor();
    await page.waitForTimeout(50);
    assert.equal(await page.getByRole('button', { name: 'Share', exact: true }).count(), c.shown ? 1 : 0, c.name);
    assert.equal(await page.getByRole('button', { name: 'Share link' }).count(), c.link ? 1 : 0, c.name);
  }
  await page.evaluate(() => { window.__meetings.setRole('owner', 'u1'); window.__meetings.mountMeeting({ meetingId: 'm1', sharing: true }); });
  const share = page.getByRole('button', { name: 'Share', exact: true });
  await share.click();
  await page.getByRole('alert').filter({ hasText: 'Assign this meeting to a project (top-right) to share it.' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__meetings.log), []);
  // Filed from the header, the same button opens that folder's dialog.
  await page.getByRole('combobox', { name: 'Project' }).selectOption('p2');
  await page.waitForFunction(() => window.__db.meeting.project_id === 'p2');
  await share.click();
  await page.waitForFunction(() => window.__meetings.log.some((x) => x.shareFolder));
  assert.deepEqual(await page.evaluate(() => window.__meetings.log.filter((x) => x !== 'changed')), [{ shareFolder: 'p2' }]);
});

test('the folder header: "Share" while signed in and "Automations", each for the shown folder', async () => {
  const cases = [
    { name: 'a folder, signed in', folder: 'p2', signedIn: true, buttons: ['Automations', 'Share'] },
    { name: 'a folder, signed out', folder: 'p2', signedIn: false, buttons: ['Automations'] },
    { name: 'all meetings', folder: null, signedIn: true, buttons: [] },
  ];
  ctx = await openHarness(h);
  const { page } = ctx;
  await page.evaluate(() => { for (const c of ['list_meetings', 'list_meetings_in', 'list_tags', 'list_meeting_tags']) window.__meetings.mock.answer(c, []); });
  for (const c of cases) {
    await page.evaluate(([projects, c]) => window.__meetings.mountList(projects, c.folder, { signedIn: c.signedIn, slots: ['Sharing', 'FolderAutomations'] }), [FOLDERS, c]);
    await page.getByRole('button', { name: 'Chat' }).waitFor();
    for (const b of ['Automations', 'Share']) {
      assert.equal(await page.getByRole('button', { name: b, exact: true }).count(), c.buttons.includes(b) ? 1 : 0, `${c.name}: ${b}`);
    }
  }
  assert.equal(await page.getByRole('button', { name: 'Share', exact: true }).count(), 0);
  await page.evaluate((projects) => window.__meetings.mountList(projects, 'p2', { signedIn: true, slots: ['Sharing', 'FolderAutomations'] }), FOLDERS);
  const share = page.getByRole('button', { name: 'Share', exact: true });
  assert.equal(await share.getAttribute('title'), 'Invite teammates to Pricing (subfolders included)');
  const rules = page.getByRole('button', { name: 'Automations', exact: true });
  assert.equal(await rules.getAttribute('title'), 'Automations for this folder: scheduled digests and rules for Pricing');
  await share.click();
  await rules.click();
  assert.deepEqual(await page.evaluate(() => window.__meetings.log.map((x) => [x.action[0], x.action[1].id])),
    [['shareFolder', 'p2'], ['openFolderAutomations', 'p2']]);
});
