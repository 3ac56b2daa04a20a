// The live recording page and the save after it, in chromium over the mock
// host. The recorder commands are stand-ins here; where start_recording
// fails, the page takes its fallback path (error banner, Stop keeps the live
// segments), which is what the app does while no recorder is available.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openHarness, shot, startHarness } from './meeting-support.mjs';

let h;
let ctx;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await ctx?.context.close(); ctx = null; });

const EVENTS = ['transcript://segment', 'recording://status', 'model://progress', 'recording://error', 'asr://fallback',
  'recording://mic-silence', 'capture://sources', 'cloud://status'];

/** Opens the live page with the recorder stand-ins; `answers` overrides command answers (an {error} fails). */
async function openLive(mode, { answers = {}, storage = {}, clock = true } = {}) {
  ctx = await openHarness(h, {
    clock: clock ? new Date('2026-12-16T10:00:00Z') : undefined,
    init: (storage) => { for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v); },
  });
  await ctx.page.addInitScript(() => {});
  await ctx.page.evaluate(([answers, storage, events]) => {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    const { mock } = window.__meetings;
    window.__listenersAtStart = null;
    const defaults = {
      set_paused: null, release_capture_stream: null, list_windows: [], capture_screenshare_sample: null,
      stop_recording: null, capture_live: null,
    };
    for (const [cmd, v] of Object.entries({ ...defaults, ...answers })) {
      if (v && typeof v === 'object' && 'error' in v) mock.fail(cmd, v.error); else mock.answer(cmd, v);
    }
    mock.handle('start_recording', () => {
      window.__listenersAtStart = events.map((e) => mock.listenerCount(e));
      if (answers.start_recording && answers.start_recording.error) throw answers.start_recording.error;
      return null;
    });
  }, [answers, storage, EVENTS]);
  await ctx.page.evaluate((mode) => window.__meetings.mountLive(mode), mode);
  return ctx.page;
}

const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__meetings.mock.fire(e, p), [event, payload]);
const finishRecord = async (page) => {
  await page.waitForFunction(() => window.__meetings.log.some((x) => x && x.finish));
  return page.evaluate(() => window.__meetings.log.find((x) => x && x.finish).finish);
};
const seg = (t, speaker, text) => ({ t0_ms: t, t1_ms: t + 1000, speaker, text });

test('meeting and memo: start arguments, buttons, and the note of the finished record', async () => {
  const cases = [
    { mode: 'meeting', systemAudio: 'true', wantArgs: { systemAudio: true, localTranscribe: true, engine: 'whisper', voiceprints: false, attendees: [], micOnly: false },
      buttons: 1, typed: 'my notes', wantNotes: 'my notes', wantTitle: /^Meeting · Dec 16$/ },
    { mode: 'memo', systemAudio: 'true', wantArgs: { systemAudio: false, localTranscribe: true, engine: 'whisper', voiceprints: false, attendees: [], micOnly: true },
      buttons: 0, typed: '  my notes  ', wantNotes: 'my notes\n\nHello there. Second line', wantTitle: /^Voice memo · Dec 16$/ },
    { mode: 'memo', systemAudio: 'false', wantArgs: { systemAudio: false, localTranscribe: true, engine: 'whisper', voiceprints: false, attendees: [], micOnly: true },
      buttons: 0, typed: '', wantNotes: 'Hello there. Second line', wantTitle: /^Voice memo/ },
  ];
  for (const c of cases) {
    const page = await openLive(c.mode, {
      storage: { 'sonvel.systemAudio.enabled': c.systemAudio },
      answers: { stop_recording: [seg(0, 'Me', ' Hello there. '), seg(2000, 'Me', '  '), seg(3000, 'Me', 'Second line')] },
    });
    await page.waitForFunction(() => window.__listenersAtStart !== null);
    assert.deepEqual(await calls(page, 'start_recording'), [c.wantArgs], c.mode);
    // Every listener was attached before the recorder started.
    assert.deepEqual(await page.evaluate(() => window.__listenersAtStart), EVENTS.map(() => 1), c.mode);
    await fire(page, 'recording://status', { state: 'recording', message: '' });
    await page.getByTestId('clock').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Capture' }).count(), c.buttons, c.mode);
    assert.equal(await page.getByRole('combobox', { name: 'Slide capture' }).count(), c.buttons, c.mode);
    assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), `${c.mode === 'memo' ? 'Voice memo' : 'New meeting'} · Dec 16`);
    if (c.typed) await page.getByRole('textbox', { name: 'Your notes' }).fill(c.typed);
    await page.getByRole('button', { name: 'Stop' }).click();
    const rec = await finishRecord(page);
    assert.equal(rec.notes, c.wantNotes, c.mode);
    assert.match(rec.title, c.wantTitle, c.mode);
    assert.equal(rec.attendees, null);
    assert.equal(rec.catchup, null);
    await ctx.context.close();
    ctx = null;
  }
});

