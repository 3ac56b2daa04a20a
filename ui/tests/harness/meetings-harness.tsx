// Page-test harness of the meeting and live pages: the real views over a
// mock host, mounted and driven from the test through window.__meetings.
import '../../src/shell/styles.css';
import '../../src/shell/fonts.css';
import { MeetingPage, type MeetingPageProps } from '../../src/features/meeting/MeetingPage';
import { LivePage } from '../../src/features/recording/LivePage';
import { RecordingFlow } from '../../src/features/recording/RecordingFlow';
import { MeetingsList } from '../../src/features/library/MeetingsList';
import { initialShell } from '../../src/shell/nav';
import type { ShellActions } from '../../src/shell/slots';
import type { Project } from '../../src/bridge/records';
import { setCollaboration, type Role } from '../../src/services/collaboration';
import { setCalendarSource, type CalendarEvent, type FinishRecord, type LiveMode } from '../../src/features/recording/live';
import { summaryJobs } from '../../src/services/ai/page-jobs';
import { harness } from './mount';
import { jobs } from '../../src/components/job-store';
import type { Segment } from '../../src/bridge/records';
import { overrideServices, type Services } from '../../src/bridge/config';
import type { LibraryProps } from '../../src/shell/slots';
import { ChatPage, FolderChat, LiveCatchup } from '../../src/features/chat/ChatPlaces';
import { DovmerDialog, ShareLinkDialog } from '../../src/features/sharing/ShareDialogs';
import { PendingSends } from '../../src/features/automations/PendingSends';
import { setOutsideServices } from '../../src/features/sharing/outside-services';
import { runMeetingAutomations } from '../../src/features/automations/wiring';
import { librarySlots, meetingSlots } from '../../src/pages/main-window-views';
import { AiReportButton } from '../../src/features/analytics/ReportDialog';
import { reportingOn } from '../../src/features/analytics/report-deps';
import { setSettingsSeams } from '../../src/shell/settings-seams';

const { mock, log, tracked, mount, unmount } = harness();
// As the main window installs it: views of other features reach the report button through the seam.
setSettingsSeams({ AiReportButton, reportingOn });

const meetings = {
  mock, log, tracked, summaryJobs, jobs,
  /** With `sharing`, the folder share requests are logged as { shareFolder: id }. */
  mountMeeting({ sharing, ...props }: Partial<MeetingPageProps> & { meetingId: string; sharing?: boolean }) {
    mount(<MeetingPage onBack={() => log.push('back')} onChanged={() => log.push('changed')}
      onOpenSettings={() => log.push('settings')} onShareFolder={sharing ? (f) => log.push({ shareFolder: f.id }) : undefined} slots={meetingSlots} {...props} />);
  },
  mountLive(mode: LiveMode) {
    mount(<LivePage mode={mode} onFinish={(r: FinishRecord) => log.push({ finish: r })} onCancel={() => log.push('cancel')} />);
  },
  mountFlow(mode: LiveMode, projectId: string | null) {
    mount(<RecordingFlow mode={mode} projectId={projectId} onSaved={(id) => log.push({ saved: id })} onCancel={() => log.push('cancel')} />);
  },
  /** The meetings list of `folderId`; every shell action is logged as { action: [name, ...args] }. */
  mountList(projects: Project[] = [], folderId: string | null = null, { signedIn = false } = {}) {
    const actions = new Proxy({}, { get: (_t, name) => (...args: unknown[]) => log.push({ action: [name, ...args] }) }) as ShellActions;
    mount(<MeetingsList state={{ ...initialShell, folderId }} projects={projects} reviewCount={0} sharedFolderIds={new Set()}
      signedIn={signedIn} actions={actions} slots={librarySlots} />);
  },
  unmount,
  mountChatPage() {
    const actions = new Proxy({} as LibraryProps['actions'], { get: (_t, name) => (...args: unknown[]) => log.push({ [String(name)]: args }) });
    mount(<ChatPage state={initialShell} projects={[]} reviewCount={0} sharedFolderIds={new Set()} signedIn={false} actions={actions} />);
  },
  mountFolderChat(folderId: string | null, name: string, folderIds: string[] | null) {
    mount(<FolderChat folderId={folderId} name={name} folderIds={folderIds} onClose={() => log.push('close')} onOpenSettings={() => log.push('settings')} />);
  },
  mountCatchup(segments: Segment[]) {
    mount(<LiveCatchup segments={segments} onExchange={(x) => log.push({ exchange: x })} onClose={() => log.push('close')} />);
  },
  mountShareLink(meetingId: string) { mount(<ShareLinkDialog meetingId={meetingId} onClose={() => log.push('close')} />); },
  mountDovmer(meetingId: string) { mount(<DovmerDialog meetingId={meetingId} onClose={() => log.push('close')} />); },
  mountPending(meetingId: string | null) { mount(<PendingSends meetingId={meetingId} onChanged={() => log.push('changed')} />); },
  setOutside: setOutsideServices,
  /** The main window's "Run automations": the real engine over the mock host. */
  runMeetingAutomations,
  setAccount(userId: string | null, token: string | null) {
    setCollaboration(userId === null ? null : { signedIn: () => true, userId: () => userId, accessToken: async () => token, role: async () => 'owner' });
  },
  setWebApp(url: string) { overrideServices({ webAppUrl: url }); },
  setRole(role: Role, userId: string | null = null, name = '') {
    setCollaboration({ role: async () => role, userId: () => userId, displayName: async () => name, signedIn: () => userId !== null });
  },
  setServices(patch: Partial<Services>) { overrideServices(patch); },
  setCalendar(event: CalendarEvent | null, delayMs = 0) {
    setCalendarSource(() => new Promise((r) => setTimeout(() => r(event), delayMs)));
  },
};

declare global { interface Window { __meetings: typeof meetings } }
window.__meetings = meetings;
