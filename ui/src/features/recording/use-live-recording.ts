// The live recording's state: the recorder started once its listeners are in
// place, the transcript and captures as they arrive, the clock, the notes
// (with a draft that survives a crash) and the finishing phase after Stop,
// which hands the finished record to `onFinish`.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import {
  captureLive, captureScreenshareSample, cloudTranscribe, keepLiveNotes, listWindows, releaseCaptureStream,
  setPaused as sendPaused, startRecording, stopRecording, stopRecordingWav,
} from '../../bridge/commands.gen';
import {
  onAsrFallback, onCaptureSources, onCloudStatus, onMicSilence, onModelProgress, onRecordingError, onRecordingStatus,
  onTranscriptSegment, type Subscribe,
} from '../../bridge/events';
import { errorText } from '../../bridge/invoke';
import { type LiveCapture, type MeetingWindow, type Segment, isSegment } from '../../bridge/records';
import type { Unlisten } from '../../host/contract';
import { kv, settings } from '../../services/settings';
import { track } from '../../services/ai/page-jobs';
import { durationBucket } from '../../services/ai/generate';
import { collaboration } from '../../services/collaboration';
import { LIVE_NOTES_DRAFT } from './finish-recording';
import { lateTranscriptionsLoaded } from '../../shell/late-transcription';
import {
  type CalendarEvent, type CatchupExchange, type FinishRecord, type LiveMode, SYSTEM_AUDIO_NOTICE, attendeeNames,
  currentEvent, downloadPercent, engineFamily, finishRecord, validCapture, validCloudStatus, validProgress,
  validSources, validStatus,
} from './live';

export const SYSTEM_AUDIO_FIX = 'allow Sonvel to record system audio in your desktop\'s Sound settings (the monitor of your output device), then restart the recording.';
export const CLOUD_NEEDS_ACCOUNT =
  'Cloud transcription needs an account. Sign in under Settings → Account, or switch Settings → Transcription back to on-device.';

/** Slide capture: off, the meeting window found automatically, or one chosen window. */
export type SlideChoice = 'off' | 'auto' | number;

export function useLiveRecording({ mode, onFinish, onCancel }: {
  mode: LiveMode; onFinish: (record: FinishRecord) => void;
  /** Leaves without a meeting: the recording never started and nothing was kept. */
  onCancel?: () => void;
}) {
  const [segments, setSegments] = useState<Segment[]>([]);
  const [status, setStatus] = useState<{ state: string; message: string }>({ state: 'preparing', message: '' });
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [micSilent, setMicSilent] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [stopping, setStopping] = useState(false);
  const [stoppedAt, setStoppedAt] = useState<number | null>(null);
  const [paused, setPausedState] = useState(false);
  const [sources, setSources] = useState<{ mic: boolean; system: boolean; systemRequested: boolean } | null>(null);
  const [images, setImages] = useState<LiveCapture[]>([]);
  const [capturing, setCapturing] = useState(false);
  const [choice, setChoice] = useState<SlideChoice>('off');
  const [windows, setWindows] = useState<MeetingWindow[]>([]);
  const [cloudStage, setCloudStage] = useState<string | null>(null);
  const [keptPath, setKeptPath] = useState<string | null>(null);
  const [notes, setNotes] = useState('');
  const [draftOffer, setDraftOffer] = useState<string | null>(null);
  const [cloud] = useState(() => settings.transcriptionMode() === 'cloud');
  const [openedAt] = useState(() => new Date());

  const notesChanged = useRef(false);
  const notesRef = useRef(notes);
  notesRef.current = notes;
  const segmentsRef = useRef(segments);
  segmentsRef.current = segments;
  const imagesRef = useRef(images);
  imagesRef.current = images;
  const elapsedRef = useRef(0);
  elapsedRef.current = elapsed;
  const event = useRef<CalendarEvent | null>(null);
  const catchup = useRef<CatchupExchange[]>([]);
  const started = useRef(false);
  const startedAt = useRef<number | null>(null);
  const engine = useRef(settings.asrEngine());
  const finished = useRef(false);
  const startFailed = useRef(false);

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

  // The notes draft of an interrupted recording is offered back; a blank one
  // is dropped, and so is one a recovered meeting already holds.
  useEffect(() => {
    let live = true;
    const draft = kv().getItem(LIVE_NOTES_DRAFT);
    if (draft !== null && draft.trim() !== '') {
      void lateTranscriptionsLoaded().then((late) => {
        if (!live) return;
        const stored = late.recoveredNotes.some((n) => n.trim() === draft.trim());
        if (!stored) { setDraftOffer(draft); return; }
        if (kv().getItem(LIVE_NOTES_DRAFT) === draft) kv().removeItem(LIVE_NOTES_DRAFT);
      });
    } else if (draft !== null) kv().removeItem(LIVE_NOTES_DRAFT);
    const t = setInterval(() => {
      if (!notesChanged.current || finished.current) return;
      notesChanged.current = false;
      kv().setItem(LIVE_NOTES_DRAFT, notesRef.current);
      // The backend keeps it with the recording, so a closed page loses no note.
      keepLiveNotes({ notes: notesRef.current }).catch(() => {});
    }, 3000);
    return () => { live = false; clearInterval(t); };
  }, []);

  const recording = status.state === 'recording';
  // The clock stops at Stop: what follows is finishing, not recording.
  useEffect(() => {
    if (!recording || paused || stopping) return;
    const t = setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => clearInterval(t);
  }, [recording, paused, stopping]);

  const refreshWindows = useCallback(() => {
    listWindows<MeetingWindow[]>().then((w) => { if (Array.isArray(w)) setWindows(w); }, () => {});
  }, []);
  useEffect(() => { if (recording && mode === 'meeting') refreshWindows(); }, [recording, mode, refreshWindows]);

  // Slide capture: one sample every 2.5 s while on, recording and not paused; ending the ticks releases the stream.
  useCancellableJob(({ guard }) => {
    if (choice === 'off' || !recording || paused || stopping) return;
    let inFlight = false;
    const t = setInterval(() => {
      if (inFlight) return;
      inFlight = true;
      captureScreenshareSample<LiveCapture | null>({ tMs: elapsedRef.current * 1000, windowId: choice === 'auto' ? null : choice })
        .then(guard((img) => { if (validCapture(img)) setImages((l) => [...l, img]); }), () => {})
        .finally(() => { inFlight = false; });
    }, 2500);
    return () => { clearInterval(t); releaseCaptureStream().catch(() => {}); };
  }, [choice, recording, paused, stopping]);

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

  const capture = async () => {
    if (capturing) return;
    setCapturing(true);
    try {
      const img = await captureLive<LiveCapture | null>({ tMs: elapsedRef.current * 1000, interactive: true });
      if (validCapture(img)) setImages((l) => [...l, img]);
    } catch (e) { setError(errorText(e)); } finally { setCapturing(false); }
  };

  const editNotes = (text: string) => {
    setNotes(text);
    notesChanged.current = true;
    setDraftOffer(null);
  };

  const dismissDraft = () => { kv().removeItem(LIVE_NOTES_DRAFT); setDraftOffer(null); };
  const addCatchup = (x: CatchupExchange) => { catchup.current.push(x); };

  return {
    segments, status, percent, error, notice, micSilent, elapsed, stopping, stoppedAt, paused, sources, images,
    capturing, choice, setChoice, windows, refreshWindows, cloudStage, keptPath, notes, draftOffer, cloud, openedAt,
    recording, stop, togglePause, capture, editNotes, dismissDraft, addCatchup,
    retryTranscription: transcribeInCloud, saveWithoutTranscript: () => finish([]),
  };
}
