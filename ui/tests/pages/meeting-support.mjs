// Shared setup of the meeting-page tests: the harness page over the mock
// host, an in-page stand-in of the meeting commands that keeps its records
// in window.__db, and a fake model router on 127.0.0.1 that answers the
// `summarize` calls the pages make through the AI routing, relayed to it as
// chat completions the way the backend sends them.
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { OUT, launch, startServer, watchErrors } from './support.mjs';

function startRouter() {
  const router = { reply: async () => 'ok' };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', async () => {
      if (req.url !== '/chat/completions') { res.writeHead(404); res.end(); return; }
      const { model, messages } = JSON.parse(body);
      try {
        const content = await router.reply({ model, messages });
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ choices: [{ message: { content } }], usage: { total_tokens: 10 } }));
      } catch (e) {
        res.writeHead(500, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ error: { message: String(e) } }));
      }
    });
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => {
    router.url = `http://127.0.0.1:${server.address().port}`;
    router.close = () => new Promise((done) => server.close(done));
    r(router);
  }));
}

export async function startHarness() {
  const srv = await startServer(join(OUT, 'test-dist'));
  const browser = await launch();
  const router = await startRouter();
  return { srv, browser, router, close: async () => { await browser.close(); await srv.close(); await router.close(); } };
}

