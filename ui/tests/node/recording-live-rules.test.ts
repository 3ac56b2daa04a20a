import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setSettingsStore } from '../../src/services/settings.ts';
import { setHost } from '../../src/host/index.ts';
import { MockHost } from '../../src/host/mock.ts';
import {
  clockText, currentEvent, downloadPercent, engineFamily, finishRecord, setCalendarSource, windowChoices,
} from '../../src/features/recording/live.ts';
import { LIVE_NOTES_DRAFT, keepCatchup, saveFinishedRecording } from '../../src/features/recording/finish-recording.ts';
import { MemoryStore } from './memory-store.ts';

test('engine names, clock and download share', () => {
  assert.deepEqual(['AppleSpeech', 'parakeet-v2', 'Whisper-small', 'vosk', 'apple-parakeet'].map(engineFamily), ['apple', 'parakeet', 'whisper', 'other', 'apple']);
  assert.deepEqual([0, 9, 61, 3600 + 5].map(clockText), ['0:00', '0:09', '1:01', '60:05']);
  assert.deepEqual([{ downloaded: 1, total: 3 }, { downloaded: 5, total: 0 }, { downloaded: 3, total: 3 }].map(downloadPercent), [33, null, 100]);
});

test('slide-capture windows: meeting windows first, then larger ones', () => {
  const w = (id: number, app: string, title: string, width: number, height: number, meeting = false) => ({ id, app, title, width, height, meeting });
  assert.deepEqual(windowChoices([w(1, 'Editor', 'a.md', 100, 100), w(2, 'Zoom', '', 10, 10, true), w(3, 'Browser', 'Big', 1000, 900)]),
    [{ id: 2, label: 'Zoom — 10×10' }, { id: 3, label: 'Browser — Big' }, { id: 1, label: 'Editor — a.md' }]);
});

test('the finish record: memo notes, titles, attendees, images and catch-up', () => {
  const at = new Date(2026, 11, 16, 10, 30);
  const segments = [{ t0_ms: 0, t1_ms: 1, speaker: 'Me', text: ' One. ' }, { t0_ms: 2, t1_ms: 3, speaker: 'Me', text: 'Two.' }];
  const memo = finishRecord({ mode: 'memo', stoppedAt: at, segments, images: [], notes: '', event: null, catchup: [] });
  assert.equal(memo.notes, 'One. Two.');
  assert.match(memo.title, /^Voice memo · /);
  assert.equal(memo.dateISO, at.toISOString());
  const many = Array.from({ length: 40 }, (_, i) => ({ name: `P${i}`, email: null }));
  const meeting = finishRecord({
    mode: 'meeting', stoppedAt: at, segments, images: [{ t_ms: 5, src_path: '/c/a.png' }], notes: '  typed  ',
    event: { subject: '  ', attendees: [{ name: null, email: null }, ...many] }, catchup: [{ question: 'q', answer: 'a' }],
  });
  assert.equal(meeting.notes, '  typed  ');
  assert.match(meeting.title, /^Meeting · /);
  assert.equal(meeting.attendees?.length, 30);
  assert.deepEqual(meeting.images, [{ t_ms: 5, src_path: '/c/a.png', caption: '' }]);
  assert.deepEqual(meeting.catchup, [{ question: 'q', answer: 'a' }]);
});

test('the calendar wait: none without a calendar, none when late or failing', async () => {
  const fake = { set: (fn: () => void, _ms: number) => { fired.push(fn); return 0 as unknown as ReturnType<typeof setTimeout>; }, clear: () => {} };
  const fired: (() => void)[] = [];
  setCalendarSource(null);
  assert.equal(await currentEvent(2500, fake as never), null);
  setCalendarSource(async () => ({ subject: 'A' }));
  assert.deepEqual(await currentEvent(2500, fake as never), { subject: 'A' });
  setCalendarSource(async () => { throw new Error('offline'); });
  assert.equal(await currentEvent(2500, fake as never), null);
  setCalendarSource(() => new Promise(() => {}));
  const late = currentEvent(2500, fake as never);
  fired[fired.length - 1]();
  assert.equal(await late, null);
  setCalendarSource(null);
});

test('saving a finished recording: the draft goes only after a successful save; catch-up becomes a thread', async () => {
  const mock = new MockHost();
  setHost(mock);
  const store = new MemoryStore({ [LIVE_NOTES_DRAFT]: 'typed' });
  setSettingsStore(store);
  const record = finishRecord({ mode: 'meeting', stoppedAt: new Date(), segments: [], images: [], notes: 'typed', event: null,
    catchup: [{ question: 'What did I miss?', answer: 'Budget.' }, { question: 'Who?', answer: 'Ana.' }] });
  mock.fail('save_meeting', 'database is locked');
  await assert.rejects(saveFinishedRecording(record, 'p1', store), (e) => e === 'database is locked');
  assert.equal(store.getItem(LIVE_NOTES_DRAFT), 'typed');
  mock.answer('save_meeting', { id: 'm9' });
  assert.equal((await saveFinishedRecording(record, null, store)).id, 'm9');
  assert.equal(store.getItem(LIVE_NOTES_DRAFT), null);
  mock.answer('create_chat_thread', { id: 't1' }).answer('append_chat_message', null);
  await keepCatchup('m9', record);
  assert.deepEqual(mock.callsOf('create_chat_thread'), [{ scope: 'meeting', scopeId: 'm9', title: 'Live catch-up' }]);
  assert.deepEqual(mock.callsOf('append_chat_message').map((a) => [a.role, a.content]),
    [['user', 'What did I miss?'], ['assistant', 'Budget.'], ['user', 'Who?'], ['assistant', 'Ana.']]);
  // A failing thread never fails the finished save.
  mock.fail('create_chat_thread', 'no');
  await keepCatchup('m9', record);
  setSettingsStore(null);
  setHost(null);
});

test('a generated field is saved over a fresh read, the title only while unchanged', async () => {
  const { saveGenerated } = await import('../../src/services/ai/save-generated.ts');
  const mock = new MockHost();
  setHost(mock);
  let stored = { id: 'm', title: 'Meeting · Dec 16', notes: 'new notes', summary: 'old', project_id: 'p2' };
  mock.handle('get_meeting', () => stored);
  mock.handle('update_meeting', (a) => (stored = { id: 'm', title: a.title as string, notes: a.notes as string, summary: a.summary as string, project_id: a.projectId as string }));
  await saveGenerated('m', { summary: 'S', title: { value: 'Budget', startedFrom: 'Meeting · Dec 16' } });
  assert.deepEqual(stored, { id: 'm', title: 'Budget', notes: 'new notes', summary: 'S', project_id: 'p2' });
  await saveGenerated('m', { title: { value: 'Other', startedFrom: 'Meeting · Dec 16' } });
  assert.equal(stored.title, 'Budget');
  assert.equal(stored.summary, 'S');
  mock.fail('get_meeting', 'meeting not found: m');
  await assert.rejects(saveGenerated('m', { summary: 'x' }), (e) => e === 'meeting not found: m');
  setHost(null);
});