test('a slow calendar is not waited for beyond 2.5 s; a quick one names the meeting and its attendees', async () => {
  const cases = [
    { name: 'quick', delay: 100, attendees: ['Ana Lopez', 'Bo'], title: 'Budget review' },
    { name: 'slow', delay: 4000, attendees: [], title: /^Meeting · / },
  ];
  for (const c of cases) {
    ctx = await openHarness(h, { clock: new Date('2026-12-16T10:00:00Z') });
    const page = ctx.page;
    await page.evaluate(([delay]) => {
      const { mock } = window.__meetings;
      mock.answer('start_recording', null).answer('stop_recording', []).answer('list_windows', []);
      window.__meetings.setCalendar({ subject: ' Budget review ', attendees: [{ name: ' Ana Lopez ', email: 'ana@x' }, { name: 'Bo', email: null }, { name: ' ', email: null }, { name: null, email: null }] }, delay);
      window.__meetings.mountLive('meeting');
    }, [c.delay]);
    await page.clock.runFor(3000);
    await page.waitForFunction(() => window.__meetings.mock.callsOf('start_recording').length === 1);
    assert.deepEqual((await calls(page, 'start_recording'))[0].attendees, c.attendees, c.name);
    await page.clock.runFor(2000);
    await page.getByRole('button', { name: 'Stop' }).click();
    const rec = await finishRecord(page);
    if (typeof c.title === 'string') {
      assert.equal(rec.title, c.title);
      assert.deepEqual(rec.attendees, [{ name: ' Ana Lopez ', email: 'ana@x' }, { name: 'Bo', email: null }, { name: ' ', email: null }]);
    } else {
      assert.match(rec.title, c.title);
    }
    await page.evaluate(() => window.__meetings.setCalendar(null, 0));
    await ctx.context.close();
    ctx = null;
  }
});

test('banners come from events; malformed payloads change nothing', async () => {
  const page = await openLive('meeting');
  await page.waitForFunction(() => window.__listenersAtStart !== null);
  for (const bad of [['transcript://segment', { text: 'no times' }], ['recording://status', 'recording'], ['model://progress', { downloaded: 'x' }],
    ['recording://error', { msg: 1 }], ['capture://sources', { mic: true }], ['cloud://status', null], ['recording://mic-silence', 'yes']]) {
    await fire(page, bad[0], bad[1]);
  }
  assert.equal(await page.getByRole('alert').count(), 0);
  assert.equal(await page.getByTestId('status').textContent(), 'Preparing…');
  await fire(page, 'model://progress', { downloaded: 1, total: 3 });
  assert.equal(await page.getByTestId('status').textContent(), 'Downloading model… 33%');
  await fire(page, 'recording://mic-silence', true);
  await page.getByText('No sound detected yet').waitFor();
  await fire(page, 'capture://sources', { mic: true, system: true, systemRequested: false });
  assert.equal(await page.getByText(/System audio unavailable/).count(), 0);
  await fire(page, 'capture://sources', { mic: true, system: false, systemRequested: true });
  await page.getByText(/^System audio unavailable — recording your microphone only/).waitFor();
  await fire(page, 'recording://error', 'Microphone busy');
  await page.getByRole('alert').getByText('Microphone busy').waitFor();
  assert.match(await page.getByRole('alert').textContent(), /^Recording problemMicrophone busyIf this is about microphone access/);
  // A segment clears the error and shows as text.
  await fire(page, 'transcript://segment', seg(61000, 'Ana', '<img src=x onerror="window.__pwned=1">'));
  await page.getByText('<img src=x onerror="window.__pwned=1">').waitFor();
  assert.equal(await page.getByRole('alert').count(), 0);
  assert.equal(await page.getByTestId('live-lines').locator('li span').first().textContent(), '1:01');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await shot(page, 'live-page.png');
  // Linux words: no links to another system's settings panes.
  assert.equal(await page.getByRole('button', { name: /Open .* settings/ }).count(), 0);
});

