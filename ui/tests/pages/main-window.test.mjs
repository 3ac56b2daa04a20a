// The main window over the mock host: the library, palette, banners, folder
// dialogs, menus and keyboard use. Screenshots of the main screens go to
// $SONVEL_UI_OUT/screenshots.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { AxeBuilder } from '@axe-core/playwright';
import { OUT, launch, startServer, watchErrors } from './support.mjs';

const SHOTS = join(OUT, 'screenshots');
const DAY = 86_400_000;
let browser;
let srv;
let context;

const BASE_ANSWERS = {
  list_projects: [], list_meetings: [], list_meetings_in: [], list_tags: [], list_meeting_tags: [], secret_get: null,
  list_action_items: [], autosort_stats: { review: 0 }, set_detection_enabled: null, get_notification_prefs: null,
  set_tray_agenda: null, search_meetings: [],
};

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  srv = await startServer(join(OUT, 'dist'));
  browser = await launch();
});
after(async () => { await browser?.close(); await srv?.close(); });
afterEach(async () => { await context?.close(); context = null; });

function meeting(id, at, extra = {}) {
  return { id, title: `Meeting ${id}`, project_id: null, created_at: at, has_summary: false, snippet: '', is_favorite: false, ...extra };
}

async function open({ answers = {}, init, clock, storage } = {}) {
  srv.host.answers.clear();
  for (const [k, v] of Object.entries({ ...BASE_ANSWERS, ...answers })) srv.host.answers.set(k, v);
  srv.host.calls.length = 0;
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (clock) await page.clock.install({ time: clock });
  // These tests start past the welcome page.
  await page.addInitScript(() => { if (localStorage.getItem('sonvel.onboarded') === null) localStorage.setItem('sonvel.onboarded', 'true'); });
  if (storage) await page.addInitScript((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, storage);
  if (init) await page.addInitScript(init);
  const errors = watchErrors(page);
  await page.goto(`${srv.base}/?token=${srv.host.token}`);
  await page.getByRole('navigation', { name: 'Sidebar' }).waitFor();
  return { page, errors };
}

const calls = (cmd) => srv.host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const shot = (page, name) => page.screenshot({ path: join(SHOTS, name) });
const until = async (fn, what) => {
  for (let i = 0; i < 100; i++) { if (await fn()) return; await new Promise((r) => setTimeout(r, 30)); }
  assert.fail(`timed out: ${what}`);
};

test('meetings by day, starred only under "Starred", titles and snippets as text', async () => {
  const now = new Date(2026, 2, 10, 12, 0).getTime();
  const late = new Date(2026, 2, 8, 23, 59).getTime();
  const early = new Date(2026, 2, 9, 0, 1).getTime();
  const list = [
    meeting('a', now - 3600_000, { title: '<script>window.__pwned=1</script>', snippet: '<img src=x onerror="window.__pwned=2">', has_summary: true }),
    meeting('b', early, { is_favorite: true }), meeting('c', early + 60_000), meeting('d', late),
  ];
  const { page, errors } = await open({
    clock: now,
    answers: { list_meetings: list, list_tags: [{ id: 't1', name: 'sales' }], list_meeting_tags: [{ meeting_id: 'c', tag_id: 't1' }] },
  });
  await page.getByText('Meeting c').waitFor();
  const sections = await page.locator('[aria-label="Meetings"] [role="listitem"]').evaluateAll((items) =>
    items.map((i) => (i.querySelector('h2')?.textContent ?? i.querySelector('[data-row] span span')?.textContent ?? '').trim()));
  assert.deepEqual(sections, ['Starred', 'Meeting b', 'Today', '<script>window.__pwned=1</script>', 'Yesterday', 'Meeting c',
    'Sunday 8 March', 'Meeting d']);
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  assert.equal(await page.getByText('<img src=x onerror="window.__pwned=2">').count(), 1);
  assert.equal(await page.locator('[aria-label="Meetings"] >> text=sales').count(), 1);
  assert.equal(await page.getByText('Summary', { exact: true }).count(), 1);
  await page.getByRole('heading', { name: 'Welcome to Sonvel' }).waitFor();
  await shot(page, 'main-window.png');
  assert.deepEqual(errors, []);
});

test('a failing list read shows its text with Retry, never "No meetings yet"', async () => {
  const { page } = await open({ answers: { list_meetings: { error: 'database is locked' }, list_tags: { error: 'no tags' } } });
  await page.getByText('database is locked').waitFor();
  assert.equal(await page.getByText('No meetings yet').count(), 0);
  await shot(page, 'list-error.png');
  srv.host.answers.set('list_meetings', [meeting('x', Date.now())]);
  srv.host.answers.set('list_meeting_tags', [{ meeting_id: 'x', tag_id: 't1' }]);
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.getByText('Meeting x').waitFor();
  // The tag read failed: the row shows without chips.
  assert.equal(await page.locator('[aria-label="Meetings"] .rounded-full').count(), 0);
  srv.host.answers.set('list_meetings', []);
  srv.host.answers.set('list_tags', []);
  await page.getByRole('button', { name: 'All meetings' }).click();
  await page.getByRole('button', { name: 'New folder' }).click();
  await page.keyboard.press('Escape');
});

test('empty library: the empty state with its action', async () => {
  const { page } = await open();
  await page.getByRole('heading', { name: 'No meetings yet' }).waitFor();
  await shot(page, 'empty-library.png');
  await page.getByRole('button', { name: 'Start your first recording' }).last().click();
  // The consent notice comes first; cancelling it goes back to the library.
  await page.getByRole('dialog', { name: 'Before you record' }).waitFor();
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('heading', { name: 'All meetings' }).waitFor();
});

test('palette: Ctrl+K, groups in order, six newest meetings, one search per pause, Escape gives focus back', async () => {
  const list = Array.from({ length: 9 }, (_, i) => meeting(`n${i}`, Date.now() - i * DAY));
  const { page } = await open({
    clock: Date.now(),
    answers: {
      list_meetings: list, list_projects: [{ id: 'f1', name: 'Recruiting', created_at: 1 }, { id: 'f2', name: 'Clients', created_at: 2 }],
      search_meetings: (a) => [meeting('found', Date.now(), { title: `Found ${a.query}` })],
    },
  });
  await page.clock.pauseAt(Date.now() + 5000);
  const topbar = page.locator('[data-tour-id="topbar-search"]');
  await topbar.focus();
  await page.keyboard.press('Control+k');
  const field = page.getByRole('combobox', { name: 'Search meetings, folders, actions' });
  await field.waitFor();
  assert.equal(await field.evaluate((el) => el === document.activeElement), true);
  await page.getByRole('option', { name: /Meeting n5/ }).waitFor();
  const groups = await page.locator('#palette-list [role="group"]').evaluateAll((g) => g.map((x) => x.getAttribute('aria-label')));
  assert.deepEqual(groups, ['Actions', 'Go to', 'Folders', 'Meetings']);
  assert.equal(await page.locator('[role="group"][aria-label="Meetings"] [role="option"]').count(), 6);
  await shot(page, 'palette.png');

  await page.keyboard.type('rec', { delay: 20 });
  await page.clock.runFor(149);
  assert.equal(calls('search_meetings').length, 0);
  await page.clock.runFor(1);
  await page.getByRole('option', { name: /Found rec/ }).waitFor();
  assert.deepEqual(calls('search_meetings'), [{ query: 'rec' }]);
  const labels = await page.getByRole('option').allTextContents();
  assert.deepEqual(labels.map((l) => l.replace(/[A-Z][a-z]{2} \d.*$/, '')), ['New recording', 'Recruiting', 'Found rec']);
  assert.equal(await page.getByRole('option', { selected: true }).textContent(), 'New recording');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.getByRole('option', { selected: true }).textContent(), 'Recruiting');
  await page.keyboard.press('Escape');
  await field.waitFor({ state: 'detached' });
  assert.equal(await topbar.evaluate((el) => el === document.activeElement), true);

  // Enter runs the highlighted item: the folder opens in the meetings view.
  await page.keyboard.press('Control+k');
  await page.keyboard.type('Recr');
  await page.clock.runFor(200);
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: 'Recruiting' }).waitFor();
  assert.deepEqual(calls('list_meetings').at(-1), { projectId: 'f1' });
});

