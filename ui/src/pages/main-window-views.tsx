// The main window's views: every slot of the shell, and the other features'
// views each feature shows, filled here so that no feature imports another's
// views. The page entry and the test harnesses both use these.
import { ConfirmDialog } from '../components/ConfirmDialog';
import { useWatched } from '../components/use-watched';
import { sessionState, watchSessionState } from '../features/account';
import { automations, runMeetingAutomations } from '../features/automations';
import { AutomationsHub, FolderReports, FolderRulesPanel, PendingSends, TagEditor } from '../features/automations/views';
import { ToSortPage } from '../features/autosort/views';
import { ComingUp } from '../features/calendar/views';
import { ChatPage, FolderChat, MeetingChatTab } from '../features/chat/views';
import { ImportMenu } from '../features/import/views';
import { type LibrarySlots, MeetingsList, MilestoneCard, SearchView, Sidebar } from '../features/library/views';
import { MeetingPage, type MeetingSlots } from '../features/meeting/views';
import { HelpPanel, Welcome } from '../features/onboarding/views';
import { PeopleTab } from '../features/people/views';
import { ConsentNotice, NewRecording, RecordingFlow } from '../features/recording/views';
import { ReportsTab } from '../features/reports/views';
import { SettingsView } from '../features/settings/views';
import { DovmerDialog, FolderSharing, ShareLinkDialog } from '../features/sharing/views';
import { SharedPage, TopBarEnd } from '../features/sync/views';
import { ActionItemsTab, TasksBoard } from '../features/tasks/views';
import { KnowledgeHub, type KnowledgeSlots } from '../features/wiki/views';
import { LibraryView, WorkflowsTab } from '../features/workflows/views';
import type { ShellViews } from '../shell/slots';

export const librarySlots: LibrarySlots = { ImportMenu, NewRecording, ComingUp, FolderChat };
export const meetingSlots: MeetingSlots = {
  TagEditor, PendingSends, WorkflowsTab, ActionItemsTab, MeetingChatTab, ShareLinkDialog, DovmerDialog,
};
export const knowledgeSlots: KnowledgeSlots = { ReportsTab, PeopleTab };

export const views: ShellViews = {
  useSignedIn: () => useWatched(sessionState, watchSessionState).session !== null,
  Sidebar: (p) => <Sidebar {...p} slots={librarySlots} />,
  Meetings: (p) => <MeetingsList {...p} slots={librarySlots} />,
  Search: SearchView, Confirm: ConfirmDialog, Milestone: MilestoneCard,
  // The meeting page runs the tag automations through the page's one engine.
  Meeting: (p) => <MeetingPage {...p} slots={meetingSlots} onRunAutomations={runMeetingAutomations} />,
  // A saved recording goes through the tag automations before it opens.
  Live: (p) => <RecordingFlow {...p} onSaved={(id) => { void automations().runOnSaved(id); p.onSaved(id); }} />,
  Consent: ConsentNotice, Settings: SettingsView, Onboarding: Welcome, Help: HelpPanel,
  Tasks: TasksBoard, Automations: (p) => <AutomationsHub {...p} WorkflowLibrary={LibraryView} />, ToSort: ToSortPage,
  FolderAutomations: FolderRulesPanel, FolderReports,
  Chat: ChatPage, Knowledge: (p) => <KnowledgeHub {...p} slots={knowledgeSlots} />, Shared: SharedPage, Sharing: FolderSharing,
  TopBar: TopBarEnd,
};
