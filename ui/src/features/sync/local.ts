// What the mirror needs from this computer's database, as an interface so the
// engine runs against the real commands in a page and a stand-in in tests.
import type { FullMeeting, MeetingMeta, NoteEntry, Project, Tag } from '../../bridge/records';
import type { StoredAutomation } from '../../bridge/records';

export interface LocalRun { meeting_id: string; tag_id: string; action: string; status: string; detail_json: string | null; ran_by: string; ran_at: number }

export interface LocalStore {
  listProjects(): Promise<Project[]>;
  createProject(name: string, parentId: string | null): Promise<Project>;
  listMeetings(projectId?: string): Promise<MeetingMeta[]>;
  getMeeting(id: string): Promise<FullMeeting>;
  importMeeting(m: FullMeeting): Promise<unknown>;
  saveMeetingImage(meetingId: string, relPath: string, data: number[]): Promise<unknown>;
  rekeyMeeting(oldId: string, newId: string): Promise<FullMeeting>;
  listNoteEntries(meetingId: string): Promise<NoteEntry[]>;
  claimNoteEntries(meetingId: string, authorId: string, authorName: string): Promise<unknown>;
  upsertNoteEntries(entries: NoteEntry[]): Promise<unknown>;
  listTags(): Promise<Tag[]>;
  saveTag(tag: Tag): Promise<unknown>;
  getMeetingTags(meetingId: string): Promise<string[]>;
  addMeetingTag(meetingId: string, tagId: string, addedBy: string): Promise<unknown>;
  listAutomations(): Promise<StoredAutomation[]>;
  upsertAutomation(a: StoredAutomation): Promise<unknown>;
  recordAutomationRun(run: LocalRun): Promise<unknown>;
  /** The bytes of an image file in a meeting's folder. */
  readImage(dirPath: string, relPath: string): Promise<Uint8Array>;
}
