// Whole-program test of the knowledge hub: sonvel --browser on a temporary
// data folder, a fake model router on 127.0.0.1 (the backend's router
// setting), the knowledge logic run in node over the browser host's commands
// with its token, and the Wiki and People tabs in headless chromium.
//   env: SONVEL, SONVEL_IPC, UI_DIR (for playwright-core), CHROMIUM (optional)
//   run with `node --import tsx` from UI_DIR (the logic is TypeScript)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { startFakeRouter, withSonvel } from './support.mjs';
import { MockHost } from '../../ui/src/host/mock.ts';
import { setHost } from '../../ui/src/host/index.ts';
import { settleAnswer } from '../../ui/src/host/contract.ts';
import {
  getMeeting, getProjectBrief, listActionItems, listMeetingAttendees, listWikiPages, summarize,
} from '../../ui/src/bridge/commands.gen.ts';
import { WIKI_INSTRUCTION, refreshKnowledge } from '../../ui/src/features/wiki/refresh.ts';
import { NO_IDENTITY, groupPeople } from '../../ui/src/features/people/group.ts';

const require = createRequire(join(process.env.UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

let router;
const asked = [];

// The wiki reply comes fenced, with a page without facts and a time written as "m:ss".
const WIKI_REPLY = '```json\n' + JSON.stringify({ pages: [
  { kind: 'project', title: 'Atlas launch', summary_line: 'Shipping the spring release', tags: ['launch'], content_md: '- Ships on **Friday**',
    facts: [{ quote: 'We ship Atlas on Friday.', t_ms: 62000 }, { quote: 'Marketing is ready.', t_ms: '1:02' }] },
  { kind: 'person', title: 'Ana Li', summary_line: 'Design lead', tags: [], content_md: 'Leads design.', facts: [{ quote: 'Ana owns the design.', t_ms: null }] },
  { kind: 'topic', title: 'Weather', summary_line: 'Small talk', tags: [], content_md: 'Sunny.', facts: [] },
] }) + '\n```';
const BRIEF_REPLY = '## State\nAtlas ships Friday.\n\n## Decisions\n- Ship Friday (Atlas kickoff)\n\n## Open actions\n- Send the deck (Ana)';

function startRouter() {
  return startFakeRouter((req, res, { messages }) => {
    const system = messages.find((m) => m.role === 'system')?.content ?? '';
    const user = messages.find((m) => m.role === 'user')?.content ?? '';
    asked.push({ system, user });
    const content = system.startsWith(WIKI_INSTRUCTION.slice(0, 40)) ? WIKI_REPLY : BRIEF_REPLY;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ choices: [{ message: { content } }], usage: { total_tokens: 10 } }));
  });
}

