// The shell's page-wide background work as hooks: detection with its system
// notification, the count for the "To sort" badge, update checks and the
// progress of a recording recovered after a crash.
import { useEffect, useRef, useState } from 'react';
import { useCancellableJob } from '../components/use-cancellable-job';
import {
  autosortStats, setDetectionEnabled,
} from '../bridge/commands.gen';
import { onMeetingDetected, onRecoveryDone, subscribeWhileMounted } from '../bridge/events';
import { useLateTranscriptions } from './late-transcription';
import { useHostEvent } from '../bridge/use-host-event';
import { buildOffers } from '../bridge/config';
import { host } from '../host';
import { kv } from '../services/kv-store';
import { detectionNotifies, loadNotificationPrefs, notificationPrefs } from '../services/notification-prefs';
import { settings } from '../services/settings';
import { track } from '../services/track';
import type { Recovery } from './Banners';
import { CHECK_DELAY_MS, CHECK_EVERY_MS, UpdateChecker, type UpdateBanner } from './updates';

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

async function notifyDetected(source: string, kind: string): Promise<void> {
  if (!detectionNotifies(notificationPrefs(), kind)) return;
  if (document.hasFocus() && document.visibilityState === 'visible') return;
  const h = host();
  let perm = await h.notificationPermission();
  if (perm !== 'granted') perm = await h.requestNotificationPermission();
  if (perm !== 'granted') return;
  await h.notify('Meeting detected', `${capital(source)} looks like it's in a call — open Sonvel to record.`);
}

/** Detected source for the banner; payloads without a text source are ignored. */
export function useMeetingDetection(): [string | null, (v: string | null) => void] {
  const [source, setSource] = useState<string | null>(null);
  useEffect(() => {
    setDetectionEnabled({ enabled: settings.autoDetect() }).catch(() => {});
    void loadNotificationPrefs();
    return subscribeWhileMounted(onMeetingDetected, (p) => {
      if (!p || typeof p !== 'object' || typeof p.source !== 'string' || p.source === '') return;
      setSource(p.source);
      notifyDetected(p.source, typeof p.kind === 'string' ? p.kind : '').catch(() => {});
    });
  }, []);
  return [source, setSource];
}

export function useBadgeCounts(refresh: number): { review: number } {
  const [review, setReview] = useState(0);
  useCancellableJob(({ guard }) => {
    autosortStats<{ review?: unknown }>().then(
      guard((s) => setReview(typeof s?.review === 'number' ? s.review : 0)),
      () => {},
    );
  }, [refresh]);
  return { review };
}

export function useUpdates(): { banner: UpdateBanner | null; checker: UpdateChecker } {
  const [banner, setBanner] = useState<UpdateBanner | null>(null);
  const ref = useRef<UpdateChecker | null>(null);
  if (!ref.current) {
    ref.current = new UpdateChecker({
      check: () => host().checkUpdate(),
      install: () => host().downloadAndInstallUpdate(),
      restart: () => host().relaunch(),
      now: () => Date.now(),
      store: kv(),
      track,
      onChange: setBanner,
    });
  }
  useEffect(() => {
    // A build without an update source has nothing to ask: no check, no record of one.
    if (!buildOffers().updates) return;
    const c = ref.current!;
    const first = setTimeout(() => void c.check(), CHECK_DELAY_MS);
    const every = setInterval(() => void c.check(), CHECK_EVERY_MS);
    const focus = () => { if (c.dueOnFocus()) void c.check(); };
    window.addEventListener('focus', focus);
    return () => { clearTimeout(first); clearInterval(every); window.removeEventListener('focus', focus); };
  }, []);
  return { banner, checker: ref.current };
}

/** A recording being recovered after a crash: its progress, then done (and the lists read again). */
export function useRecovery(onDone: () => void): [Recovery | null, (r: Recovery | null) => void] {
  const [recovery, setRecovery] = useState<Recovery | null>(null);
  // What runs is asked of the backend on load and kept by the events: a page
  // opened later shows it too. "Everything it kept" only once no recording's
  // lines are still coming.
  const late = useLateTranscriptions();
  useEffect(() => {
    const [first] = late.running;
    if (first) setRecovery({ meetingId: first[0], pct: first[1] });
    else if (late.lastDone) setRecovery({ meetingId: late.lastDone, pct: null });
  }, [late]);
  useHostEvent(onRecoveryDone, (p) => { if (p) onDone(); });
  return [recovery, setRecovery];
}
