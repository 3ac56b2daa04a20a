// The knowledge view's Wiki and People tabs in the main window over the mock
// browser host, opened from the palette as a new user would.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { OUT, launch, startServer, watchErrors } from './support.mjs';

const SHOTS = join(OUT, 'screenshots');
const DAY = 86_400_000;
const T0 = Date.UTC(2026, 2, 9, 12);
let browser;
let srv;
let context;

const BASE_ANSWERS = {
  list_projects: [], list_meetings: [], list_meetings_in: [], list_tags: [], list_meeting_tags: [], secret_get: null,
  list_action_items: [], autosort_stats: { review: 0 }, set_detection_enabled: null, get_notification_prefs: null,
  set_tray_agenda: null, search_meetings: [], list_reports: [], list_wiki_pages: [], list_meeting_attendees: [],
};

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  srv = await startServer(join(OUT, 'dist'));
  browser = await launch();
});
after(async () => { await browser?.close(); await srv?.close(); });
afterEach(async () => { await context?.close(); context = null; });

async function open(answers = {}) {
  srv.host.answers.clear();
  for (const [k, v] of Object.entries({ ...BASE_ANSWERS, ...answers })) srv.host.answers.set(k, v);
  srv.host.calls.length = 0;
  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, timezoneId: 'UTC', locale: 'en-US' });
  const page = await context.newPage();
  await page.addInitScript(() => { if (localStorage.getItem('sonvel.onboarded') === null) localStorage.setItem('sonvel.onboarded', 'true'); });
  const errors = watchErrors(page);
  await page.goto(`${srv.base}/?token=${srv.host.token}`);
  await page.getByRole('navigation', { name: 'Sidebar' }).waitFor();
  return { page, errors };
}

async function palette(page, text) {
  await page.keyboard.press('Control+k');
  await page.getByRole('combobox', { name: 'Search meetings, folders, actions' }).waitFor();
  await page.keyboard.type(text);
  await page.getByRole('option', { selected: true }).filter({ hasText: text }).waitFor();
  await page.keyboard.press('Enter');
}

const calls = (cmd) => srv.host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const shot = (page, name) => page.screenshot({ path: join(SHOTS, name) });

test('a new user finds the wiki, people and companies empty, and says so', async () => {
  const { page, errors } = await open();
  await palette(page, 'Wiki');
  await page.getByRole('tab', { name: 'Wiki', selected: true }).waitFor();
  await page.getByRole('heading', { name: 'No wiki pages yet' }).waitFor();
  await page.getByText('Your knowledge, compiled. Pages build automatically when you generate a meeting summary').waitFor();
  await shot(page, 'wiki-empty.png');

  await palette(page, 'People & Companies');
  await page.getByRole('tab', { name: 'People', selected: true }).first().waitFor();
  await page.getByRole('heading', { name: 'No people yet' }).waitFor();
  assert.equal(await page.getByRole('searchbox').count(), 0);
  await page.getByRole('tab', { name: /^Companies/ }).click();
  await page.getByRole('heading', { name: 'No companies yet' }).waitFor();
  await page.getByText('When your meetings include people with work email addresses, Sonvel clusters them').waitFor();
  await shot(page, 'people-empty.png');
  assert.deepEqual(errors, []);
});

const PAGES = [
  { id: 'project-atlas', kind: 'project', title: 'Atlas', summary_line: 'The spring launch', tags: [], links: [], updated_at: T0, fact_count: 2 },
  { id: 'person-ana', kind: 'person', title: 'Ana Li', summary_line: '', tags: [], links: [], updated_at: T0 - DAY, fact_count: 1 },
];
const DETAILS = {
  'project-atlas': {
    id: 'project-atlas', kind: 'project', title: 'Atlas', summary_line: 'The spring launch',
    content_md: '# Atlas\n\n_The spring launch_\n\n## Facts\n\n- Ships **Friday**\n\n<img src=x onerror="window.__pwned=1">\n[bad](javascript:window.__pwned=2)\n',
    facts: [
      { meeting_id: 'm1', meeting_title: 'Kickoff', t_ms: 62_000, quote: 'We ship on Friday.' },
      { meeting_id: 'm2', meeting_title: '<b>Retro</b>', t_ms: null, quote: '<script>window.__pwned=3</script>' },
    ],
  },
  'person-ana': { id: 'person-ana', kind: 'person', title: 'Ana Li', summary_line: '', content_md: 'Leads design.', facts: [] },
};

