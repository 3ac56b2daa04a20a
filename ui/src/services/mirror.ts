// What the frame tells the hosted mirror when folders and meetings change,
// and which folders are shared. Does nothing until the mirror is installed.
import type { Project } from '../bridge/records';


export interface Mirror {
  folderSaved(p: Project): void;
  folderDeleted(id: string): void;
  meetingChanged(id: string): void;
  meetingDeleted(id: string): void;
  /** Moves the hosted row's folder while it still holds `expected` (undefined: any). */
  meetingFolderMoved(id: string, folderId: string | null, expected?: string | null): Promise<void>;
  sharedFolderIds(): Promise<Set<string>>;
  tagSaved(tag: { id: string; name: string; color?: string | null }): void;
  tagDeleted(id: string): void;
  meetingTagsReplaced(meetingId: string, tagIds: string[]): void;
  automationSaved(a: { tag_id: string; enabled: boolean; match_json: string; ai_classify_json: string; actions_json: string }): void;
  automationDeleted(tagId: string): void;
}

const none: Mirror = {
  folderSaved: () => {}, folderDeleted: () => {}, meetingChanged: () => {}, meetingDeleted: () => {}, meetingFolderMoved: async () => {},
  sharedFolderIds: async () => new Set(),
  tagSaved: () => {}, tagDeleted: () => {}, meetingTagsReplaced: () => {}, automationSaved: () => {}, automationDeleted: () => {},
};

let current: Mirror = none;
export function setMirror(m: Partial<Mirror> | null): void { current = m ? { ...none, ...m } : none; }
export function mirror(): Mirror { return current; }
