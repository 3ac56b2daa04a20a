// The main window's contents: settings key copy first, then the shell with
// its views. The page entry and the test harness both start it.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { migrateSiblingKeys } from '../shell/sibling-keys';
import { migrateCloudKey } from '../shell/ai/routing';
import { CloudConsentPrompt } from '../shell/CloudConsentPrompt';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { MotionProvider } from '../shell/motion';
import { Shell } from '../shell/Shell';
import type { LibraryProps, LiveSlotProps, ShellViews } from '../shell/slots';
import { identify, installAnalytics } from '../shell/analytics';
import { noteColleagues } from '../shell/account/colleagues';
import { colleagues, followSession, restoreSession } from '../shell/account/session';
import { kv } from '../shell/kv-store';
import { GuideHost } from '../shell/onboarding/GuideHost';
import { HelpPanel } from '../shell/onboarding/Guide';
import { Welcome } from '../shell/onboarding/Welcome';
import { ConfirmContext } from '../shell/settings-view/ConfirmBox';
import { SettingsView } from '../shell/settings-view/SettingsView';
import { ConfirmDialog } from '../meetings/ConfirmDialog';
import { MeetingsList } from '../meetings/MeetingsList';
import { MilestoneCard } from '../meetings/pieces';
import { SearchView } from '../meetings/SearchView';
import { Sidebar } from '../meetings/Sidebar';
import { MeetingPage } from '../meetings/MeetingPage';
import { RecordingFlow } from '../meetings/RecordingFlow';
import { ConsentNotice } from '../meetings/ConsentNotice';
import { TasksBoard } from '../meetings/TasksBoard';
import { AutomationsHub } from '../knowledge/automations/AutomationsHub';
import { ToSortPage } from '../knowledge/autosort/ToSortPage';
import { ReportsTab } from '../knowledge/reports/ReportsTab';
import { FolderReports, FolderRulesPanel } from '../knowledge/folder-rules/FolderRulesPanel';
import { automations, startBackgroundJobs } from '../knowledge/services';
import { ChatPage, LiveCatchup } from '../meetings/ChatPlaces';
import { setCatchupPanel } from '../meetings/LivePage';
import { PendingSends } from '../meetings/PendingSends';
import { setAutomationsPendingList } from '../knowledge/automations/AutomationsHub';
import { installCloudSync } from '../knowledge/sync/cloud';
import { TopBarEnd } from '../knowledge/sync/NotificationsPanel';
import { FolderSharing } from '../knowledge/sync/ShareDialog';
import { SharedPage } from '../knowledge/sync/SharedPage';
import { startWorkAccount } from '../knowledge/calendar/page';

function Settings(props: LibraryProps & { tab: string | null }) {
  return <ConfirmContext.Provider value={ConfirmDialog}><SettingsView {...props} /></ConfirmContext.Provider>;
}

// Views not listed here show their title until they are built.
const views: ShellViews = {
  Sidebar, Meetings: MeetingsList, Search: SearchView, Confirm: ConfirmDialog, Milestone: MilestoneCard,
  Meeting: MeetingPage, Live: RecordingFlow, Consent: ConsentNotice, Settings, Onboarding: Welcome, Help: HelpPanel,
  Tasks: TasksBoard, Automations: AutomationsHub, ToSort: ToSortPage, FolderAutomations: FolderRulesPanel, FolderReports,
  Knowledge: (p: LibraryProps) => <ReportsTab projects={p.projects} />,
  Chat: ChatPage,
};
setCatchupPanel((p) => <LiveCatchup {...p} />);
setAutomationsPendingList(({ version }) => <PendingSends version={version} />);
Object.assign(views, { Shared: SharedPage, Sharing: FolderSharing, TopBar: TopBarEnd });

// A saved recording goes through the tag automations before it opens.
const Live = views.Live!;
views.Live = (p: LiveSlotProps) => <Live {...p} onSaved={(id) => { void automations().runOnSaved(id); p.onSaved(id); }} />;

export function startMainWindow(container: HTMLElement): void {
  migrateSiblingKeys();
  void migrateCloudKey().catch((e) => console.error('[ui] cloud key', e));
  installAnalytics();
  startBackgroundJobs();
  installCloudSync(automations());
  startWorkAccount((ids) => automations().runOnIds(ids));
  void restoreSession();
  followSession((s) => {
    identify(s ? { id: s.user.id, email: s.user.email } : null);
    if (s) void noteColleagues(s.user.email, colleagues, kv(), Date.now());
    else colleagues.clear();
  });
  createRoot(container).render(
    <StrictMode>
      <MotionProvider dial={2}>
        <ErrorBoundary>
          <Shell views={views} />
        </ErrorBoundary>
        <CloudConsentPrompt />
        <GuideHost />
      </MotionProvider>
    </StrictMode>,
  );
}
