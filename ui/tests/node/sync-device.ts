// One computer's database for the mirror's tests: folders, meetings, note
// entries, tags, automations and runs in memory, image files by path.
import type { FullMeeting, MeetingMeta, NoteEntry, Project, Tag } from '../../src/bridge/records.ts';
import type { StoredAutomation } from '../../src/features/automations/match.ts';
import type { LocalRun, LocalStore } from '../../src/features/sync/local.ts';

export class Device implements LocalStore {
  projects: Project[] = [];
  meetings = new Map<string, FullMeeting>();
  notes: NoteEntry[] = [];
  tags: Tag[] = [];
  links: { meeting_id: string; tag_id: string; added_by: string }[] = [];
  automations: StoredAutomation[] = [];
  runs: LocalRun[] = [];
  files = new Map<string, Uint8Array>();
  private n = 0;

  meeting(over: Partial<FullMeeting> & { id: string }): FullMeeting {
    const m: FullMeeting = {
      title: `Meeting ${over.id}`, project_id: null, created_at: Date.UTC(2026, 0, 5), dir_path: null,
      segments: [{ t0_ms: 0, t1_ms: 1000, speaker: 'Ana', text: 'Hello.' }], notes: '', summary: '', enhanced_notes: '',
      images: [], attendees: null, ...over,
    };
    this.meetings.set(m.id, m);
    return m;
  }

  async listProjects() { return structuredClone(this.projects); }
  async createProject(name: string, parentId: string | null) {
    const p = { id: `p-local-${++this.n}`, name, created_at: Date.UTC(2026, 0, 1), parent_id: parentId };
    this.projects.push(p);
    return p;
  }
  async listMeetings(projectId?: string): Promise<MeetingMeta[]> {
    return [...this.meetings.values()].filter((m) => projectId === undefined || m.project_id === projectId).map((m) => ({
      id: m.id, title: m.title, project_id: m.project_id, created_at: m.created_at, has_summary: m.summary !== '', snippet: '', is_favorite: false,
    }));
  }
  async getMeeting(id: string) {
    const m = this.meetings.get(id);
    if (!m) throw `Meeting ${id} not found`;
    return structuredClone(m);
  }
  async importMeeting(m: FullMeeting) { this.meetings.set(m.id, structuredClone(m)); }
  async saveMeetingImage(meetingId: string, relPath: string, data: number[]) { this.files.set(`${meetingId}:${relPath}`, Uint8Array.from(data)); }
  async rekeyMeeting(oldId: string, newId: string) {
    const m = this.meetings.get(oldId);
    if (!m) throw `Meeting ${oldId} not found`;
    this.meetings.delete(oldId);
    const moved = { ...m, id: newId };
    this.meetings.set(newId, moved);
    for (const e of this.notes) if (e.meeting_id === oldId) e.meeting_id = newId;
    return structuredClone(moved);
  }
  async listNoteEntries(meetingId: string) { return structuredClone(this.notes.filter((e) => e.meeting_id === meetingId)); }
  async claimNoteEntries(meetingId: string, authorId: string, authorName: string) {
    for (const e of this.notes) if (e.meeting_id === meetingId && !e.author_id) Object.assign(e, { author_id: authorId, author_name: authorName });
  }
  async upsertNoteEntries(entries: NoteEntry[]) {
    for (const e of entries) {
      const i = this.notes.findIndex((x) => x.id === e.id);
      if (i >= 0) this.notes[i] = { ...e };
      else this.notes.push({ ...e });
    }
  }
  async listTags() { return structuredClone(this.tags); }
  async saveTag(tag: Tag) { this.tags.push({ ...tag }); }
  async getMeetingTags(meetingId: string) { return this.links.filter((l) => l.meeting_id === meetingId).map((l) => l.tag_id); }
  async addMeetingTag(meetingId: string, tagId: string, addedBy: string) { this.links.push({ meeting_id: meetingId, tag_id: tagId, added_by: addedBy }); }
  async listAutomations() { return structuredClone(this.automations); }
  async upsertAutomation(a: StoredAutomation) {
    this.automations = [...this.automations.filter((x) => x.tag_id !== a.tag_id), { ...a }];
  }
  async recordAutomationRun(run: LocalRun) { this.runs.push(run); }
  async readImage(dirPath: string, relPath: string) {
    const f = this.files.get(`${dirPath}/${relPath}`);
    if (!f) throw new Error(`no file ${dirPath}/${relPath}`);
    return f;
  }
}
