// Page-test harness of the meeting and live pages: the real views over a
// mock host, mounted and driven from the test through window.__meetings.
import '../../src/shell/styles.css';
import '../../src/shell/fonts.css';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { MockHost } from '../../src/host/mock';
import { setHost } from '../../src/host';
import { MeetingPage, type MeetingPageProps } from '../../src/meetings/MeetingPage';
import { LivePage } from '../../src/meetings/LivePage';
import { RecordingFlow } from '../../src/meetings/RecordingFlow';
import { setCollaboration, type Role } from '../../src/meetings/collaboration';
import { setCalendarSource, type CalendarEvent, type FinishRecord, type LiveMode } from '../../src/meetings/live';
import { summaryJobs } from '../../src/knowledge/generation/page-jobs';
import { setTrackSink } from '../../src/shell/track';
import { jobs } from '../../src/meetings/job-store';

const mock = new MockHost('main');
setHost(mock);

const log: unknown[] = [];
const tracked: [string, unknown][] = [];
setTrackSink((e, p) => tracked.push([e, p ?? null]));
let root: Root | null = null;

function mount(node: React.ReactNode) {
  root?.unmount();
  root = createRoot(document.getElementById('root')!);
  flushSync(() => root!.render(node));
}

const meetings = {
  mock, log, tracked, summaryJobs, jobs,
  mountMeeting(props: Partial<MeetingPageProps> & { meetingId: string }) {
    mount(<MeetingPage onBack={() => log.push('back')} onChanged={() => log.push('changed')}
      onOpenSettings={() => log.push('settings')} {...props} />);
  },
  mountLive(mode: LiveMode) {
    mount(<LivePage mode={mode} onFinish={(r: FinishRecord) => log.push({ finish: r })} />);
  },
  mountFlow(mode: LiveMode, projectId: string | null) {
    mount(<RecordingFlow mode={mode} projectId={projectId} onSaved={(id) => log.push({ saved: id })} onCancel={() => log.push('cancel')} />);
  },
  unmount() { root?.unmount(); root = null; },
  setRole(role: Role, userId: string | null = null, name = '') {
    setCollaboration({ role: async () => role, userId: () => userId, displayName: async () => name, signedIn: () => userId !== null });
  },
  setCalendar(event: CalendarEvent | null, delayMs = 0) {
    setCalendarSource(() => new Promise((r) => setTimeout(() => r(event), delayMs)));
  },
};

declare global { interface Window { __meetings: typeof meetings } }
window.__meetings = meetings;