test('pause stops the clock and the slide capture; resuming starts both again', async () => {
  const page = await openLive('meeting', {
    answers: { list_windows: [
      { id: 7, app: 'Browser', title: '', width: 800, height: 600, meeting: false },
      { id: 9, app: 'Zoom', title: 'Weekly', width: 400, height: 300, meeting: true },
      { id: 8, app: 'Editor', title: 'notes.md', width: 1600, height: 1000, meeting: false },
    ] },
  });
  await page.waitForFunction(() => window.__listenersAtStart !== null);
  await fire(page, 'recording://status', { state: 'recording', message: '' });
  const slide = page.getByRole('combobox', { name: 'Slide capture' });
  await page.waitForFunction(() => document.querySelectorAll('select option').length === 5);
  assert.deepEqual(await slide.locator('option').allTextContents(),
    ['Slide capture: off', 'Auto-detect meeting window', 'Zoom — Weekly', 'Editor — notes.md', 'Browser — 800×600']);
  await slide.selectOption('9');
  await page.clock.runFor(5000);
  assert.equal(await page.getByTestId('clock').textContent(), '0:05');
  const samples = async () => (await calls(page, 'capture_screenshare_sample')).length;
  assert.equal(await samples(), 2);
  assert.deepEqual((await calls(page, 'capture_screenshare_sample'))[0], { tMs: 2000, windowId: 9 });

  await page.getByRole('button', { name: 'Pause' }).click();
  await page.waitForFunction(() => window.__meetings.mock.callsOf('release_capture_stream').length === 1);
  assert.deepEqual(await calls(page, 'set_paused'), [{ paused: true }]);
  await page.clock.runFor(10000);
  assert.equal(await page.getByTestId('clock').textContent(), '0:05');
  assert.equal(await samples(), 2);
  assert.match(await page.getByTestId('status').textContent(), /^Paused/);

  await page.getByRole('button', { name: 'Resume' }).click();
  await page.clock.runFor(2600);
  assert.equal(await page.getByTestId('clock').textContent(), '0:07');
  assert.equal(await samples(), 3);
  assert.deepEqual(await calls(page, 'set_paused'), [{ paused: true }, { paused: false }]);
  // Switching it off ends the ticks and releases the stream.
  await slide.selectOption('off');
  await page.waitForFunction(() => window.__meetings.mock.callsOf('release_capture_stream').length === 2);
  await page.clock.runFor(5000);
  assert.equal(await samples(), 3);
});

test('notes a recovered meeting already holds are not offered again', async () => {
  const page = await openLive('meeting', {
    storage: { 'sonvel.liveNotesDraft': 'questions for Ana' },
    answers: { recovery_status: { running: [], recovered: [{ meeting_id: 'rec-1', notes: 'questions for Ana' }] } },
  });
  await page.getByRole('textbox', { name: 'Your notes' }).waitFor();
  await page.waitForFunction(() => localStorage.getItem('sonvel.liveNotesDraft') === null);
  assert.equal(await page.getByText('Restore notes from your interrupted recording?').count(), 0);
});

