// Menus and tabs of the main window over the mock host: an open menu is never
// under a tooltip, the folder menu's entries, and the automations tab that
// follows the palette.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, startAppHarness } from './settings-support.mjs';

let h;
let context;
before(async () => { h = await startAppHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await context?.close(); context = null; });

const FOLDER = { id: 'f1', name: 'Clients', created_at: 1, parent_id: null, is_favorite: false };
const ROW = { id: 'm1', title: 'Weekly sync', project_id: null, created_at: Date.now() - 3600_000, has_summary: false, snippet: '', is_favorite: false };
const MEETING = {
  ...ROW, dir_path: '/data/m1', notes: '', summary: '', enhanced_notes: '', images: [], attendees: null,
  segments: [{ t0_ms: 0, t1_ms: 2000, speaker: 'Speaker 1', text: 'Morning.' }],
};
const ANSWERS = {
  list_projects: [FOLDER], list_meetings: [ROW], get_meeting: MEETING, list_note_entries: [], get_meeting_import_source: null,
  list_automations: [], list_workflows: [], list_automation_runs: [], folder_rule_runs: [], folder_rules_list: [], folder_reports_list: [],
  list_all_meeting_metas: [],
};

async function open(answers = {}) {
  const o = await openApp(h, { answers: { ...ANSWERS, ...answers } });
  context = o.context;
  await o.page.getByText('Weekly sync').first().waitFor();
  return o;
}

/** The tooltip the page would show with the pointer at (x, y): the nearest title there. */
const tipAt = (page, { x, y }) => page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('[title]')?.getAttribute('title') ?? null, [x, y]);
const middle = async (locator) => {
  const b = await locator.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
};

test('an open menu is never under a tooltip: the spot that opened it and its first item show none', async () => {
  const { page } = await open();
  // [menu, how to reach its page, its trigger, the trigger's tooltip (null: opened by a right click), the menu]
  const menus = [
    ['Import', null, () => page.getByRole('button', { name: 'Import', exact: true }), 'Import an external transcript, notes or recording', () => page.getByRole('menu', { name: 'Import' })],
    ['More ways to create', null, () => page.getByRole('button', { name: 'More ways to create' }).last(), 'Record meeting · Voice memo · Blank note', () => page.getByRole('menu', { name: 'More ways to create' })],
    ['a meeting row', null, () => page.locator('[data-row]').filter({ hasText: 'Weekly sync' }), null, () => page.getByRole('menu', { name: 'Weekly sync' })],
    ['a folder', null, () => page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Clients' }), null, () => page.getByRole('menu', { name: 'Clients' })],
    ['Export', async () => { await page.locator('[data-row]').filter({ hasText: 'Weekly sync' }).click(); }, () => page.getByRole('button', { name: 'Export' }), 'Export this meeting as Word or PDF', () => page.getByRole('menu')],
  ];
  for (const [name, reach, trigger, tip, menu] of menus) {
    if (reach) await reach();
    await trigger().waitFor();
    const at = await middle(trigger());
    await page.mouse.move(at.x, at.y);
    if (tip) {
      assert.equal(await tipAt(page, at), tip, `${name}: its tooltip while closed`);
      await page.mouse.click(at.x, at.y);
    } else {
      await page.mouse.click(at.x, at.y, { button: 'right' });
    }
    await menu().waitFor();
    assert.equal(await tipAt(page, at), null, `${name}: a tooltip under the pointer`);
    const first = menu().getByRole('menuitem').first();
    assert.equal(await tipAt(page, await middle(first)), null, `${name}: a tooltip on the first item`);
    await page.keyboard.press('Escape');
    await menu().waitFor({ state: 'detached' });
    if (tip) assert.equal(await tipAt(page, at), tip, `${name}: its tooltip back after closing`);
  }
});

test('the folder menu: Open, Star, New subfolder, Automations…, then Rename and Delete; Automations… opens the folder\'s panel', async () => {
  const { page } = await open();
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Clients' }).click({ button: 'right' });
  const menu = page.getByRole('menu', { name: 'Clients' });
  assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Open', 'Star', 'New subfolder', 'Automations…', 'Rename', 'Delete']);
  // Rename starts the part after the separator.
  assert.equal(await menu.locator('[role="separator"] + [role="menuitem"]').innerText(), 'Rename');
  await menu.getByRole('menuitem', { name: 'Automations…' }).click();
  await page.getByText('Automations for this folder').waitFor();
  await page.getByText('Rules for Clients', { exact: false }).waitFor();
});

test('an open dialog owns the keyboard: Ctrl+K does nothing under it, even with its focus lost, and Escape still closes it', async () => {
  const { page, errors } = await open();
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Clients' }).click({ button: 'right' });
  await page.getByRole('menu', { name: 'Clients' }).getByRole('menuitem', { name: 'Automations…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Automations for this folder' });
  await dialog.getByText('Rules for Clients', { exact: false }).waitFor();
  const palette = page.getByRole('dialog', { name: 'Command palette' });
  // Focus inside the dialog, then nowhere (as when the control that had it went away).
  for (const lose of [false, true]) {
    if (lose) await page.evaluate(() => (document.activeElement instanceof HTMLElement ? document.activeElement.blur() : undefined));
    await page.keyboard.press('Control+k');
    await page.waitForTimeout(100);
    assert.equal(await palette.count(), 0, lose ? 'focus lost' : 'focus inside');
    assert.equal(await dialog.count(), 1);
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  // With the dialog gone the shortcut is the page's again, and it still closes the palette it opened.
  await page.keyboard.press('Control+k');
  await palette.waitFor();
  await page.keyboard.press('Control+k');
  await palette.waitFor({ state: 'detached' });
  assert.deepEqual(errors.list, []);
});

test('the automations tab follows the palette: "Library" shows the Library after Rules was chosen', async () => {
  const { page } = await open();
  const tab = (name) => page.getByRole('tab', { name, exact: true });
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Automations' }).click();
  await tab('Library').waitFor();
  assert.equal(await tab('Library').getAttribute('aria-selected'), 'true');
  await tab('Rules').click();
  await page.getByText('No automations yet.', { exact: false }).waitFor();
  assert.equal(await tab('Rules').getAttribute('aria-selected'), 'true');

  const palette = async (label) => {
    await page.keyboard.press('Control+k');
    const field = page.getByRole('combobox', { name: 'Search meetings, folders, actions' });
    await field.fill(label);
    await page.getByRole('option', { name: label, exact: true }).click();
  };
  await palette('Library');
  await page.getByRole('tablist', { name: 'Library' }).waitFor();
  assert.equal(await tab('Library').getAttribute('aria-selected'), 'true');
  assert.equal(await tab('Rules').getAttribute('aria-selected'), 'false');

  // The hub keeps the chosen tab when it is reached without one.
  await tab('History').click();
  await page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Meetings', exact: true }).click();
  await palette('Automations');
  await tab('History').waitFor();
  assert.equal(await tab('History').getAttribute('aria-selected'), 'true');
});