/** The page's own command path, but from node: POST /ipc/NAME with the session token. */
class BrowserHostClient extends MockHost {
  constructor(base, token) { super('main'); this.base = base; this.token = token; }
  async invoke(cmd, args) {
    const res = await fetch(`${this.base}/ipc/${encodeURIComponent(cmd)}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': this.token }, body: JSON.stringify(args ?? {}),
    });
    if (res.status !== 200) throw `host answered ${res.status}`;
    return settleAnswer(await res.json());
  }
}

const ipc = (cmd, args) => JSON.parse(execFileSync(process.env.SONVEL_IPC, [cmd, JSON.stringify(args)], { env: app.env }).toString() || 'null');
const seg = (t0_ms, speaker, text) => ({ t0_ms, t1_ms: t0_ms + 2000, speaker, text });
const who = (name, email) => ({ name, email });
const ids = {};

const app = withSonvel('knowledge-e2e', {
  prepare: async () => { router = await startRouter(); },
  saveFolder: true, chromium,
  settings: () => ({ openrouter_url: `http://127.0.0.1:${router.address().port}` }),
  seed: () => {
    const folder = ipc('create_project', { name: 'Atlas', parentId: null });
    ids.folder = folder.id;
    const save = (title, projectId, attendees, segments, summary = '') => ipc('save_meeting', { input: {
      title, project_id: projectId, notes: '', summary, images: [], attendees, segments,
    } }).id;
    ids.kickoff = save('Atlas kickoff', ids.folder, [who('Ana Li', 'ana@globex.com'), who('Bo Park', 'bo@globex.com')],
      [seg(0, 'Ana', 'Ana owns the design.'), seg(62000, 'Bo', 'We ship Atlas on Friday.')]);
    ids.review = save('Design review', null, [who('Ana Li', null), who('Cy', 'cy@gmail.com')], [seg(0, 'Cy', 'Looks good.')]);
    ids.vendor = save('Vendor call', null, [who('Dee', 'dee@initech.com'), who('Cy', 'cy@gmail.com')], [seg(0, 'Dee', 'Hello.')]);
    ipc('add_action_item', { meetingId: ids.kickoff, title: 'Send the deck', assigneeName: 'Ana', assigneeUid: null, due: null, status: 'open' });
  },
  ready: ({ port, token }) => setHost(new BrowserHostClient(`http://127.0.0.1:${port}`, token)),
  cleanup: () => router?.close(),
});

// The model is reached the way the app reaches a cloud model: the backend's summarize over its router.
const deps = {
  generate: async (user, system, model) => (await summarize({ transcript: user, prompt: system, model, apiKey: 'sk-test' })).content,
  defaultModel: () => 'test/cloud-model',
};

async function openTab(name) {
  const page = await app.browser.newPage({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
  await page.goto(app.address, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Sidebar' }).waitFor();
  await page.keyboard.press('Control+k');
  await page.keyboard.type(name);
  await page.getByRole('option', { selected: true }).filter({ hasText: name }).waitFor();
  await page.keyboard.press('Enter');
  return { page, errors };
}

test('a summary refresh stores wiki pages from the router reply and the folder brief; the Wiki tab shows them', async () => {
  const meeting = await getMeeting({ id: ids.kickoff });
  await refreshKnowledge(meeting, 'Atlas ships Friday.', deps);
  assert.equal(asked.length, 2);
  const wikiAsk = asked.find((a) => a.system.startsWith('You maintain a knowledge wiki'));
  assert.match(wikiAsk.user, /^MEETING: Atlas kickoff — .*\n\nSUMMARY:\nAtlas ships Friday\.\n\nTRANSCRIPT:\n\[0:00\] Ana: Ana owns the design\.\n\[1:02\] Bo: We ship Atlas on Friday\.$/);

  // The page without facts is left out; the "m:ss" time is stored as no time instead of losing every page.
  const rows = await listWikiPages();
  assert.deepEqual(rows.map((r) => [r.kind, r.title, r.fact_count]).sort(), [['person', 'Ana Li', 1], ['project', 'Atlas launch', 2]]);
  assert.equal((await getProjectBrief({ projectId: ids.folder })), BRIEF_REPLY);
  const briefAsk = asked.find((a) => a.system.startsWith('You maintain a rolling project brief'));
  assert.match(briefAsk.user, /^MEETING SUMMARIES \(newest first\):\n\n### Atlas kickoff — .*\nAtlas ships Friday\.\n\nOPEN ACTION ITEMS:\n- Send the deck \(Ana\)$/);

  const { page, errors } = await openTab('Wiki');
  await page.getByRole('heading', { name: 'Projects' }).waitFor();
  assert.match(await page.locator('[data-wiki-page="project-atlas-launch"]').innerText(), /^Atlas launch\nShipping the spring release\n2 sources · /);
  assert.match(await page.locator('[data-wiki-page="person-ana-li"]').innerText(), /^Ana Li\nDesign lead\n1 source · /);
  await page.locator('[data-wiki-page="project-atlas-launch"]').click();
  await page.getByRole('heading', { name: 'Sources (2)' }).waitFor();
  assert.equal(await page.locator('article strong').innerText(), 'Friday');
  assert.deepEqual(await page.locator('section[aria-label="Sources"] li').allInnerTexts(),
    ['“We ship Atlas on Friday.”\nAtlas kickoff · 1:02', '“Marketing is ready.”\nAtlas kickoff']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('People & Companies over the meetings the backend stored', async () => {
  const { people, companies } = groupPeople(await listMeetingAttendees(), await listActionItems({}), NO_IDENTITY);
  const byName = Object.fromEntries(people.map((p) => [p.name, p]));
  assert.deepEqual(people.map((p) => p.name).sort(), ['Ana Li', 'Bo Park', 'Cy', 'Dee']);
  // The name-only attendee of the review joined Ana's address.
  assert.deepEqual(byName['Ana Li'].meetings.map((m) => m.id).sort(), [ids.kickoff, ids.review].sort());
  assert.deepEqual(byName['Ana Li'].openActionItems.map((i) => i.title), ['Send the deck']);
  assert.deepEqual(companies.map((c) => [c.label, c.personCount]).sort(), [['Globex', 2], ['Initech', 1]]);

  const { page, errors } = await openTab('People & Companies');
  const tabs = page.getByRole('tablist', { name: 'People or companies' }).getByRole('tab');
  await tabs.first().waitFor();
  assert.deepEqual(await tabs.allInnerTexts(), ['People 4', 'Companies 2']);
  await page.locator('[data-person="ana@globex.com"]').click();
  await page.getByRole('heading', { name: 'Open action items (1)' }).waitFor();
  await page.getByRole('heading', { name: 'Meetings (2)' }).waitFor();
  await page.getByRole('button', { name: 'Back to people' }).click();
  await page.getByRole('tab', { name: /^Companies/ }).click();
  await page.locator('[data-company="globex.com"]').click();
  await page.getByRole('heading', { name: 'People (2)' }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});