test('wiki pages grouped by kind with their sources; model text stays text', async () => {
  const { page, errors } = await open({ list_wiki_pages: PAGES, get_wiki_page: ({ id }) => DETAILS[id] ?? { error: 'wiki page not found' } });
  await palette(page, 'Wiki');
  const groups = page.locator('section[aria-label]');
  await page.getByRole('heading', { name: 'Projects' }).waitFor();
  assert.deepEqual(await groups.evaluateAll((s) => s.map((x) => x.getAttribute('aria-label'))), ['People', 'Projects']);
  assert.equal(await page.locator('[data-wiki-page="person-ana"]').innerText(), 'Ana Li\n1 source · Mar 8, 2026');
  assert.equal(await page.locator('[data-wiki-page="project-atlas"]').innerText(), 'Atlas\nThe spring launch\n2 sources · Mar 9, 2026');

  await page.locator('[data-wiki-page="project-atlas"]').click();
  await page.getByRole('heading', { name: 'Atlas', level: 2 }).waitFor();
  // The stored heading is not shown twice; the body renders as Markdown without raw HTML or script links.
  assert.equal(await page.getByRole('heading', { name: 'Atlas' }).count(), 1);
  await page.getByRole('heading', { name: 'Facts' }).waitFor();
  assert.equal(await page.locator('article strong').innerText(), 'Friday');
  assert.equal(await page.locator('article img').count(), 0);
  assert.equal(await page.locator('article a[href^="javascript"]').count(), 0);
  await page.getByRole('heading', { name: 'Sources (2)' }).waitFor();
  await page.getByText('Every fact on this page traces back to a meeting. Click a source to open it.').waitFor();
  const sources = await page.locator('section[aria-label="Sources"] li').allInnerTexts();
  assert.deepEqual(sources, ['“We ship on Friday.”\nKickoff · 1:02', '“<script>window.__pwned=3</script>”\n<b>Retro</b>']);
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  await shot(page, 'wiki-page.png');

  await page.getByRole('button', { name: 'Back to wiki' }).click();
  await page.locator('[data-wiki-page="person-ana"]').click();
  // No summary line: the kind label stands in.
  await page.getByRole('heading', { name: 'Ana Li', level: 2 }).waitFor();
  assert.equal(await page.locator('article header p').innerText(), 'People');
  await page.getByRole('heading', { name: 'Sources (0)' }).waitFor();
  await page.getByRole('button', { name: 'Back to wiki' }).click();
  await page.locator('[data-wiki-page="project-atlas"]').click();
  assert.deepEqual(errors, []);
  // A source opens its meeting (whose page is not scripted here).
  await page.getByRole('button', { name: /Kickoff · 1:02/ }).click();
  await page.getByRole('button', { name: 'Back to wiki' }).waitFor({ state: 'detached' });
  assert.ok(calls('get_meeting').some((a) => a.id === 'm1'));
});

test('a failed wiki read shows its text with Retry, never the empty state', async () => {
  const { page } = await open({ list_wiki_pages: { error: 'database is locked' } });
  await palette(page, 'Wiki');
  await page.getByRole('alert').getByText('database is locked').waitFor();
  assert.equal(await page.getByText('No wiki pages yet').count(), 0);
  srv.host.answers.set('list_wiki_pages', []);
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.getByRole('heading', { name: 'No wiki pages yet' }).waitFor();
});

const attendeeMeeting = (id, days, ...who) => ({
  id, title: id === 'm3' ? '' : `Meeting ${id}`, project_id: null, created_at: T0 - days * DAY,
  attendees: who.map(([name, email]) => ({ name, email })),
});
const MEETINGS = [
  attendeeMeeting('m1', 0, ['Ana Li', 'ana@globex.com'], ['Bo Park', 'bo@globex.com']),
  attendeeMeeting('m2', 3, ['Ana Li', 'ana@globex.com'], ['Cy', 'cy@gmail.com']),
  attendeeMeeting('m3', 9, ['Cy', 'cy@gmail.com'], ['Dee', 'dee@initech.com']),
  attendeeMeeting('m4', 12, ['Cy', 'cy@gmail.com']),
];
const task = (status) => ({
  id: 'a1', meeting_id: 'm2', title: 'Send the deck', assignee_name: 'Ana', assignee_uid: null, status, due: null,
  created_at: 0, updated_at: 0, meeting_title: 'Meeting m2', project_id: null,
});

