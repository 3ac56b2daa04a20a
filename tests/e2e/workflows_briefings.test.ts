// Whole-program test of workflows and pre-meeting briefings: the pages' own
// logic runs in node against `sonvel --browser` (its HTTP host and token) on
// a temporary data folder, with a fake model router on 127.0.0.1. A workflow
// is saved and run by a tag automation through the real commands; scripted
// calendar events get one "Prep: " meeting each.
//   env: SONVEL, SONVEL_IPC; run from ui/ with --import tsx
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { launchChromium, startBrowserHost, stopSonvel } from './support.mjs';
import { createRequire } from 'node:module';
import { setHost } from '../../ui/src/host/index.ts';
import type { Host } from '../../ui/src/host/contract.ts';
import { setSettingsStore } from '../../ui/src/services/kv-store.ts';
import { generate } from '../../ui/src/services/ai/generation.ts';
import { defaultModel } from '../../ui/src/services/ai/model-choice.ts';
import { remapModel } from '../../ui/src/services/ai/models.ts';
import { prompts } from '../../ui/src/services/ai/prompts.ts';
import {
  getWorkflowOutputs, listAutomationRuns, listMeetings, listWorkflows, saveMeeting, saveTag, saveWorkflow, upsertAutomation, getMeeting,
} from '../../ui/src/bridge/commands.gen.ts';
import type { FullMeeting, MeetingMeta, Workflow } from '../../ui/src/bridge/records.ts';
import { TagAutomations } from '../../ui/src/features/automations/engine.ts';
import { meetingFacts } from '../../ui/src/features/automations/match.ts';
import { moveBlock, newSendBlock, newWorkflow, updateBlock } from '../../ui/src/features/workflows/blocks.ts';
import { BriefingScheduler, briefingMap } from '../../ui/src/features/briefings/schedule.ts';
import { installedModels, onDeviceModel } from '../../ui/src/features/briefings/wiring.ts';
import { MemoryStore } from '../../ui/tests/node/memory-store.ts';

// Run from ui/: playwright-core comes from its packages.
const { chromium } = createRequire(join(process.cwd(), 'package.json'))('playwright-core');

let dataDir = '';
let homeDir = '';
let sonvel: ChildProcess | null = null;
let router: Server | null = null;
let address = '';
const asked: { system: string; user: string; model: string }[] = [];

function startRouter(): Promise<Server> {
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      if (!req.url?.endsWith('/chat/completions')) { res.writeHead(404); res.end(); return; }
      const r = JSON.parse(body);
      const text = (role: string) => {
        const c = r.messages.find((m: { role: string }) => m.role === role)?.content;
        return typeof c === 'string' ? c : JSON.stringify(c);
      };
      asked.push({ system: text('system'), user: text('user'), model: r.model });
      const content = text('system').includes('meeting-prep assistant')
        ? `## Why this meeting matters\nPrepared for ${text('user').split('\n')[1]}.`
        : `Output for “${text('system').split('\n').at(-1)}”`;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { content } }] }));
    });
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