test('notes typed before a crash are offered back; Dismiss removes them for good', async () => {
  const page = await openLive('meeting', { storage: { 'sonvel.liveNotesDraft': 'questions for Ana' } });
  await page.getByText('Restore notes from your interrupted recording?').waitFor();
  await page.getByRole('button', { name: 'Restore' }).click();
  assert.equal(await page.getByRole('textbox', { name: 'Your notes' }).inputValue(), 'questions for Ana');
  await page.getByRole('textbox', { name: 'Your notes' }).fill('questions for Ana and Bo');
  await page.clock.runFor(3100);
  assert.equal(await page.evaluate(() => localStorage.getItem('sonvel.liveNotesDraft')), 'questions for Ana and Bo');
  await ctx.context.close();

  const again = await openLive('meeting', { storage: { 'sonvel.liveNotesDraft': 'old notes' } });
  await again.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await again.evaluate(() => localStorage.getItem('sonvel.liveNotesDraft')), null);
  await ctx.context.close();

  const blank = await openLive('meeting', { storage: { 'sonvel.liveNotesDraft': '   ' } });
  await blank.getByRole('textbox', { name: 'Your notes' }).waitFor();
  assert.equal(await blank.getByText('Restore notes from your interrupted recording?').count(), 0);
  assert.equal(await blank.evaluate(() => localStorage.getItem('sonvel.liveNotesDraft')), null);
});

test('without a recorder: the start error shows, and Stop keeps the live segments', async () => {
  const page = await openLive('meeting', { answers: { start_recording: { error: 'Command start_recording not found' }, stop_recording: { error: 'Command stop_recording not found' } } });
  await page.getByRole('alert').getByText('Command start_recording not found').waitFor();
  assert.equal(await page.getByTestId('transcript-empty').textContent(), 'Getting ready…');
  await fire(page, 'transcript://segment', seg(1000, 'Me', 'kept line'));
  await page.getByRole('button', { name: 'Stop' }).click();
  const rec = await finishRecord(page);
  assert.deepEqual(rec.segments, [seg(1000, 'Me', 'kept line')]);
  const events = (await page.evaluate(() => window.__meetings.tracked)).map(([e]) => e);
  assert.deepEqual(events.filter((e) => e !== 'summary_generated'), ['recording_started', 'recording_stopped', 'transcription_completed', 'first_meeting_captured']);
});

test('a start that failed with nothing kept leaves without a meeting and without the first-meeting note', async () => {
  const cases = [
    { name: 'no microphone', error: 'no input (microphone) device found' },
    { name: 'model failure', error: 'failed to load model' },
  ];
  for (const c of cases) {
    const page = await openLive('meeting', { answers: { start_recording: { error: c.error }, stop_recording: { error: 'not recording' } } });
    await page.getByRole('alert').getByText(c.error).waitFor();
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.waitForFunction(() => window.__meetings.log.includes('cancel'));
    assert.equal(await page.evaluate(() => window.__meetings.log.some((x) => x && x.finish)), false, c.name);
    assert.equal((await calls(page, 'stop_recording')).length, 0, c.name);
    const events = (await page.evaluate(() => window.__meetings.tracked)).map(([e]) => e);
    assert.equal(events.includes('first_meeting_captured'), false, c.name);
    await ctx.context.close();
    ctx = null;
  }
});