test('people and companies: tabs, counts, search, order and pages', async () => {
  const { page, errors } = await open({ list_meeting_attendees: MEETINGS, list_action_items: [task('open')] });
  await palette(page, 'People & Companies');
  await page.getByRole('heading', { name: 'People & Companies' }).waitFor();
  await page.getByText('Everyone you meet with, grouped from your meetings — and the organizations behind them.').waitFor();
  const tabs = page.getByRole('tablist', { name: 'People or companies' }).getByRole('tab');
  assert.deepEqual(await tabs.allInnerTexts(), ['People 4', 'Companies 2']);
  const names = () => page.locator('ul[aria-label="People"] [data-person] .font-medium').allInnerTexts();
  assert.deepEqual(await names(), ['Ana Li', 'Bo Park', 'Cy', 'Dee']);
  assert.equal(await page.locator('[data-person="ana@globex.com"]').innerText(), 'Ana Li\nana@globex.com · globex.com\n2 meetings\nlast met Mar 9, 2026');
  await page.getByRole('combobox', { name: 'Order' }).selectOption('frequent');
  assert.deepEqual(await names(), ['Cy', 'Ana Li', 'Bo Park', 'Dee']);
  const search = page.getByRole('searchbox', { name: 'Search' });
  assert.equal(await search.getAttribute('placeholder'), 'Search people…');
  await search.fill('GLOBEX');
  assert.deepEqual(await names(), ['Ana Li', 'Bo Park']);
  await search.fill('zzz');
  await page.getByText('No matches.').waitFor();
  await search.fill('');
  await shot(page, 'people.png');

  await page.locator('[data-person="ana@globex.com"]').click();
  await page.getByRole('heading', { name: 'Ana Li', level: 2 }).waitFor();
  assert.equal(await page.locator('article header p').innerText(), 'ana@globex.com · globex.com');
  await page.getByRole('heading', { name: 'Open action items (1)' }).waitFor();
  assert.equal(await page.locator('section[aria-label="Open action items"] li').innerText(), 'Send the deck\nMeeting m2\nopen');
  assert.deepEqual(await page.locator('section[aria-label="Meetings"] li').allInnerTexts(), ['Meeting m1\nMar 9, 2026', 'Meeting m2\nMar 6, 2026']);
  await page.getByRole('button', { name: 'Back to people' }).click();

  await page.getByRole('tab', { name: /^Companies/ }).click();
  assert.equal(await page.getByRole('searchbox', { name: 'Search' }).getAttribute('placeholder'), 'Search companies…');
  assert.deepEqual(await page.locator('ul[aria-label="Companies"] li').allInnerTexts(), [
    'Globex\nglobex.com\n2 people · 2 meetings\nlast met Mar 9, 2026', 'Initech\ninitech.com\n1 person · 1 meeting\nlast met Feb 28, 2026',
  ]);
  await page.getByRole('searchbox', { name: 'Search' }).fill('init');
  await page.locator('[data-company="initech.com"]').click();
  await page.getByRole('heading', { name: 'Initech', level: 2 }).waitFor();
  assert.deepEqual(await page.locator('section[aria-label="Meetings"] li').allInnerTexts(), ['Untitled meeting\nFeb 28, 2026']);
  await page.locator('section[aria-label="People"] li button').click();
  await page.getByRole('heading', { name: 'Dee', level: 2 }).waitFor();
  await page.getByRole('heading', { name: 'Open action items (0)' }).waitFor();
  assert.deepEqual(errors, []);
});

test('a task marked done leaves the person page on the next load', async () => {
  const { page, errors } = await open({ list_meeting_attendees: MEETINGS, list_action_items: [task('open')] });
  await palette(page, 'People & Companies');
  await page.locator('[data-person="ana@globex.com"]').click();
  await page.getByText('Send the deck').waitFor();
  srv.host.answers.set('list_action_items', [task('done')]);
  await page.getByRole('tab', { name: 'Wiki' }).click();
  await page.getByRole('tab', { name: 'People', exact: true }).click();
  await page.locator('[data-person="ana@globex.com"]').click();
  await page.getByRole('heading', { name: 'Open action items (0)' }).waitFor();
  assert.equal(await page.getByText('Send the deck').count(), 0);
  assert.deepEqual(errors, []);
});

test('people named in transcripts are people even without calendar attendees', async () => {
  const named = [
    { ...attendeeMeeting('m1', 0), speakers: ['Tom Bergström', 'Ida'] },
    { ...attendeeMeeting('m2', 3), speakers: ['Tom Bergström'] },
    attendeeMeeting('m3', 5),
  ];
  const { page, errors } = await open({ list_meeting_attendees: named });
  await palette(page, 'People & Companies');
  await page.getByRole('heading', { name: 'People & Companies' }).waitFor();
  assert.equal(await page.getByRole('heading', { name: 'No people yet' }).count(), 0);
  assert.deepEqual(await page.getByRole('tablist', { name: 'People or companies' }).getByRole('tab').allInnerTexts(), ['People 2', 'Companies 0']);
  assert.deepEqual(await page.locator('ul[aria-label="People"] [data-person]').allInnerTexts(), [
    'Tom Bergström\nNo email\n2 meetings\nlast met Mar 9, 2026', 'Ida\nNo email\n1 meeting\nlast met Mar 9, 2026',
  ]);
  assert.deepEqual(errors, []);
});