/** A fresh page; `router(args)` answers every summarize call (string reply or thrown text). */
export async function openHarness(h, { router = async () => 'ok', init, clock } = {}) {
  const context = await h.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (clock) await page.clock.install({ time: clock });
  const errors = watchErrors(page);
  const routerCalls = [];
  h.router.reply = async () => { const args = routerCalls[routerCalls.length - 1]; return router(args, routerCalls.length); };
  // The page's summarize calls go out as the backend sends them: a chat completion to the router.
  await page.exposeFunction('__router', async (args) => {
    routerCalls.push(args);
    const res = await fetch(`${h.router.url}/chat/completions`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${args.apiKey}` },
      body: JSON.stringify({ model: args.model, messages: [{ role: 'system', content: args.prompt }, { role: 'user', content: args.transcript }] }),
    });
    const body = await res.json();
    if (!res.ok) throw body.error.message;
    return { content: body.choices[0].message.content, tokens: body.usage.total_tokens };
  });
  if (init) await page.addInitScript(init);
  await page.goto(`${h.srv.base}/tests/harness/meetings.html`);
  await page.waitForFunction(() => window.__meetings !== undefined);
  // From here on time moves only when the test says so.
  if (clock) await page.clock.pauseAt(new Date(clock.getTime() + 60_000));
  return { page, context, errors, routerCalls };
}

export const SEGMENTS = [
  { t0_ms: 0, t1_ms: 4000, speaker: 'Speaker 1', text: 'Morning all, let us go through the launch plan.' },
  { t0_ms: 5000, t1_ms: 9000, speaker: 'Ana', text: 'The landing page copy is ready; I will send it Friday.' },
  { t0_ms: 65000, t1_ms: 70000, speaker: 'Speaker 1', text: 'Great. Bo, can you book the venue?' },
];

export function meetingRecord(over = {}) {
  return {
    id: 'm1', title: 'Launch planning', project_id: null, created_at: Date.UTC(2026, 11, 16, 9, 30), dir_path: '/data/m1',
    segments: SEGMENTS, notes: '', summary: '', enhanced_notes: '', images: [], attendees: null, ...over,
  };
}

/**
 * Installs the stand-in backend in the page: meeting, note entries, folders,
 * action items and workflows kept in window.__db; `fail` maps command names
 * to error texts. A cloud key is stored and cloud AI allowed unless `noKey`.
 */
export async function installBackend(page, seed) {
  await page.evaluate((seed) => {
    const { mock } = window.__meetings;
    const db = window.__db = {
      meeting: seed.meeting, entries: seed.entries ?? [], projects: seed.projects ?? [], items: seed.items ?? [],
      workflows: seed.workflows ?? [], outputs: seed.outputs ?? {}, fail: seed.fail ?? {}, nextId: 1,
    };
    const now = () => Date.now();
    const guard = (cmd, fn) => mock.handle(cmd, async (args) => {
      if (db.fail[cmd] !== undefined) throw db.fail[cmd];
      return fn(args);
    });
    const notes = () => db.entries.map((e) => e.text).filter((t) => t.trim()).join('\n\n');
    guard('get_meeting', ({ id }) => { if (!db.meeting || db.meeting.id !== id) throw `meeting not found: ${id}`; return structuredClone(db.meeting); });
    guard('list_projects', () => db.projects);
    guard('get_meeting_import_source', () => seed.importSource ?? null);
    guard('list_note_entries', () => db.entries);
    guard('update_meeting', ({ id, title, notes: n, summary, projectId }) => {
      if (!db.meeting || db.meeting.id !== id) throw `meeting not found: ${id}`;
      Object.assign(db.meeting, { title, notes: n, summary, project_id: projectId });
      return structuredClone(db.meeting);
    });
    guard('update_enhanced_notes', ({ id, text }) => { db.meeting.enhanced_notes = text; return structuredClone(db.meeting); });
    guard('add_note_entry', ({ meetingId, authorId, authorName, text }) => {
      db.entries.push({ id: `n${db.nextId++}`, meeting_id: meetingId, author_id: authorId, author_name: authorName, text, created_at: now(), updated_at: now() });
      db.meeting.notes = notes();
      return db.entries;
    });
    guard('update_note_entry', ({ id, text }) => {
      const e = db.entries.find((x) => x.id === id);
      if (!e) throw `note entry not found: ${id}`;
      e.text = text; e.updated_at = now(); db.meeting.notes = notes();
      return db.entries;
    });
    guard('delete_note_entry', ({ id }) => { db.entries = db.entries.filter((x) => x.id !== id); db.meeting.notes = notes(); return db.entries; });
    guard('delete_meeting', () => { db.meeting = null; return null; });
    guard('label_meeting_speaker', ({ fromLabel, name }) => {
      for (const s of db.meeting.segments) if (s.speaker === fromLabel) s.speaker = name;
      return structuredClone(db.meeting);
    });
    guard('list_speakers', () => []);
    guard('list_action_items', ({ meetingId }) => db.items.filter((i) => meetingId === null || i.meeting_id === meetingId));
    guard('set_meeting_action_items', ({ meetingId, items }) => {
      db.items = db.items.filter((i) => i.meeting_id !== meetingId || i.status !== 'suggested');
      for (const it of items) db.items.push({ id: `item-${db.nextId++}`, meeting_id: meetingId, ...it, status: 'suggested', created_at: 0, updated_at: 0, meeting_title: '', project_id: null });
      return db.items.filter((i) => i.meeting_id === meetingId);
    });
    guard('update_action_item', ({ id, title, assigneeName, assigneeUid, due, status }) => {
      const i = db.items.find((x) => x.id === id);
      Object.assign(i, { title, assignee_name: assigneeName, assignee_uid: assigneeUid, due, status });
      return structuredClone(i);
    });
    guard('add_action_item', ({ meetingId, title, status }) => {
      const i = { id: `item-${db.nextId++}`, meeting_id: meetingId, title, assignee_name: null, assignee_uid: null, due: null, status, created_at: 0, updated_at: 0, meeting_title: '', project_id: null };
      db.items.push(i);
      return i;
    });
    guard('delete_action_item', ({ id }) => { db.items = db.items.filter((x) => x.id !== id); return null; });
    guard('list_workflows', () => db.workflows);
    guard('get_workflow_outputs', ({ workflowId }) => Object.entries(db.outputs[workflowId] ?? {}).map(([block_id, output]) => ({ block_id, output, updated_at: 0 })));
    guard('set_workflow_output', ({ workflowId, blockId, output }) => { (db.outputs[workflowId] ??= {})[blockId] = output; return null; });
    guard('summarize', (args) => window.__router(args));
    mock.answer('secret_get', seed.noKey ? null : 'sk-test');
    mock.fail('get_workspace_card', 'none');
    mock.answer('local_llm_status', []);
    mock.answer('apple_llm_status', { available: false });
    localStorage.setItem('sonvel.ai.cloudConsent', 'granted');
  }, seed);
}

export const calls = (page, cmd) => page.evaluate((cmd) => window.__meetings.mock.callsOf(cmd), cmd);
export const db = (page) => page.evaluate(() => window.__db);

/** Saves a screenshot beside the main-window ones. */
export async function shot(page, name) {
  const dir = join(OUT, 'screenshots');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name) });
}