test('after Stop the page no longer claims to record: the clock stops and it says what remains', async () => {
  const page = await openLive('meeting');
  await page.evaluate(() => {
    window.__meetings.mock.handle('stop_recording', () => new Promise((resolve) => { window.__endStop = resolve; }));
  });
  await page.waitForFunction(() => window.__listenersAtStart !== null);
  await fire(page, 'recording://status', { state: 'recording', message: '' });
  await page.clock.runFor(20000);
  await fire(page, 'transcript://segment', { t0_ms: 4000, t1_ms: 12000, speaker: 'Me', text: 'hello' });
  await page.getByRole('textbox', { name: 'Your notes' }).fill('ask Ana');
  await page.getByRole('button', { name: 'Stop' }).click();
  const status = page.getByTestId('status');
  await page.getByTestId('remaining').waitFor();
  assert.match(await status.textContent(), /^Finishing…/);
  assert.doesNotMatch(await status.textContent(), /Recording/);
  assert.match(await page.getByTestId('remaining').textContent(), /^Transcribing the last 8 s…/);
  assert.deepEqual(await calls(page, 'keep_live_notes'), [{ notes: 'ask Ana' }]);
  await page.clock.runFor(10000);
  assert.equal(await page.getByTestId('clock').textContent(), '0:20');
  await shot(page, 'live-page-finishing.png');

  await fire(page, 'recording://status', { state: 'diarizing', message: 'Separating speakers…' });
  await page.getByTestId('remaining').getByText(/^Separating speakers…/).waitFor();
  assert.match(await status.textContent(), /^Separating speakers…/);
  await page.evaluate(() => window.__endStop([{ t0_ms: 4000, t1_ms: 12000, speaker: 'Speaker 1', text: 'hello' }]));
  const rec = await finishRecord(page);
  assert.equal(rec.segments[0].speaker, 'Speaker 1');
});

test('cloud mode without an account: the sign-in error, Retry transcription and Save without transcript', async () => {
  const page = await openLive('meeting', { storage: { 'sonvel.transcription.mode': 'cloud' }, answers: { stop_recording_wav: '/data/cloud/rec-1.wav' } });
  await page.waitForFunction(() => window.__listenersAtStart !== null);
  assert.equal((await calls(page, 'start_recording'))[0].localTranscribe, false);
  assert.match(await page.locator('footer').textContent(), /uploaded .* kept on this computer/);
  assert.equal(await page.getByTestId('transcript-empty').textContent(), 'Recording — with cloud transcription, the transcript arrives after you stop.');
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByRole('alert').getByText('Cloud transcription needs an account. Sign in under Settings → Account, or switch Settings → Transcription back to on-device.').waitFor();
  assert.deepEqual(await calls(page, 'cloud_transcribe'), []);
  await page.getByRole('button', { name: 'Retry transcription' }).click();
  await page.getByRole('button', { name: 'Save without transcript' }).click();
  const rec = await finishRecord(page);
  assert.deepEqual(rec.segments, []);
  assert.equal(await page.evaluate(() => window.__meetings.mock.callsOf('stop_recording_wav').length), 1);
});

test('a failed save keeps the recording and the notes draft until Retry succeeds', async () => {
  ctx = await openHarness(h);
  const page = ctx.page;
  await page.evaluate(() => {
    const { mock } = window.__meetings;
    localStorage.setItem('sonvel.liveNotesDraft', '');
    let fails = 1;
    mock.answer('start_recording', null).answer('stop_recording', [{ t0_ms: 0, t1_ms: 500, speaker: 'Me', text: 'hi' }]).answer('list_windows', []);
    mock.handle('save_meeting', ({ input }) => {
      if (fails-- > 0) throw 'database is locked';
      return { id: 'new-1', ...input };
    });
    window.__meetings.mountFlow('meeting', 'p1');
  });
  await page.getByRole('textbox', { name: 'Your notes' }).fill('do not lose me');
  await page.waitForFunction(() => localStorage.getItem('sonvel.liveNotesDraft') === 'do not lose me', null, { timeout: 5000 });
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByRole('alert').getByText('database is locked').waitFor();
  await shot(page, 'save-failed.png');
  assert.equal(await page.evaluate(() => localStorage.getItem('sonvel.liveNotesDraft')), 'do not lose me');
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.waitForFunction(() => window.__meetings.log.some((x) => x && x.saved === 'new-1'));
  const saves = await calls(page, 'save_meeting');
  assert.equal(saves.length, 2);
  assert.deepEqual(saves[1], saves[0]);
  assert.deepEqual(saves[1].input, {
    title: saves[1].input.title, project_id: 'p1', segments: [{ t0_ms: 0, t1_ms: 500, speaker: 'Me', text: 'hi' }],
    notes: 'do not lose me', summary: '', images: [], attendees: null,
  });
  assert.equal(await page.evaluate(() => localStorage.getItem('sonvel.liveNotesDraft')), null);
});
