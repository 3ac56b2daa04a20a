// The main window's contents: the wiring first, then the shell with its
// views. The page entry and the test harness both start it.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { MotionProvider } from '../components/motion';
import { useHostedSession } from '../features/account';
import { AutomationsHub, FolderReports, FolderRulesPanel, automations, runMeetingAutomations } from '../features/automations';
import { ToSortPage } from '../features/autosort';
import { TrayAgenda } from '../features/calendar';
import { ChatPage } from '../features/chat';
import { MeetingsList, MilestoneCard, SearchView, Sidebar } from '../features/library';
import { MeetingPage } from '../features/meeting';
import { GuideHost, HelpPanel, Welcome } from '../features/onboarding';
import { ConsentNotice, RecordingFlow } from '../features/recording';
import { CloudConsentPrompt, SettingsView } from '../features/settings';
import { FolderSharing } from '../features/sharing';
import { SharedPage, TopBarEnd } from '../features/sync';
import { TasksBoard } from '../features/tasks';
import { KnowledgeHub } from '../features/wiki';
import { HostGone } from '../shell/HostGone';
import { Shell } from '../shell/Shell';
import type { ShellViews } from '../shell/slots';
import { wireMainWindow } from './main-window-wiring';

const views: ShellViews = {
  useSignedIn: () => useHostedSession().session !== null,
  Sidebar, Meetings: MeetingsList, Search: SearchView, Confirm: ConfirmDialog, Milestone: MilestoneCard,
  // The meeting page runs the tag automations through the page's one engine.
  Meeting: (p) => <MeetingPage {...p} onRunAutomations={runMeetingAutomations} />,
  // A saved recording goes through the tag automations before it opens.
  Live: (p) => <RecordingFlow {...p} onSaved={(id) => { void automations().runOnSaved(id); p.onSaved(id); }} />,
  Consent: ConsentNotice, Settings: SettingsView, Onboarding: Welcome, Help: HelpPanel,
  Tasks: TasksBoard, Automations: AutomationsHub, ToSort: ToSortPage, FolderAutomations: FolderRulesPanel, FolderReports,
  Chat: ChatPage, Knowledge: KnowledgeHub, Shared: SharedPage, Sharing: FolderSharing, TopBar: TopBarEnd,
};

export function startMainWindow(container: HTMLElement): void {
  wireMainWindow();
  createRoot(container).render(
    <StrictMode>
      <MotionProvider dial={2}>
        <HostGone>
          <ErrorBoundary>
            <Shell views={views} />
            <TrayAgenda />
          </ErrorBoundary>
        </HostGone>
        <CloudConsentPrompt />
        <GuideHost />
      </MotionProvider>
    </StrictMode>,
  );
}