test('row menu: inside the window, keyboard opening, move submenu, delete with a failing first try', async () => {
  const now = Date.now();
  const { page } = await open({
    answers: {
      list_meetings: [meeting('m1', now), meeting('m2', now - 1000)],
      list_projects: [{ id: 'f1', name: 'Clients', created_at: 1 }, { id: 'f2', name: 'Acme', created_at: 2, parent_id: 'f1' }],
      move_meeting_to_project: null,
    },
  });
  const row = page.locator('[data-row]').filter({ hasText: 'Meeting m2' });
  await row.click({ button: 'right', position: { x: 5, y: 5 } });
  await page.getByRole('menu').first().waitFor();
  await page.mouse.move(0, 0);
  await page.keyboard.press('Escape');
  // Near the lower right corner the menu still fits.
  await page.evaluate(() => {
    const el = document.querySelector('[data-row="4"]') ?? document.querySelector('[data-row]');
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 1275, clientY: 795 }));
  });
  const box = await page.getByRole('menu').first().boundingBox();
  assert.ok(box.x >= 8 && box.y >= 8 && box.x + box.width <= 1272 && box.y + box.height <= 792, JSON.stringify(box));
  await page.keyboard.press('Escape');

  await row.focus();
  await page.keyboard.press('Shift+F10');
  const first = page.getByRole('menuitem', { name: 'Open' });
  await first.waitFor();
  assert.equal(await first.evaluate((el) => el === document.activeElement), true);
  await page.getByRole('menuitem', { name: 'Move to folder' }).hover();
  const items = await page.getByRole('menu', { name: 'Move to folder' }).getByRole('menuitem').allTextContents();
  assert.deepEqual(items.map((t) => t.replace('current', '').trim()), ['No folder', 'Clients', 'Acme']);
  await page.getByRole('menuitem', { name: /Acme/ }).click();
  await until(() => calls('move_meeting_to_project').length === 1, 'move');
  assert.deepEqual(calls('move_meeting_to_project'), [{ meetingId: 'm2', projectId: 'f2' }]);

  let tries = 0;
  srv.host.answers.set('delete_meeting', () => (++tries === 1 ? { error: 'meeting is being written' } : null));
  await row.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.getByText('Delete “Meeting m2”?').waitFor();
  await dialog.getByRole('button', { name: 'Delete meeting' }).click();
  await dialog.getByText('meeting is being written').waitFor();
  srv.host.answers.set('list_meetings', [meeting('m1', now)]);
  await shot(page, 'confirm-delete.png');
  await dialog.getByRole('button', { name: 'Delete meeting' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(calls('delete_meeting'), [{ id: 'm2' }, { id: 'm2' }]);
  await until(async () => (await page.getByText('Meeting m2').count()) === 0, 'row removed');
});

