// What the shell hands to the views it shows, and the slots the views fill.
// The page entry passes the views in, so the frame never imports them.
import type { ComponentType } from 'react';
import type { Project } from '../bridge/records';
import type { NavTarget, RecordingMode, ShellState } from './nav';

export interface ShellActions {
  navigate(target: NavTarget): void;
  startRecording(): void;
  startMemo(): void;
  newBlankNote(): void;
  selectFolder(id: string | null): void;
  newFolder(parentId: string | null): void;
  renameFolder(folder: Project): void;
  deleteFolder(folder: Project): void;
  toggleFolderStar(folder: Project): void;
  moveMeeting(meetingId: string, folderId: string | null): void;
  reparentFolder(folderId: string, parentId: string | null): void;
  selectShared(): void;
  selectToSort(): void;
  openSettings(tab?: string | null): void;
  help(): void;
  /** Opens the meeting page (the "meeting" view with this id). */
  openMeeting(id: string, how?: { fresh?: boolean; blank?: boolean }): void;
  /** Something other views must see changed: folders and lists read again. */
  changed(): void;
  /** Opens the folder's automations panel (when that view is available). */
  openFolderAutomations(folder: Project): void;
  /** Opens the share dialog of a folder (when sharing is available). */
  shareFolder(folder: Project, email?: string): void;
}

export interface LibraryProps {
  state: ShellState;
  projects: Project[];
  reviewCount: number;
  sharedFolderIds: ReadonlySet<string>;
  signedIn: boolean;
  /** The reports list shown above a folder's meetings, when available. */
  FolderReports?: ComponentType<{ folderIds: string[] }>;
  actions: ShellActions;
}

/** The meeting page: replaces the layout while a meeting is open. */
export interface MeetingSlotProps {
  meetingId: string;
  /** True only for the meeting just saved from a recording. */
  autoGenerate: boolean;
  /** True only for the note just created blank. */
  focusNotes: boolean;
  onBack: () => void;
  onOpenSettings: (tab?: string | null) => void;
  onChanged: () => void;
  /** Opens the share dialog of the meeting's folder; absent while sharing is not available. */
  onShareFolder?: (folder: Project) => void;
}

/** The live recording page: replaces the layout while recording. */
export interface LiveSlotProps {
  mode: RecordingMode;
  /** Folder of the new meeting (the selected folder). */
  projectId: string | null;
  /** The recording was saved: the shell opens it as the fresh meeting. */
  onSaved: (meetingId: string) => void;
  onCancel: () => void;
}

export interface ConsentSlotProps { onConfirm: () => void; onCancel: () => void }

export interface ConfirmProps {
  title: string; body: string; confirmLabel: string;
  onConfirm: () => unknown | Promise<unknown>; onClose: () => void;
}

export interface ShellViews {
  /** Whether a hosted account is signed in; a hook, called on every render of the frame. */
  useSignedIn: () => boolean;
  Sidebar: ComponentType<LibraryProps>;
  Meetings: ComponentType<LibraryProps>;
  Search: ComponentType<LibraryProps>;
  Confirm: ComponentType<ConfirmProps>;
  Milestone: ComponentType<{ kind: string; id: string; title: string; message: string }>;
  Meeting: ComponentType<MeetingSlotProps>;
  Live: ComponentType<LiveSlotProps>;
  Consent: ComponentType<ConsentSlotProps>;
  Onboarding: ComponentType<{ onDone: () => void }>;
  Tasks: ComponentType<LibraryProps>;
  Knowledge: ComponentType<LibraryProps & { tab: string }>;
  Automations: ComponentType<LibraryProps & { tab: string }>;
  Settings: ComponentType<LibraryProps & { tab: string | null }>;
  Chat: ComponentType<LibraryProps>;
  Shared: ComponentType<LibraryProps>;
  ToSort: ComponentType<LibraryProps>;
  Help: ComponentType<{ onClose: () => void }>;
  FolderAutomations: ComponentType<{ folderId: string; folderName: string; hasSubfolders: boolean; onClose: () => void }>;
  FolderReports: ComponentType<{ folderIds: string[] }>;
  /** The right end of the top bar (bell, sync warning). */
  TopBar: ComponentType<LibraryProps>;
  Sharing: ComponentType<{ folder: Project; email?: string; onClose: () => void }>;
}
