// After the live page hands back its record: save the meeting, drop the
// notes draft only once the save succeeded (a failed save keeps both for a
// retry), and keep the catch-up questions as a chat thread.
import { appendChatMessage, createChatThread, saveMeeting } from '../../bridge/commands.gen';
import type { FullMeeting } from '../../bridge/records';
import { type KeyValueStore, kv } from '../../services/settings';
import type { FinishRecord } from './live';

export const LIVE_NOTES_DRAFT = 'sonvel.liveNotesDraft';

export async function saveFinishedRecording(
  record: FinishRecord, projectId: string | null, store: KeyValueStore = kv(),
): Promise<FullMeeting> {
  const meeting = await saveMeeting<FullMeeting>({
    input: {
      title: record.title,
      project_id: projectId,
      segments: record.segments,
      notes: record.notes,
      summary: '',
      images: record.images,
      attendees: record.attendees,
    },
  });
  store.removeItem(LIVE_NOTES_DRAFT);
  return meeting;
}

/** The catch-up questions and answers as the chat thread "Live catch-up"; failures are ignored. */
export async function keepCatchup(meetingId: string, record: FinishRecord): Promise<void> {
  if (!record.catchup || record.catchup.length === 0) return;
  try {
    const thread = await createChatThread<{ id: string }>({ scope: 'meeting', scopeId: meetingId, title: 'Live catch-up' });
    for (const x of record.catchup) {
      await appendChatMessage({ threadId: thread.id, role: 'user', content: x.question });
      await appendChatMessage({ threadId: thread.id, role: 'assistant', content: x.answer });
    }
  } catch { /* the meeting is saved; the thread is a convenience */ }
}
