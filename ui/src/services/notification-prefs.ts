// The one copy of the notification preferences the page shares: loaded once,
// every reader (detection notice, bell, settings) sees a change at once, and
// the whole object is written back.
import { getNotificationPrefs, setNotificationPrefs } from '../bridge/commands.gen';

export interface NotificationPrefs {
  meetingDetection: boolean;
  modelReady: boolean;
  overdueTasks: boolean;
  teamActivity: boolean;
  mutedDetectionKinds: string[];
}

export const PREF_DEFAULTS: NotificationPrefs = {
  meetingDetection: true, modelReady: true, overdueTasks: true, teamActivity: true, mutedDetectionKinds: [],
};

/** The stored object merged over the defaults; anything unreadable reads as the default. */
export function mergePrefs(raw: unknown): NotificationPrefs {
  let v: unknown = raw;
  if (typeof raw === 'string') {
    try { v = JSON.parse(raw); } catch { return { ...PREF_DEFAULTS }; }
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return { ...PREF_DEFAULTS };
  const o = v as Record<string, unknown>;
  const flag = (k: keyof NotificationPrefs) => (typeof o[k] === 'boolean' ? (o[k] as boolean) : (PREF_DEFAULTS[k] as boolean));
  return {
    meetingDetection: flag('meetingDetection'),
    modelReady: flag('modelReady'),
    overdueTasks: flag('overdueTasks'),
    teamActivity: flag('teamActivity'),
    mutedDetectionKinds: Array.isArray(o.mutedDetectionKinds) ? o.mutedDetectionKinds.filter((k): k is string => typeof k === 'string') : [],
  };
}

/** Detections with an empty kind are never muted. */
export function detectionNotifies(prefs: NotificationPrefs, kind: string): boolean {
  return prefs.meetingDetection && (kind === '' || !prefs.mutedDetectionKinds.includes(kind));
}

let copy: NotificationPrefs = { ...PREF_DEFAULTS };
let loading: Promise<NotificationPrefs> | null = null;
const readers = new Set<(p: NotificationPrefs) => void>();

export function notificationPrefs(): NotificationPrefs { return copy; }

export function loadNotificationPrefs(): Promise<NotificationPrefs> {
  loading ??= getNotificationPrefs<unknown>().then(
    (raw) => { copy = mergePrefs(raw); readers.forEach((fn) => fn(copy)); return copy; },
    () => { loading = null; return copy; },
  );
  return loading;
}

export function followNotificationPrefs(fn: (p: NotificationPrefs) => void): () => void {
  readers.add(fn);
  return () => { readers.delete(fn); };
}

/** Updates every reader, then writes the whole object; a failed write keeps the new values. */
export async function changeNotificationPrefs(patch: Partial<NotificationPrefs>): Promise<void> {
  copy = { ...copy, ...patch };
  readers.forEach((fn) => fn(copy));
  await setNotificationPrefs({ json: JSON.stringify(copy) });
}
