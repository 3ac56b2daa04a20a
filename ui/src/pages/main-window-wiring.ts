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
import { colleagues, followSession, noteColleagues, restoreSession } from '../features/account';
import {
  AiReportButton, captureAiError, captureError, identify, reportingOn, startAnalytics, track, trackOnce,
} from '../features/analytics';
import {
  PendingSends, automations, knowledgeRefresh, setAutomationsIntroVideo, setAutomationsPendingList, startBackgroundJobs,
} from '../features/automations';
import { AutoSortSetup } from '../features/autosort';
import { briefingFor, setBriefingCalendar } from '../features/briefings';
import { calendarReader, setBriefingLookup, startWorkAccount } from '../features/calendar';
import { LiveCatchup } from '../features/chat';
import { videoOpener } from '../features/onboarding';
import { setCatchupPanel } from '../features/recording';
import { hostedPackCloud, outsideServices, setOutsideServices, setPackCloud } from '../features/sharing';
import { currentUserId, hostedRest, hostedSync, startCloudSync } from '../features/sync';
import { setKnowledgeRefresh } from '../services/ai/page-jobs';
import { migrateCloudKey } from '../services/ai/cloud-key';
import { setAiErrorCapture } from '../services/ai/generation';
import { kv, setSettingsStore } from '../services/kv-store';
import { hostPageStorage, mirroredStore, restorePageStorage } from '../services/page-storage';
import { setSettingsSeams } from '../shell/settings-seams';
import { migrateSiblingKeys } from '../services/sibling-keys';
import { setTrackOnceSink, setTrackSink } from '../services/track';

/**
 * In the browser host the page's local storage is first put back from the
 * host's copy (a new port is a new origin), then mirrored there.
 */
export async function wirePageStorage(): Promise<void> {
  const h = host();
  if (h.kind !== 'http') return;
  const kept = hostPageStorage((cmd, args) => h.invoke(cmd, args));
  await restorePageStorage(window.localStorage, kept);
  const store = mirroredStore(window.localStorage, kept, (fn) => { window.setTimeout(fn, 300); });
  setSettingsStore(store);
  // Writes of the other pages of this origin, and the last ones before the tab goes.
  window.addEventListener('storage', (e) => { if (e.storageArea === window.localStorage) store.changed(); });
  window.addEventListener('pagehide', () => store.flush());
}

export function wireMainWindow(): void {
  migrateSiblingKeys();
  void migrateCloudKey().catch((e) => console.error('[ui] cloud key', e));
  setTrackSink(track);
  setTrackOnceSink(trackOnce);
  setAiErrorCapture(captureAiError);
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
  setOutsideServices(outsideServices());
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
