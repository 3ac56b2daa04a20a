// The live recording's state: the recorder started once its listeners are in
// place, the transcript and captures as they arrive, the clock, the notes
// (with a draft that survives a crash) and the finishing phase after Stop,
// which hands the finished record to `onFinish`.
import { useEffect, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { useFields } from '../../components/use-fields';
import {
  cloudTranscribe, keepLiveNotes, setPaused as sendPaused, startRecording, stopRecording, stopRecordingWav,
} from '../../bridge/commands.gen';
import {
  onAsrFallback, onCaptureSources, onCloudStatus, onMicSilence, onModelProgress, onRecordingError, onRecordingStatus,
  onTranscriptSegment, type Subscribe,
} from '../../bridge/events';
import { errorText } from '../../bridge/invoke';
import { type Segment, isSegment } from '../../bridge/records';
import type { Unlisten } from '../../host/contract';
import { settings } from '../../services/settings';
import { track } from '../../services/ai/page-jobs';
import { durationBucket } from '../../services/ai/generate';
import { collaboration } from '../../services/collaboration';
import {
  type CalendarEvent, type CatchupExchange, type FinishRecord, type LiveMode, SYSTEM_AUDIO_NOTICE, attendeeNames,
  currentEvent, downloadPercent, engineFamily, finishRecord, validCloudStatus, validProgress, validSources, validStatus,
} from './live';
import { useNotesDraft } from './use-notes-draft';
import { useSlideCapture } from './use-slide-capture';

export const SYSTEM_AUDIO_FIX = 'allow Sonvel to record system audio in your desktop\'s Sound settings (the monitor of your output device), then restart the recording.';
export const CLOUD_NEEDS_ACCOUNT =
  'Cloud transcription needs an account. Sign in under Settings → Account, or switch Settings → Transcription back to on-device.';

export function useLiveRecording({ mode, onFinish, onCancel }: {
  mode: LiveMode; onFinish: (record: FinishRecord) => void;
  /** Leaves without a meeting: the recording never started and nothing was kept. */
  onCancel?: () => void;
}) {
  const [segments, setSegments] = useState<Segment[]>([]);
  const [error, setError] = useState<string | null>(null);
  // What the recorder reports besides the transcript.
  const [{ status, percent, notice, micSilent, sources, cloudStage }, setReported] = useFields(() => ({
    status: { state: 'preparing', message: '' } as { state: string; message: string },
    percent: null as number | null,
    notice: null as string | null,
    micSilent: false,
    sources: null as { mic: boolean; system: boolean; systemRequested: boolean } | null,
    cloudStage: null as string | null,
  }));
  const {
    status: setStatus, percent: setPercent, notice: setNotice, micSilent: setMicSilent, sources: setSources, cloudStage: setCloudStage,
  } = setReported;
  const [elapsed, setElapsed] = useState(0);
  const [paused, setPausedState] = useState(false);
  // After Stop: finishing, the clock's reading at Stop, and the audio kept for a cloud transcription.
  const [{ stopping, stoppedAt, keptPath }, setFinishing] = useFields(() => ({
    stopping: false, stoppedAt: null as number | null, keptPath: null as string | null,
  }));
  const { stopping: setStopping, stoppedAt: setStoppedAt, keptPath: setKeptPath } = setFinishing;
  const [cloud] = useState(() => settings.transcriptionMode() === 'cloud');
  const [openedAt] = useState(() => new Date());

  const segmentsRef = useRef(segments);
  segmentsRef.current = segments;
  const elapsedRef = useRef(0);
  elapsedRef.current = elapsed;
  const event = useRef<CalendarEvent | null>(null);
  const catchup = useRef<CatchupExchange[]>([]);
  const started = useRef(false);
  const startedAt = useRef<number | null>(null);
  const engine = useRef(settings.asrEngine());
  const finished = useRef(false);
  const startFailed = useRef(false);
  const { notes, notesRef, draftOffer, editNotes, dismissDraft } = useNotesDraft(finished);

  // Listeners first, then the recorder; a page closed meanwhile detaches what it attached and starts nothing.
  useCancellableJob(({ alive, guard }) => {
    const unlisten: Unlisten[] = [];
    const attach = async <T,>(sub: Subscribe<T>, fn: (p: T) => void) => {
      const u = await sub(guard(fn)).catch(() => null);
      if (u) { if (alive()) unlisten.push(u); else u(); }
    };
    void (async () => {
      await attach(onTranscriptSegment, (p) => { if (isSegment(p)) { setSegments((s) => [...s, p]); setError(null); } });
      await attach(onRecordingStatus, (p) => {
        if (!validStatus(p)) return;
        setStatus({ state: p.state, message: p.message ?? '' });
        if (p.state === 'recording') setPercent(null);
      });
      await attach(onModelProgress, (p) => { if (validProgress(p)) { const v = downloadPercent(p); if (v !== null) setPercent(v); } });
      await attach(onRecordingError, (p) => { if (typeof p === 'string') setError(p); });
      await attach(onAsrFallback, (p) => { if (typeof p === 'string') setNotice(p); });
      await attach(onMicSilence, (p) => { if (typeof p === 'boolean') setMicSilent(p); });
      await attach(onCaptureSources, (p) => {
        if (!validSources(p)) return;
        setSources(p);
        if (p.systemRequested && !p.system) setNotice(SYSTEM_AUDIO_NOTICE + SYSTEM_AUDIO_FIX);
      });
      await attach(onCloudStatus, (p) => { if (validCloudStatus(p)) setCloudStage(p.stage); });
      if (!alive() || started.current) return;
      started.current = true;
      setError(null);
      event.current = mode === 'meeting' ? await currentEvent(2500) : null;
      if (!alive()) return;
      const systemAudio = mode === 'memo' ? false : settings.systemAudio();
      startRecording({
        systemAudio, localTranscribe: !cloud, engine: engine.current, voiceprints: settings.voiceprints(),
        attendees: attendeeNames(event.current), micOnly: mode === 'memo',
      }).catch((e) => { startFailed.current = true; if (alive()) setError(errorText(e)); });
      startedAt.current = Date.now();
      track('recording_started', {
        mode, system_audio: systemAudio, transcription: cloud ? 'cloud' : 'local', engine: cloud ? 'cloud' : engineFamily(engine.current),
      });
    })();
    return () => { for (const u of unlisten) u(); };
  }, [mode, cloud]);

  const recording = status.state === 'recording';
  // The clock stops at Stop: what follows is finishing, not recording.
  useEffect(() => {
    if (!recording || paused || stopping) return;
    const t = setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => clearInterval(t);
  }, [recording, paused, stopping]);

  const { images, imagesRef, capturing, choice, setChoice, windows, refreshWindows, capture } = useSlideCapture({
    mode, recording, paused, stopping, elapsedRef, onError: setError,
  });

  const durationMs = () => (startedAt.current === null ? 0 : Date.now() - startedAt.current);

  const finish = (final: Segment[]) => {
    if (finished.current) return;
    finished.current = true;
    const duration = durationBucket(durationMs());
    track('transcription_completed', {
      engine: cloud ? 'cloud' : engineFamily(engine.current) === 'apple' ? 'apple' : 'local', source: 'recording', duration, success: final.length > 0,
    });
    if (final.length > 0) track('first_meeting_captured', { source: 'recording' });
    onFinish(finishRecord({
      mode, stoppedAt: new Date(), segments: final, images: imagesRef.current, notes: notesRef.current,
      event: event.current, catchup: catchup.current,
    }));
  };

  const transcribeInCloud = async (path: string) => {
    setError(null);
    setStopping(true);
    try {
      const token = await collaboration().accessToken();
      if (!token) throw new Error(CLOUD_NEEDS_ACCOUNT);
      const final = await cloudTranscribe<Segment[]>({ wavPath: path, accessToken: token });
      finish(Array.isArray(final) ? final.filter(isSegment) : []);
    } catch (e) {
      track('transcription_completed', { engine: 'cloud', source: 'recording', duration: durationBucket(durationMs()), success: false });
      setError(errorText(e));
      setStopping(false);
      setCloudStage(null);
    }
  };

  const stop = async () => {
    if (stopping) return;
    // A start that failed with nothing heard, typed or captured is no meeting.
    if (startFailed.current && onCancel && segmentsRef.current.length === 0 && notesRef.current.trim() === ''
        && imagesRef.current.length === 0) {
      finished.current = true;
      onCancel();
      return;
    }
    setStopping(true);
    setStoppedAt(elapsedRef.current);
    if (notesRef.current.trim() !== '') keepLiveNotes({ notes: notesRef.current }).catch(() => {});
    track('recording_stopped', { mode, duration: durationBucket(durationMs()) });
    if (cloud) {
      let path: string;
      try {
        path = String(await stopRecordingWav<string>());
      } catch (e) {
        setError(errorText(e));
        setStopping(false);
        return;
      }
      setKeptPath(path);
      await transcribeInCloud(path);
      return;
    }
    let final: Segment[];
    try {
      const answer = await stopRecording<Segment[]>();
      final = Array.isArray(answer) ? answer.filter(isSegment) : segmentsRef.current;
    } catch {
      // The final pass failed: the live segments are kept so the recording is not lost.
      final = segmentsRef.current;
    }
    finish(final);
  };

  const togglePause = () => {
    const next = !paused;
    setPausedState(next);
    sendPaused({ paused: next }).catch(() => {});
  };

  const addCatchup = (x: CatchupExchange) => { catchup.current.push(x); };

  return {
    segments, status, percent, error, notice, micSilent, elapsed, stopping, stoppedAt, paused, sources, images,
    capturing, choice, setChoice, windows, refreshWindows, cloudStage, keptPath, notes, draftOffer, cloud, openedAt,
    recording, stop, togglePause, capture, editNotes, dismissDraft, addCatchup,
    retryTranscription: transcribeInCloud, saveWithoutTranscript: () => finish([]),
  };
}
