// Everything the main window installs into the modules, in order, before its
// first render: the page's storage, then the key copies and the analytics
// sinks, then the seams the views read, then the engines that start work and
// follow the session.
import { createElement } from 'react';
import { getMeeting } from '../bridge/commands.gen';
import { host } from '../host';
import { services } from '../bridge/config';
import type { FullMeeting } from '../bridge/records';
import { setRenderErrorCapture } from '../components/ErrorBoundary';
import { colleagues, followSession, hostedAccount, noteColleagues, restoreSession } from '../features/account';
import { captureAiError, captureError, identify, reportingOn, startAnalytics, track, trackOnce } from '../features/analytics';
import { AiReportButton } from '../features/analytics/views';
import { automations, knowledgeRefresh, startBackgroundJobs } from '../features/automations';
import { PendingSends, setAutomationsIntroVideo, setAutomationsPendingList } from '../features/automations/views';
import { AutoSortSetup } from '../features/autosort/views';
import { briefingFor, setBriefingCalendar } from '../features/briefings';
import { calendarReader, startWorkAccount } from '../features/calendar';
import { setBriefingLookup } from '../features/calendar/views';
import { LiveCatchup } from '../features/chat/views';
import { videoOpener } from '../features/onboarding';
import { setCatchupPanel } from '../features/recording/views';
import { hostedPackCloud, outsideServices, setOutsideServices, setPackCloud } from '../features/sharing';
import { currentUserId, hostedRest, hostedSync, startCloudSync } from '../features/sync';
import { setKnowledgeRefresh } from '../services/ai/page-jobs';
import { migrateCloudKey } from '../services/ai/cloud-key';
import { setAiErrorCapture } from '../services/ai/generation';
import { setHostedAccount } from '../services/ai/routing';
import { kv, setSettingsStore } from '../services/kv-store';
import { startPageStorage } from '../services/page-storage';
import { setSettingsSeams } from '../shell/settings-seams';
import { migrateSiblingKeys } from '../services/sibling-keys';
import { setTrackOnceSink, setTrackSink } from '../services/track';

/** The page's storage is the host's copy in the data folder (see page-storage.ts). */
export async function wirePageStorage(): Promise<void> {
  await startPageStorage(host(), window, setSettingsStore);
}

export function wireMainWindow(): void {
  migrateSiblingKeys();
  void migrateCloudKey().catch((e) => console.error('[ui] cloud key', e));
  setTrackSink(track);
  setTrackOnceSink(trackOnce);
  setAiErrorCapture(captureAiError);
  setHostedAccount(hostedAccount);
  setRenderErrorCapture((e, source) => { console.error('[ui] render failed', e); captureError(e, { source }); });
  setCatchupPanel((p) => createElement(LiveCatchup, p));
  setAutomationsPendingList(({ version }) => createElement(PendingSends, { version }));
  startAnalytics();
  startBackgroundJobs();
  setKnowledgeRefresh(knowledgeRefresh);
  startCloudSync(automations());
  setSettingsSeams({ AiReportButton, AutoSortSetup, reportingOn });
  // Read at start: the video address is a build setting.
  setAutomationsIntroVideo(videoOpener('automations'));
  setOutsideServices(outsideServices(({ surface, model, content }) => createElement(AiReportButton, { surface, model, output: content })));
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
}
