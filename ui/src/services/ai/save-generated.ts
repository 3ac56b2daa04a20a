// Saving what a background generation produced: the meeting is read again
// and only the generated field changes, so a job that outlived its page
// never writes back a stale copy. A generated title replaces only the title
// the job started from (a title the user typed meanwhile stays).
import { getMeeting, updateMeeting } from '../../bridge/commands.gen';
import type { FullMeeting } from '../../bridge/records';

export interface GeneratedChange { summary?: string; title?: { value: string; startedFrom: string } }

export async function saveGenerated(meetingId: string, change: GeneratedChange): Promise<FullMeeting> {
  const current = await getMeeting<FullMeeting>({ id: meetingId });
  const title = change.title && current.title === change.title.startedFrom ? change.title.value : current.title;
  return updateMeeting<FullMeeting>({
    id: meetingId,
    title,
    notes: current.notes,
    summary: change.summary ?? current.summary,
    projectId: current.project_id,
  });
}
