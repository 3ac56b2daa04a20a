// Whole-program test of the work-account connection: the page's own logic
// runs in node against `sonvel --browser` (commands, loopback listener, the
// real Secret Service) and the fake identity and calendar service. The token
// request goes straight to the fake, as the backend's proxy only serves its
// built-in sign-in address.
//   env: SONVEL, SONVEL_IPC; run from ui/ with tsx under with_keyring.sh
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowserHost, stopSonvel } from './support.mjs';
import { startMsFake } from '../../ui/tests/fakes/ms-fake.mjs';
import { overrideServices } from '../../ui/src/bridge/config.ts';
import { setHost } from '../../ui/src/host/index.ts';
import { setSettingsStore } from '../../ui/src/services/kv-store.ts';
import { importDeps, msConnection } from '../../ui/src/features/calendar/wiring.ts';
import { importTeamsTranscripts, IMPORT_FOLDER } from '../../ui/src/features/calendar/teams-import.ts';

let dataDir, env, sonvel, fake, base, token;
const store = new Map();

const keyringAvailable = !process.env.SONVEL_NO_KEYRING && Boolean(process.env.DBUS_SESSION_BUS_ADDRESS)
  && spawnSync('secret-tool', ['search', 'service', 'none'], { stdio: 'ignore' }).status !== null;
const skip = keyringAvailable ? false : 'no Secret Service on a session bus (gnome-keyring and secret-tool, run under with_keyring.sh)';

async function ipc(cmd, args = {}) {
  const res = await fetch(`${base}/ipc/${encodeURIComponent(cmd)}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sonvel-Token': token }, body: JSON.stringify(args),
  });
  if (res.status !== 200) throw `host answered ${res.status}`;
  const answer = await res.json();
  if (answer.ok) return answer.value ?? null;
  throw answer.error;
}

before(async () => {
  if (skip) return;
  dataDir = mkdtempSync(join(tmpdir(), 'sonvel-work-account-e2e-'));
  env = { ...process.env, SONVEL_DATA_DIR: dataDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const started = startBrowserHost(env);
  sonvel = started.child;
  const printed = await started.printed;
  base = `http://127.0.0.1:${printed.port}`;
  token = printed.token;
  fake = await startMsFake({ pageSize: 1 });
  overrideServices({ msClientId: '11111111-2222-3333-4444-555555555555', msAuthority: fake.authority, graphUrl: fake.graphUrl });
  setSettingsStore({
    getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)), removeItem: (k) => store.delete(k),
    key: (i) => [...store.keys()][i] ?? null, get length() { return store.size; },
  });
  setHost({
    kind: 'http',
    invoke: async (cmd, args) => {
      if (cmd === 'ms_token_request') {
        const r = await fetch(args.url, { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: args.body });
        return { status: r.status, body: await r.text() };
      }
      return ipc(cmd, args);
    },
    // The browser: follow the sign-in page to its redirect onto the loopback listener.
    openUrl: async (url) => {
      const location = await fake.authorize(url);
      const redirect = new URL(location);
      redirect.hostname = '127.0.0.1';
      // Another caller with the wrong state is turned away; the listener goes on.
      const forged = new URL(redirect);
      forged.searchParams.set('state', 'forged');
      forged.searchParams.set('code', 'stolen');
      assert.equal((await fetch(forged.href)).status, 400);
      const res = await fetch(redirect.href);
      assert.equal(res.status, 200);
    },
  });
});

after(async () => {
  await stopSonvel(sonvel);
  await fake?.close();
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

const lookup = () => execFileSync('secret-tool', ['lookup', 'service', 'app.sonvel.desktop', 'account', 'microsoft-refresh-token']).toString();

test('connect keeps the refresh token in the system keyring and nowhere else', { skip }, async () => {
  const account = await msConnection().connect();
  assert.deepEqual(account, { displayName: 'Ana Lopez', mail: 'ana@contoso.example' });
  const kept = lookup();
  assert.ok(fake.state.refresh.has(kept), kept);
  assert.ok(![...store.values()].some((v) => v.includes(kept)));
  // A forced refresh reads the kept token back from the keyring.
  assert.equal(await msConnection().accessToken(true) !== null, true);
});

test('one import lands in the import folder; a second imports nothing', { skip }, async () => {
  const now = Date.now();
  const iso = (ms) => new Date(ms).toISOString().replace('Z', '');
  const join = 'https://teams.example/l/meetup-join/abc';
  fake.state.events = [
    { id: 'e1', subject: 'Quarterly plan', isOnlineMeeting: true, onlineMeeting: { joinUrl: join },
      start: { dateTime: iso(now - 86_400_000), timeZone: 'UTC' }, end: { dateTime: iso(now - 86_400_000 + 1_800_000), timeZone: 'UTC' },
      attendees: [{ emailAddress: { name: 'Ana Lopez', address: 'ana@contoso.example' } }] },
    { id: 'e2', subject: 'Lunch', isOnlineMeeting: false, start: { dateTime: iso(now - 7_200_000), timeZone: 'UTC' }, end: null },
  ];
  fake.state.meetings.set(join, { id: 'OM-1', transcripts: [{ id: 'TR-1', createdDateTime: new Date(now - 86_000_000).toISOString(),
    vtt: 'WEBVTT\n\n00:00:00.000 --> 00:00:02.500\n<v Ana Lopez>Plan first.\n\n00:00:04.000 --> 00:00:06.000\n<v Ana Lopez>Then budget.\n' }] });

  const first = await importTeamsTranscripts(importDeps(msConnection()), 30);
  assert.equal(first.ok, true, first.message ?? '');
  assert.equal(first.imported, 1);
  const folder = (await ipc('list_projects')).find((p) => p.name === IMPORT_FOLDER);
  assert.ok(folder, 'import folder made');
  const inFolder = await ipc('list_meetings', { projectId: folder.id });
  assert.equal(inFolder.length, 1);
  assert.match(inFolder[0].id, /^conn-teams-[0-9a-f]{16}$/);
  const meeting = await ipc('get_meeting', { id: inFolder[0].id });
  assert.equal(meeting.title, 'Quarterly plan');
  assert.deepEqual(meeting.segments.map((s) => [s.t0_ms, s.t1_ms, s.speaker, s.text]), [[0, 6000, 'Ana Lopez', 'Plan first. Then budget.']]);

  const second = await importTeamsTranscripts(importDeps(msConnection()), 30);
  assert.deepEqual([second.ok, second.imported, second.scanned], [true, 0, 1]);
  assert.equal((await ipc('list_meetings', { projectId: null })).length, 1);
});

test('disconnect deletes the keyring item', { skip }, async () => {
  await msConnection().disconnect();
  assert.equal(spawnSync('secret-tool', ['lookup', 'service', 'app.sonvel.desktop', 'account', 'microsoft-refresh-token']).stdout.toString(), '');
  assert.equal(msConnection().connected(), false);
});