test('stars flip at once and back when the backend refuses', async () => {
  const { page } = await open({ answers: { list_meetings: [meeting('m1', Date.now())], set_meeting_favorite: { error: 'read-only' } } });
  await page.getByRole('button', { name: 'Star this meeting' }).click();
  await until(() => calls('set_meeting_favorite').length === 1, 'favourite call');
  assert.deepEqual(calls('set_meeting_favorite'), [{ id: 'm1', fav: true }]);
  await page.getByRole('button', { name: 'Star this meeting' }).waitFor();
  assert.equal(await page.getByText('Starred').count(), 0);
});

test('10,000 meetings: few rows in the page, the last one reachable by keyboard', async () => {
  const now = Date.now();
  const list = Array.from({ length: 10_000 }, (_, i) => meeting(`k${i}`, now - i * 600_000));
  const { page } = await open({ answers: { list_meetings: list } });
  await page.getByText('Meeting k0', { exact: true }).waitFor();
  const rows = await page.locator('[data-row]').count();
  assert.ok(rows > 3 && rows < 80, String(rows));
  await page.locator('[data-row="1"]').focus();
  await page.keyboard.press('End');
  await until(async () => (await page.evaluate(() => document.activeElement?.textContent ?? '')).includes('Meeting k9999'), 'last row focused');
  assert.ok(await page.locator('[data-row]').count() < 80);
  await page.keyboard.press('ArrowUp');
  await until(async () => (await page.evaluate(() => document.activeElement?.textContent ?? '')).includes('Meeting k9998'), 'row above');
});

test('folders: blank names cannot be created, backend refusals show under the field, the new folder opens', async () => {
  let made = 0;
  const { page } = await open({
    answers: {
      create_project: (a) => (++made === 1 ? { error: 'A folder with this name exists' } : { id: 'new', name: a.name, created_at: 1 }),
    },
  });
  await page.getByRole('button', { name: 'New folder' }).click();
  const field = page.getByRole('textbox', { name: 'Project name' });
  assert.equal(await field.evaluate((el) => el === document.activeElement), true);
  const create = page.getByRole('button', { name: 'Create', exact: true });
  assert.equal(await create.isDisabled(), true);
  await field.fill('   ');
  assert.equal(await create.isDisabled(), true);
  await field.fill('  Clients <b>x</b> ');
  await field.press('Enter');
  await page.getByText('A folder with this name exists').waitFor();
  await shot(page, 'folder-dialog.png');
  srv.host.answers.set('list_projects', [{ id: 'new', name: 'Clients <b>x</b>', created_at: 1 }]);
  await create.click();
  await page.getByRole('heading', { name: 'Clients <b>x</b>' }).waitFor();
  assert.deepEqual(calls('create_project'), [{ name: 'Clients <b>x</b>', parentId: null }, { name: 'Clients <b>x</b>', parentId: null }]);
  assert.deepEqual(calls('list_meetings').at(-1), { projectId: 'new' });
});