/** The browser host over HTTP with its token; the keychain is played here. */
function httpHost(port: number, token: string): Host {
  const invoke = async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'secret_get') return 'sk-test';
    const res = await fetch(`http://127.0.0.1:${port}/ipc/${encodeURIComponent(cmd)}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': token }, body: JSON.stringify(args ?? {}),
    });
    if (res.status !== 200) throw `host answered ${res.status}`;
    const a = await res.json() as { ok: boolean; value?: unknown; error?: unknown };
    if (!a.ok) throw a.error;
    return a.value ?? null;
  };
  return { kind: 'http', invoke, listen: async () => () => {} } as unknown as Host;
}

const store = new MemoryStore({ 'sonvel.ai.cloudConsent': 'granted', 'sonvel.dossiers.enabled': 'true' });

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'sonvel-workflows-e2e-'));
  homeDir = mkdtempSync(join(tmpdir(), 'sonvel-workflows-e2e-home-'));
  router = await startRouter();
  const env: NodeJS.ProcessEnv = { ...process.env, SONVEL_DATA_DIR: dataDir, HOME: homeDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  execFileSync(process.env.SONVEL_IPC!, ['get_close_to_tray'], { env });
  const port = (router.address() as { port: number }).port;
  execFileSync('sqlite3', [join(dataDir, 'sonvel.db'),
    `INSERT OR REPLACE INTO settings(key, value) VALUES ('openrouter_url', 'http://127.0.0.1:${port}')`]);
  const started = startBrowserHost(env);
  sonvel = started.child;
  const printed = await started.printed;
  address = printed.address;
  setHost(httpHost(printed.port, printed.token));
  setSettingsStore(store);
});

after(async () => {
  await stopSonvel(sonvel);
  router?.close();
  for (const d of [dataDir, homeDir]) if (d) rmSync(d, { recursive: true, force: true });
});

const saveNote = (title: string, attendees: { name: string; email: string }[], text: string) =>
  saveMeeting<{ id: string }>({ input: {
    title, project_id: null, notes: '', summary: `${title}: ${text}`, images: [], attendees,
    segments: [{ t0_ms: 0, t1_ms: 2000, speaker: 'Ana', text }],
  } });

test('a workflow saved through the real commands runs from a tag automation; its outputs are stored', async () => {
  const made = await saveWorkflow<Workflow>({ workflow: { ...newWorkflow(0, Date.now()) } });
  assert.match(made.id, /.+/);
  // Edit it as the editor does: a second prompt block reading the first, moved above it, and an ask-mode send.
  let blocks = [...made.blocks, { ...made.blocks[0], id: 'blk-2', name: 'Email', input: made.blocks[0].id }];
  blocks = updateBlock(blocks, 0, { name: 'Stories', prompt_text: 'Write user stories' });
  blocks = updateBlock(blocks, 1, { prompt_text: 'Write an email' });
  blocks = moveBlock(blocks, 1, -1);
  blocks = [...blocks, newSendBlock(Date.now())];
  const saved = await saveWorkflow<Workflow>({ workflow: { ...made, name: 'Stories', blocks } });
  const [listed] = await listWorkflows<Workflow[]>();
  assert.equal(listed.id, made.id);
  assert.equal(listed.name, 'Stories');
  assert.deepEqual(listed.blocks.map((b) => [b.name, b.input, b.type]), [['Email', 'transcript', 'prompt'], ['Stories', 'transcript', 'prompt'], ['Send to CRM', 'transcript', 'send']]);
  assert.deepEqual(listed.blocks[2].send, { destination: 'kestrin_lead_flow', mode: 'ask' });
  assert.equal(saved.created_at, made.created_at);

  const meeting = await saveNote('Daily standup', [], 'We ship the importer on Friday.');
  const tag = await saveTag<{ id: string }>({ tag: { id: '', name: 'Standups', color: '#7c6cf5', created_at: 0 } });
  await upsertAutomation({ automation: {
    tag_id: tag.id, enabled: true, match_json: JSON.stringify({ title_keywords: ['standup'] }),
    ai_classify_json: JSON.stringify({ enabled: false }), actions_json: JSON.stringify({ workflow_id: made.id }),
  } });
  const engine = new TagAutomations({
    generate, track: () => {}, defaultModel, autogenModel: defaultModel, store, mapModel: remapModel,
    isConsentError: (e) => (e as Error)?.name === 'AiConsentError',
  });
  const counts = await engine.liveRun(meetingFacts(await getMeeting<FullMeeting>({ id: meeting.id })));
  assert.deepEqual(counts, { matched: 1, executed: 1, queued: 0, failed: 0, deferred: 0 });
  const outputs = await getWorkflowOutputs<{ block_id: string; output: string }[]>({ meetingId: meeting.id, workflowId: made.id });
  assert.deepEqual(Object.fromEntries(outputs.map((o) => [o.block_id, o.output])), {
    'blk-2': 'Output for “Write an email”', [made.blocks[0].id]: 'Output for “Write user stories”', [blocks[2].id]: 'Skipped — this ask-mode send needs confirmation.',
  });
  assert.ok(asked.some((a) => a.user.includes('We ship the importer on Friday.') && a.system.endsWith('Write an email')));
  const runs = await listAutomationRuns<{ action: string; status: string }[]>({ meetingId: null });
  assert.deepEqual(runs.map((r) => [r.action, r.status]).sort(), [['tag', 'done'], ['workflow', 'done']]);
});

test('one "Prep: " meeting per scripted calendar event, drawn from a related stored meeting', async () => {
  await saveNote('Board pack review', [{ name: 'Ana Lopez', email: 'ana@acme.com' }], 'The board wants the budget by March.');
  const now = Date.now();
  const events = [
    { id: 'ev-board', subject: 'Quarterly Board meeting', start: now + 2 * 3_600_000,
      attendees: [{ emailAddress: { name: 'Ana Lopez', address: 'ana@acme.com' } }, { emailAddress: { name: 'Sam', address: 'sam@acme.com' } }] },
    { id: 'ev-hiring', subject: 'Hiring plan', start: { dateTime: new Date(now + 5 * 3_600_000).toISOString().slice(0, 19), timeZone: 'UTC' }, attendees: [] },
    { id: 'ev-later', subject: 'Too far ahead', start: now + 20 * 3_600_000, attendees: [] },
    { subject: 'No id', start: now + 3_600_000 },
  ];
  const scheduler = new BriefingScheduler({
    store, now: () => Date.now(),
    calendar: { account: () => ({ displayName: 'Sam', mail: 'sam@acme.com' }), upcoming: async () => events },
    generate, prompts, installedModels, onDeviceModel, defaultModel, changed: () => {},
  });
  const before = asked.length;
  await scheduler.pass();
  await scheduler.pass();

  const preps = (await listMeetings<MeetingMeta[]>({ projectId: null })).filter((m) => m.title.startsWith('Prep: '));
  assert.deepEqual(preps.map((m) => m.title).sort(), ['Prep: Hiring plan', 'Prep: Quarterly Board meeting']);
  assert.deepEqual(Object.keys(briefingMap(store)).sort(), ['ev-board', 'ev-hiring']);
  const board = await getMeeting<FullMeeting>({ id: briefingMap(store)['ev-board'].meetingId });
  assert.equal(board.notes, '## Why this meeting matters\nPrepared for Title: Quarterly Board meeting.\n\n---\n'
    + '_Auto-prepared by Sonvel Meeting Copilot before your meeting._');
  assert.deepEqual(board.attendees?.map((a) => a.email), ['ana@acme.com', 'sam@acme.com']);
  assert.equal(board.project_id, null);

  const briefs = asked.slice(before);
  assert.equal(briefs.length, 2, 'one generation per event, none on the second pass');
  const boardAsk = briefs.find((a) => a.user.includes('Quarterly Board meeting'))!;
  assert.match(boardAsk.user, /^# Upcoming meeting\nTitle: Quarterly Board meeting\nWhen: .+\nAttendees:\n- Ana Lopez <ana@acme\.com>\n\n# Related past meetings\n\n## Board pack review — /);
  assert.match(boardAsk.system, /You are a meeting-prep assistant\./);
  assert.match(briefs.find((a) => a.user.includes('Hiring plan'))!.user, /Attendees: \(none listed\)/);
});

test('a new user opens the Library from the palette and saves a workflow in the editor', async () => {
  const browser = await launchChromium(chromium);
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(() => localStorage.setItem('sonvel.onboarded', 'true'));
    await page.goto(address);
    await page.getByRole('heading', { name: 'All meetings' }).waitFor();
    await page.keyboard.press('Control+k');
    await page.keyboard.type('Library');
    await page.getByRole('option', { name: 'Library' }).click();
    await page.getByRole('tab', { name: 'Library', selected: true }).waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Prompt name' }).count(), 3);

    await page.getByRole('tab', { name: 'Workflows' }).click();
    const choice = page.getByRole('combobox', { name: 'Workflow', exact: true });
    await choice.waitFor();
    const before = (await listWorkflows<Workflow[]>()).length;
    await page.getByRole('button', { name: 'New workflow' }).click();
    await page.locator('option', { hasText: `Workflow ${before + 1}` }).waitFor({ state: 'attached' });
    await page.getByRole('textbox', { name: 'Workflow name' }).fill('Follow-up email');
    await page.getByRole('textbox', { name: 'Prompt', exact: true }).fill('Draft a follow-up email.');
    await page.getByRole('button', { name: 'Save workflow' }).click();
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
    const mine = (await listWorkflows<Workflow[]>()).find((w) => w.name === 'Follow-up email');
    assert.ok(mine);
    assert.deepEqual(mine.blocks.map((b) => [b.name, b.prompt_text, b.input]), [['New block', 'Draft a follow-up email.', 'transcript']]);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});
