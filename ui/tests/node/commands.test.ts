import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
// @ts-expect-error plain JS build script
import { CATALOGUE, OUTPUT, generate } from '../../scripts/gen-commands.mjs';
import * as commands from '../../src/bridge/commands.gen.ts';
import { COMMANDS } from '../../src/bridge/commands.gen.ts';
import { errorText } from '../../src/bridge/invoke.ts';
import { setHost } from '../../src/host/index.ts';
import { MockHost } from '../../src/host/mock.ts';
import { overrideServices } from '../../src/bridge/config.ts';

interface CatalogueEntry { name: string; args: { key: string; kind: string; optional: boolean }[] }
const catalogue: CatalogueEntry[] = JSON.parse(readFileSync(CATALOGUE, 'utf8'));

test('wrappers agree with the command catalogue', () => {
  assert.equal(readFileSync(OUTPUT, 'utf8'), generate(catalogue), 'commands.gen.ts is stale: run scripts/gen-commands.mjs');
  assert.deepEqual(Object.keys(COMMANDS).sort(), catalogue.map((c) => c.name).sort());
  for (const c of catalogue) {
    assert.deepEqual(COMMANDS[c.name].args.map((a) => a.key), c.args.map((a) => a.key), c.name);
    const wrapper = c.name.replace(/_([a-z0-9])/g, (_: string, x: string) => x.toUpperCase());
    assert.equal(typeof (commands as Record<string, unknown>)[wrapper], 'function', wrapper);
  }
});

test('wrappers send defaults and explicit nulls in catalogue order', async () => {
  const mock = new MockHost();
  setHost(mock);
  overrideServices({ webAppUrl: 'https://app.example' });
  mock.handle('list_meetings', () => []);
  for (const name of ['list_meeting_attendees', 'capture_screenshare_sample', 'start_recording', 'save_tag',
    'search_transcripts', 'create_project', 'cloud_transcribe', 'folder_rule_save', 'list_action_items']) {
    mock.answer(name, null);
  }
  await commands.listMeetings();
  await commands.listMeetings({ projectId: 'p1' });
  await commands.listMeetingAttendees();
  await commands.captureScreenshareSample({ tMs: 5000 });
  await commands.startRecording({ systemAudio: true });
  await commands.saveTag({ tag: { id: '', name: 'Sales', color: '#f00' } });
  await commands.searchTranscripts({ query: 'budget' });
  await commands.createProject({ name: 'Q3' });
  await commands.cloudTranscribe({ wavPath: '/tmp/a.wav', accessToken: 't' });
  await commands.folderRuleSave({ rule: { id: '', project_id: 'p', name: 'n', enabled: true, config: '{}' } });
  await commands.listActionItems();
  assert.deepEqual(mock.calls.map((c) => [c.cmd, c.args]), [
    ['list_meetings', { projectId: null }],
    ['list_meetings', { projectId: 'p1' }],
    ['list_meeting_attendees', {}],
    ['capture_screenshare_sample', { tMs: 5000, windowId: null }],
    ['start_recording', { systemAudio: true, localTranscribe: true, engine: 'whisper', voiceprints: false, attendees: [], micOnly: false }],
    ['save_tag', { tag: { created_at: 0, id: '', name: 'Sales', color: '#f00' } }],
    ['search_transcripts', { query: 'budget', projectId: null, limit: 6 }],
    ['create_project', { name: 'Q3', parentId: null }],
    ['cloud_transcribe', { wavPath: '/tmp/a.wav', accessToken: 't', endpoint: 'https://app.example' }],
    ['folder_rule_save', { rule: { last_run_at: null, last_period: null, created_at: 0, updated_at: 0, id: '', project_id: 'p', name: 'n', enabled: true, config: '{}' } }],
    ['list_action_items', { meetingId: null }],
  ]);
  // Key order on the wire follows the catalogue.
  assert.deepEqual(Object.keys(mock.calls[4].args), ['systemAudio', 'localTranscribe', 'engine', 'voiceprints', 'attendees', 'micOnly']);
});

test('a failing command rejects with exactly the backend text', async () => {
  const mock = new MockHost();
  setHost(mock);
  mock.fail('get_meeting', 'meeting not found: m-42');
  await assert.rejects(commands.getMeeting({ id: 'm-42' }), (e: unknown) => e === 'meeting not found: m-42');
  await assert.rejects(commands.getWikiPage({ id: 'x' }), (e: unknown) => e === 'Command get_wiki_page not found');
  assert.equal(errorText('plain'), 'plain');
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText(42), '42');
  assert.equal(errorText({ code: 1 }), '{"code":1}');
});
