// The main window's contents: settings key copy first, then the shell with
// its views. The page entry and the test harness both start it.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { migrateSiblingKeys } from '../shell/sibling-keys';
import { migrateCloudKey } from '../shell/ai/routing';
import { CloudConsentPrompt } from '../shell/CloudConsentPrompt';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { HostGone } from '../shell/HostGone';
import { MotionProvider } from '../shell/motion';
import { Shell } from '../shell/Shell';
import type { LibraryProps, LiveSlotProps, MeetingSlotProps, ShellViews } from '../shell/slots';
import { identify, installAnalytics } from '../shell/analytics';
import { noteColleagues } from '../shell/account/colleagues';
import { colleagues, followSession, hostedClient, restoreSession } from '../shell/account/session';
import { kv } from '../shell/kv-store';
import { GuideHost } from '../shell/onboarding/GuideHost';
import { videoOpener } from '../shell/onboarding/guide-store';
import { AutoSortSetup } from '../knowledge/autosort/setup';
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
import { KnowledgeHub } from '../knowledge/KnowledgeHub';
import { FolderReports, FolderRulesPanel } from '../knowledge/folder-rules/FolderRulesPanel';
import { ChatPage, LiveCatchup } from '../meetings/ChatPlaces';
import { setCatchupPanel } from '../meetings/LivePage';
import { PendingSends } from '../meetings/PendingSends';
import { setAutomationsIntroVideo, setAutomationsPendingList } from '../knowledge/automations/AutomationsHub';
import { automations, knowledgeRefresh, runMeetingAutomations, startBackgroundJobs } from '../knowledge/services';
import { setKnowledgeRefresh } from '../knowledge/generation/page-jobs';
import { currentUserId, hostedRest, hostedSync, installCloudSync } from '../knowledge/sync/cloud';
import { installOutsideServices } from '../knowledge/sharing/outside';
import { hostedPackCloud } from '../knowledge/sends/pack-cloud';
import { reportingOn, setPackCloud } from '../knowledge/sends/page-sends';
import { getMeeting } from '../bridge/commands.gen';
import type { FullMeeting } from '../bridge/records';
import { services } from '../bridge/config';
import { TopBarEnd } from '../knowledge/sync/NotificationsPanel';
import { FolderSharing } from '../knowledge/sync/ShareDialog';
import { SharedPage } from '../knowledge/sync/SharedPage';
import { AiReportButton } from '../knowledge/sends/ReportDialog';
import { setSettingsSeams } from '../shell/settings-view/seams';
import { startWorkAccount } from '../knowledge/calendar/page';
import { calendarReader } from '../knowledge/calendar/events';
import { setBriefingLookup } from '../knowledge/calendar/ComingUp';
import { setBriefingCalendar } from '../knowledge/briefings/page';
import { briefingFor } from '../knowledge/briefings/schedule';

function Settings(props: LibraryProps & { tab: string | null }) {
  return <ConfirmContext.Provider value={ConfirmDialog}><SettingsView {...props} /></ConfirmContext.Provider>;
}

// Views not listed here show their title until they are built.
const views: ShellViews = {
  Sidebar, Meetings: MeetingsList, Search: SearchView, Confirm: ConfirmDialog, Milestone: MilestoneCard,
  Meeting: MeetingPage, Live: RecordingFlow, Consent: ConsentNotice, Settings, Onboarding: Welcome, Help: HelpPanel,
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