test('bad input from storage and events is ignored; a detected meeting shows its banner', async () => {
  const { page, errors } = await open({
    storage: { 'sonvel.sidebar.expanded': '{not json' },
    answers: { list_projects: [{ id: 'p', name: 'Parent', created_at: 1 }, { id: 'c', name: 'Child', created_at: 2, parent_id: 'p' }] },
  });
  await page.getByRole('button', { name: 'Expand' }).waitFor();
  assert.equal(await page.getByText('Child').count(), 0);
  await page.getByRole('button', { name: 'Expand' }).click();
  await page.getByText('Child').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('sonvel.sidebar.expanded')), '["p"]');
  await until(() => srv.host.clients.size > 0, 'event stream');
  for (const bad of [42, null, { source: 7 }, 'zoom', { kind: 'app' }]) srv.host.send('meeting://detected', bad);
  srv.host.send('meeting://detected', { source: 'zoom', kind: 'app' });
  await page.getByText("Looks like you're in a call (zoom). Record it with Sonvel?").waitFor();
  assert.equal(await page.getByText('Meeting detected').count(), 1);
  await page.getByRole('button', { name: 'Not now' }).click();
  assert.equal(await page.getByText('Meeting detected').count(), 0);
  assert.deepEqual(errors, []);
});

test('a recording recovered at start shows its progress, then opens; bad events change nothing', async () => {
  const { page, errors } = await open({ answers: { list_meetings: [meeting('rec-1', Date.now())] } });
  await page.getByText('Meeting rec-1').waitFor();
  await until(() => srv.host.clients.size > 0, 'event stream');
  for (const bad of [42, null, { meeting_id: 7 }, { meeting_id: 'rec-1', processed_ms: 'x', total_ms: 1 }]) {
    srv.host.send('recovery://progress', bad);
    srv.host.send('recovery://done', bad);
  }
  srv.host.send('recovery://progress', { meeting_id: 'rec-1', processed_ms: 4000, total_ms: 10000 });
  await page.getByText('Recovering an interrupted recording').waitFor();
  await page.getByText('transcribing the speech that was not yet transcribed: 40%.').waitFor();
  const lists = calls('list_meetings').length;
  srv.host.send('recovery://done', { meeting_id: 'rec-1', added: 2 });
  await page.getByText('Recovered an interrupted recording').waitFor();
  // The list reads again, so the meeting shows what recovery added.
  await until(() => calls('list_meetings').length > lists, 'list reloaded');
  await page.getByRole('button', { name: 'Open meeting' }).click();
  assert.equal(await page.getByText('Recovered an interrupted recording').count(), 0);
  await until(() => calls('get_meeting').some((a) => a.id === 'rec-1'), 'meeting opened');
  assert.deepEqual(errors, []);
});

test('keyboard only: focus rings, named icon buttons, and an accessibility scan without serious findings', async () => {
  const { page } = await open({
    answers: { list_meetings: [meeting('m1', Date.now(), { is_favorite: true }), meeting('m2', Date.now() - DAY)],
      list_projects: [{ id: 'f', name: 'Clients', created_at: 1 }] },
  });
  await page.getByText('Meeting m2').waitFor();
  const seen = [];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    seen.push(await page.evaluate(() => {
      const el = document.activeElement;
      if (el === document.body) return { name: 'body', ring: true };
      const style = getComputedStyle(el);
      return { name: el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30), ring: style.outlineStyle !== 'none' && style.outlineWidth !== '0px' };
    }));
  }
  assert.ok(seen.every((s) => s.ring), JSON.stringify(seen.filter((s) => !s.ring)));
  assert.ok(seen.every((s) => s.name), JSON.stringify(seen));
  for (const name of ['New Recording', 'More ways to create', 'All meetings', 'Clients', 'Meeting m2', 'Star this meeting']) {
    assert.ok(seen.some((s) => s.name.startsWith(name)), name);
  }
  // Enter on a row opens the meeting page (which shows the failed read here).
  await page.locator('[data-row]').filter({ hasText: 'Meeting m2' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('alert').getByText('Command get_meeting not found').waitFor();
  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByText('Meeting m2').waitFor();
  const scan = await new AxeBuilder({ page }).analyze();
  const serious = scan.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(serious.map((v) => `${v.id}: ${v.nodes.map((n) => n.html).join(' | ')}`), []);
});
