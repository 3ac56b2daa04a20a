// The shell's page-wide background work as hooks: detection with its system
// notification, counts for the badges, the tray agenda and update checks.
import { useEffect, useRef, useState } from 'react';
import {
  autosortStats, getNotificationPrefs, listActionItems, setDetectionEnabled, setTrayAgenda,
} from '../bridge/commands.gen';
import { onMeetingDetected, subscribeWhileMounted } from '../bridge/events';
import type { ActionItem } from '../bridge/records';
import { host } from '../host';
import { kv } from './kv-store';
import { settings } from './settings';
import { isOverdue } from './task-stages';
import { track } from './track';
import { CHECK_DELAY_MS, CHECK_EVERY_MS, UpdateChecker, type UpdateBanner } from './updates';

interface NotificationPrefs { meetingDetection: boolean; mutedDetectionKinds: string[] }
const PREF_DEFAULTS: NotificationPrefs = { meetingDetection: true, mutedDetectionKinds: [] };

function mergePrefs(raw: unknown): NotificationPrefs {
  try {
    const v = typeof raw === 'string' ? JSON.parse(raw) : raw;
    if (!v || typeof v !== 'object') return PREF_DEFAULTS;
    const o = v as Record<string, unknown>;
    return {
      meetingDetection: typeof o.meetingDetection === 'boolean' ? o.meetingDetection : true,
      mutedDetectionKinds: Array.isArray(o.mutedDetectionKinds) ? o.mutedDetectionKinds.filter((k) => typeof k === 'string') : [],
    };
  } catch {
    return PREF_DEFAULTS;
  }
}

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

async function notifyDetected(source: string, kind: string, prefs: NotificationPrefs): Promise<void> {
  if (!prefs.meetingDetection || prefs.mutedDetectionKinds.includes(kind)) return;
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
    let prefs = PREF_DEFAULTS;
    setDetectionEnabled({ enabled: settings.autoDetect() }).catch(() => {});
    getNotificationPrefs().then((p) => { prefs = mergePrefs(p); }, () => {});
    return subscribeWhileMounted(onMeetingDetected, (p) => {
      if (!p || typeof p !== 'object' || typeof p.source !== 'string' || p.source === '') return;
      setSource(p.source);
      notifyDetected(p.source, typeof p.kind === 'string' ? p.kind : '', prefs).catch(() => {});
    });
  }, []);
  return [source, setSource];
}

export function useBadgeCounts(refresh: number, view: string): { overdue: number; review: number } {
  const [overdue, setOverdue] = useState(0);
  const [review, setReview] = useState(0);
  useEffect(() => {
    let live = true;
    listActionItems<ActionItem[]>({ meetingId: null }).then(
      (items) => { if (live) setOverdue((items ?? []).filter((i) => i.status !== 'suggested' && isOverdue(i.due, i.status)).length); },
      () => { if (live) setOverdue(0); },
    );
    return () => { live = false; };
  }, [refresh, view]);
  useEffect(() => {
    let live = true;
    autosortStats<{ review?: unknown }>().then(
      (s) => { if (live) setReview(typeof s?.review === 'number' ? s.review : 0); },
      () => {},
    );
    return () => { live = false; };
  }, [refresh]);
  return { overdue, review };
}

/** No calendar account can be connected yet: the tray agenda is kept empty. */
export function useTrayAgenda(): void {
  useEffect(() => {
    const send = () => { setTrayAgenda({ items: [] }).catch(() => {}); };
    send();
    const t = setInterval(send, 300_000);
    return () => clearInterval(t);
  }, []);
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
    const c = ref.current!;
    const first = setTimeout(() => void c.check(), CHECK_DELAY_MS);
    const every = setInterval(() => void c.check(), CHECK_EVERY_MS);
    const focus = () => { if (c.dueOnFocus()) void c.check(); };
    window.addEventListener('focus', focus);
    return () => { clearTimeout(first); clearInterval(every); window.removeEventListener('focus', focus); };
  }, []);
  return { banner, checker: ref.current };
}
