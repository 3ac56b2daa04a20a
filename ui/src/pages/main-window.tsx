// The main window's contents: settings key copy first, then the shell with
// its views. The page entry and the test harness both start it.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { migrateSiblingKeys } from '../shell/sibling-keys';
import { migrateCloudKey } from '../features/settings/ai/routing';
import { CloudConsentPrompt } from '../features/settings/CloudConsentPrompt';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { HostGone } from '../shell/HostGone';
import { MotionProvider } from '../components/motion';
import { Shell } from '../shell/Shell';
import type { LiveSlotProps, MeetingSlotProps, ShellViews } from '../shell/slots';
import { identify, installAnalytics } from '../features/analytics/analytics';
import { noteColleagues } from '../features/account/colleagues';
import { colleagues, followSession, hostedClient, restoreSession } from '../features/account/session';
import { kv } from '../shell/kv-store';
import { GuideHost } from '../features/onboarding/GuideHost';
import { videoOpener } from '../features/onboarding/guide-store';
import { AutoSortSetup } from '../features/autosort/setup';
import { HelpPanel } from '../features/onboarding/Guide';
import { Welcome } from '../features/onboarding/Welcome';
import { SettingsView } from '../features/settings/SettingsView';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { MeetingsList } from '../features/library/MeetingsList';
import { MilestoneCard } from '../components/pieces';
import { SearchView } from '../features/library/SearchView';
import { Sidebar } from '../features/library/Sidebar';
import { MeetingPage } from '../features/meeting/MeetingPage';
import { RecordingFlow } from '../features/recording/RecordingFlow';
import { ConsentNotice } from '../features/recording/ConsentNotice';
import { TasksBoard } from '../features/tasks/TasksBoard';
import { AutomationsHub } from '../features/automations/AutomationsHub';
import { ToSortPage } from '../features/autosort/ToSortPage';
import { KnowledgeHub } from '../features/wiki/KnowledgeHub';
import { FolderReports, FolderRulesPanel } from '../features/automations/folder-rules/FolderRulesPanel';
import { ChatPage, LiveCatchup } from '../features/chat/ChatPlaces';
import { setCatchupPanel } from '../features/recording/LivePage';
import { PendingSends } from '../features/sharing/PendingSends';
import { setAutomationsIntroVideo, setAutomationsPendingList } from '../features/automations/AutomationsHub';
import { automations, knowledgeRefresh, runMeetingAutomations, startBackgroundJobs } from '../features/automations/services';
import { setKnowledgeRefresh } from '../features/meeting/page-jobs';
import { currentUserId, hostedRest, hostedSync, installCloudSync } from '../features/sync/cloud';
import { installOutsideServices } from '../features/sharing/outside';
import { hostedPackCloud } from '../features/sharing/pack-cloud';
import { reportingOn, setPackCloud } from '../features/sharing/page-sends';
import { getMeeting } from '../bridge/commands.gen';
import type { FullMeeting } from '../bridge/records';
import { services } from '../bridge/config';
import { TopBarEnd } from '../features/sync/NotificationsPanel';
import { FolderSharing } from '../features/sharing/ShareDialog';
import { SharedPage } from '../features/sync/SharedPage';
import { AiReportButton } from '../features/sharing/ReportDialog';
import { setSettingsSeams } from '../features/settings/seams';
import { startWorkAccount } from '../features/calendar/page';
import { calendarReader } from '../features/calendar/events';
import { setBriefingLookup } from '../features/calendar/ComingUp';
import { setBriefingCalendar } from '../features/briefings/page';
import { briefingFor } from '../features/briefings/schedule';


// Views not listed here show their title until they are built.
const views: ShellViews = {
  Sidebar, Meetings: MeetingsList, Search: SearchView, Confirm: ConfirmDialog, Milestone: MilestoneCard,
  Meeting: MeetingPage, Live: RecordingFlow, Consent: ConsentNotice, Settings: SettingsView, Onboarding: Welcome, Help: HelpPanel,
  Tasks: TasksBoard, Automations: AutomationsHub, ToSort: ToSortPage, FolderAutomations: FolderRulesPanel, FolderReports,
  Chat: ChatPage,
  Knowledge: KnowledgeHub,
};
setCatchupPanel((p) => <LiveCatchup {...p} />);
setAutomationsPendingList(({ version }) => <PendingSends version={version} />);
Object.assign(views, { Shared: SharedPage, Sharing: FolderSharing, TopBar: TopBarEnd });

// A saved recording goes through the tag automations before it opens.
const Live = views.Live!;
views.Live = (p: LiveSlotProps) => <Live {...p} onSaved={(id) => { void automations().runOnSaved(id); p.onSaved(id); }} />;

// The meeting page runs the tag automations through the page's one engine.
views.Meeting = (p: MeetingSlotProps) => <MeetingPage {...p} onRunAutomations={runMeetingAutomations} />;

export function startMainWindow(container: HTMLElement): void {
  migrateSiblingKeys();
  void migrateCloudKey().catch((e) => console.error('[ui] cloud key', e));
  installAnalytics();
  startBackgroundJobs();
  setKnowledgeRefresh(knowledgeRefresh);
  installCloudSync(automations());
  setSettingsSeams({ AiReportButton, AutoSortSetup, reportingOn });
  // Read at start: the video address is a build setting.
  setAutomationsIntroVideo(videoOpener('automations'));
  installOutsideServices();
  if (services().hostedUrl && services().hostedKey) {
    setPackCloud(hostedPackCloud({
      rest: hostedRest(),
      userId: currentUserId,
      getMeeting: (id) => getMeeting<FullMeeting>({ id }),
      pushMeeting: (uid, m) => hostedSync().pushMeeting(uid, m),
    }));
  }
  startWorkAccount((ids) => automations().runOnIds(ids));
  // Briefings read the connected calendar; "Coming up" finds their notes.
  setBriefingCalendar({
    upcoming: async (from, days, limit) => {
      const reader = calendarReader();
      if (!reader) throw new Error('no calendar is connected');
      return reader.upcoming(from, days, limit);
    },
  });
  setBriefingLookup((id) => briefingFor(kv(), id)?.meetingId ?? null);
  void restoreSession();
  followSession((s) => {
    identify(s ? { id: s.user.id, email: s.user.email } : null);
    if (s) void noteColleagues(s.user.email, colleagues, kv(), Date.now());
    else colleagues.clear();
  });
  createRoot(container).render(
    <StrictMode>
      <MotionProvider dial={2}>
        <HostGone>
          <ErrorBoundary>
            <Shell views={views} />
          </ErrorBoundary>
        </HostGone>
        <CloudConsentPrompt />
        <GuideHost />
      </MotionProvider>
    </StrictMode>,
  );
}
