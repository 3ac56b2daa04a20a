// The mirror's local store over the app's commands; image files through the host.
import {
  addMeetingTag, claimNoteEntries, createProject, getMeeting, getMeetingTags, importMeeting, listAutomations,
  listMeetings, listNoteEntries, listProjects, listTags, recordAutomationRun, rekeyMeeting, saveMeetingImage, saveTag,
  upsertAutomation, upsertNoteEntries,
} from '../../bridge/commands.gen';
import { host } from '../../host';
import type { LocalStore } from './local';

const rec = (v: unknown) => v as Record<string, unknown>;
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export const bridgeStore: LocalStore = {
  listProjects: async () => list(await listProjects()),
  createProject: (name, parentId) => createProject({ name, parentId }),
  listMeetings: async (projectId) => list(await listMeetings(projectId === undefined ? {} : { projectId })),
  getMeeting: (id) => getMeeting({ id }),
  importMeeting: (meeting) => importMeeting({ meeting: rec(meeting) }),
  saveMeetingImage: (meetingId, relPath, data) => saveMeetingImage({ meetingId, relPath, data }),
  rekeyMeeting: (oldId, newId) => rekeyMeeting({ oldId, newId }),
  listNoteEntries: async (meetingId) => list(await listNoteEntries({ meetingId })),
  claimNoteEntries: (meetingId, authorId, authorName) => claimNoteEntries({ meetingId, authorId, authorName }),
  upsertNoteEntries: (entries) => upsertNoteEntries({ entries: entries.map(rec) }),
  listTags: async () => list(await listTags()),
  saveTag: (tag) => saveTag({ tag: rec(tag) }),
  getMeetingTags: async (meetingId) => list(await getMeetingTags({ meetingId })),
  addMeetingTag: (meetingId, tagId, addedBy) => addMeetingTag({ meetingId, tagId, addedBy }),
  listAutomations: async () => list(await listAutomations()),
  upsertAutomation: (automation) => upsertAutomation({ automation: rec(automation) }),
  recordAutomationRun: (run) => recordAutomationRun({ run: rec(run) }),
  readImage: async (dirPath, relPath) => {
    const res = await fetch(host().fileUrl(`${dirPath.replace(/\/$/, '')}/${relPath}`));
    if (!res.ok) throw new Error(`image unreadable (${res.status})`);
    return new Uint8Array(await res.arrayBuffer());
  },
};
