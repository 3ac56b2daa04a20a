// One subscription helper per backend event, and the view-lifetime helper
// that ends a subscription even when the view went away before it was set up.
import { host } from '../host';
import type { Unlisten } from '../host/contract';

export type Subscribe<T> = (handler: (payload: T) => void) => Promise<Unlisten>;

function event<T>(name: string, map: (payload: unknown) => T = (p) => p as T): Subscribe<T> {
  return (handler) => host().listen(name, (p) => handler(map(p)));
}

const text = (fallback: string) => (p: unknown) => (typeof p === 'string' ? p : fallback);

export interface RecordingStatus { state: string; message: string }
export interface Segment { t0_ms: number; t1_ms: number; speaker: string; text: string; [k: string]: unknown }
export interface LlmDelta { id: string; delta: string }

export const onRecordingStatus = event<RecordingStatus>('recording://status');
export const onRecordingError = event<string>('recording://error');
export const onMicSilence = event<boolean>('recording://mic-silence');
export const onTranscriptSegment = event<Segment>('transcript://segment');
export const onCaptureSources = event<{ mic: boolean; system: boolean; systemRequested: boolean }>('capture://sources');
export const onAsrFallback = event<string>('asr://fallback');
export const onModelProgress = event<{ downloaded: number; total: number }>('model://progress');
export const onCloudStatus = event<{ stage: string }>('cloud://status');
export const onMeetingDetected = event<{ source: string; kind: string }>('meeting://detected');
export const onImportStatus = event<{ state: string; message: string }>('import://status');
export const onImportProgress = event<{ processed_ms: number; total_ms: number }>('import://progress');
export const onImportSegment = event<Segment>('import://segment');
export interface RecoveryProgress { meeting_id: string; processed_ms: number; total_ms: number }
const recoveryProgress = (p: unknown): RecoveryProgress | null => {
  const o = p as Partial<RecoveryProgress> | null;
  return o && typeof o.meeting_id === 'string' && typeof o.processed_ms === 'number' && typeof o.total_ms === 'number'
    ? { meeting_id: o.meeting_id, processed_ms: o.processed_ms, total_ms: o.total_ms } : null;
};
export const onRecoveryProgress = event<RecoveryProgress | null>('recovery://progress', recoveryProgress);
export const onRecoveryDone = event<{ meeting_id: string } | null>('recovery://done', (p) => {
  const o = p as { meeting_id?: unknown } | null;
  return o && typeof o.meeting_id === 'string' ? { meeting_id: o.meeting_id } : null;
});
export const onLlmProgress = event<Record<string, unknown>>('llm://progress');
export const onLlmComplete = event<{ file: string; ok: boolean; error?: string }>('llm://complete');
export const onLlmDelta = event<LlmDelta>('llm://delta');
export const onTrayNewRecording = event<void>('tray://new-recording', () => undefined);
export const onCopilotEnabled = event<boolean>('copilot://enabled');
export const onCopilotVisibility = event<boolean>('copilot://visibility');
export const onDictationState = event<string>('dictation://state', text('listening'));
export const onDictationPartial = event<string>('dictation://partial', text(''));
export const onDictationLevel = event<number>('dictation://level', (p) => (typeof p === 'number' ? p : 0));
export const onDictationError = event<string>('dictation://error', text('Something went wrong'));
/** Notices without text are not handed on. */
export const onDictationNotice: Subscribe<string> = (handler) =>
  host().listen('dictation://notice', (p) => { if (typeof p === 'string') handler(p); });
export const onWatchScan = event<Record<string, unknown>>('watch://scan');
export const onWatchImported = event<Record<string, unknown>>('watch://imported');
export const onWatchPending = event<number>('watch://pending', (p) =>
  Number((p as { count?: unknown } | null)?.count ?? 0));

/**
 * Subscribes for as long as the returned function has not been called. Called
 * before the subscription is set up, it ends the subscription as soon as it is;
 * the handler is never called after that. Failures to subscribe are ignored.
 */
export function subscribeWhileMounted<T>(subscribe: Subscribe<T>, handler: (payload: T) => void): () => void {
  let live = true;
  let unlisten: Unlisten | null = null;
  subscribe((p) => { if (live) handler(p); }).then(
    (u) => { if (live) unlisten = u; else u(); },
    () => {},
  );
  return () => {
    live = false;
    if (unlisten) { unlisten(); unlisten = null; }
  };
}
