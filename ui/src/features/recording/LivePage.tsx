// The live recording page: starts the recorder once its listeners are in
// place, shows the transcript as it arrives, keeps the user's notes (with a
// draft that survives a crash), captures screens and slides, and on Stop
// hands the finished record to the shell.
import '../../components/pieces.css';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Camera, Loader2, Pause, Play, Square } from 'lucide-react';
import {
  captureLive, captureScreenshareSample, cloudTranscribe, keepLiveNotes, listWindows, releaseCaptureStream,
  setPaused as sendPaused, startRecording, stopRecording, stopRecordingWav,
} from '../../bridge/commands.gen';
import {
  onAsrFallback, onCaptureSources, onCloudStatus, onMicSilence, onModelProgress, onRecordingError, onRecordingStatus,
  onTranscriptSegment, type Subscribe,
} from '../../bridge/events';
import { fileUrl } from '../../bridge/files';
import { speakerColor, transcriptTime } from '../../bridge/format';
import { errorText } from '../../bridge/invoke';
import { MIC_SETTINGS_DIRECTIONS, SOUND_SETTINGS_DIRECTIONS, shortcutLabel } from '../../bridge/platform';
import { type LiveCapture, type MeetingWindow, type Segment, isSegment } from '../../bridge/records';
import type { Unlisten } from '../../host/contract';
import { kv, settings } from '../../shell/settings';
import { track } from '../../shell/ai/page-jobs';
import { durationBucket } from '../../shell/ai/generate';
import { collaboration } from '../../shell/collaboration';
import { LIVE_NOTES_DRAFT } from './finish-recording';
import { MeasuredRows, type MeasuredRowsApi } from '../../components/MeasuredRows';
import {
  type CalendarEvent, type CatchupExchange, type FinishRecord, type LiveMode, SYSTEM_AUDIO_NOTICE, attendeeNames, clockText,
  currentEvent, downloadPercent, engineFamily, finishRecord, liveItems, shortDate, validCapture, validCloudStatus, validProgress,
  validSources, validStatus, windowChoices,
} from './live';

export const SYSTEM_AUDIO_FIX = 'allow Sonvel to record system audio in your desktop\'s Sound settings (the monitor of your output device), then restart the recording.';
export const CLOUD_NEEDS_ACCOUNT =
  'Cloud transcription needs an account. Sign in under Settings → Account, or switch Settings → Transcription back to on-device.';
const FOOTER_LOCAL = 'Transcribed locally · audio is discarded after transcription · AI summaries are added when you stop.';
const FOOTER_CLOUD = 'Transcribed in the cloud · the recording is uploaded when you stop and kept on this computer until the transcript arrives · AI summaries are added when you stop.';

/** A slot for the catch-up chat panel; absent until the chat panel exists. */
export type CatchupPanel = (props: { segments: Segment[]; onExchange: (x: CatchupExchange) => void; onClose: () => void }) => React.ReactNode;
let catchupPanel: CatchupPanel | null = null;
export function setCatchupPanel(panel: CatchupPanel | null): void { catchupPanel = panel; }

type Choice = 'off' | 'auto' | number;

/** What remains after Stop, from the clock at Stop and the end of the last line heard. */
export function remainingText(stoppedAtSeconds: number, segments: Segment[], state: string): string {
  if (state === 'diarizing') return 'Separating speakers…';
  const heard = segments.reduce((end, s) => Math.max(end, s.t1_ms), 0) / 1000;
  const left = Math.max(1, Math.round(stoppedAtSeconds - heard));
  return `Transcribing the last ${left} s…`;
}

export function LivePage({ mode, onFinish, onCancel }: {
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
  const [choice, setChoice] = useState<Choice>('off');
  const [windows, setWindows] = useState<MeetingWindow[]>([]);
  const [cloudStage, setCloudStage] = useState<string | null>(null);
  const [keptPath, setKeptPath] = useState<string | null>(null);
  const [notes, setNotes] = useState('');
  const [draftOffer, setDraftOffer] = useState<string | null>(null);
  const [catchupOpen, setCatchupOpen] = useState(false);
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
  const rows = useRef<MeasuredRowsApi | null>(null);
  const finished = useRef(false);
  const startFailed = useRef(false);

  // Listeners first, then the recorder; a page closed meanwhile detaches what it attached and starts nothing.
  useEffect(() => {
    let closed = false;
    const unlisten: Unlisten[] = [];
    const attach = async <T,>(sub: Subscribe<T>, fn: (p: T) => void) => {
      const u = await sub((p) => { if (!closed) fn(p); }).catch(() => null);
      if (u) { if (closed) u(); else unlisten.push(u); }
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
      if (closed || started.current) return;
      started.current = true;
      setError(null);
      event.current = mode === 'meeting' ? await currentEvent(2500) : null;
      if (closed) return;
      const systemAudio = mode === 'memo' ? false : settings.systemAudio();
      startRecording({
        systemAudio, localTranscribe: !cloud, engine: engine.current, voiceprints: settings.voiceprints(),
        attendees: attendeeNames(event.current), micOnly: mode === 'memo',
      }).catch((e) => { startFailed.current = true; if (!closed) setError(errorText(e)); });
      startedAt.current = Date.now();
      track('recording_started', {
        mode, system_audio: systemAudio, transcription: cloud ? 'cloud' : 'local', engine: cloud ? 'cloud' : engineFamily(engine.current),
      });
    })();
    return () => { closed = true; for (const u of unlisten) u(); };
  }, [mode, cloud]);

  // The notes draft of an interrupted recording is offered back; a blank one is dropped.
  useEffect(() => {
    const draft = kv().getItem(LIVE_NOTES_DRAFT);
    if (draft !== null && draft.trim() !== '') setDraftOffer(draft);
    else if (draft !== null) kv().removeItem(LIVE_NOTES_DRAFT);
    const t = setInterval(() => {
      if (!notesChanged.current || finished.current) return;
      notesChanged.current = false;
      kv().setItem(LIVE_NOTES_DRAFT, notesRef.current);
      // The backend keeps it with the recording, so a closed page loses no note.
      keepLiveNotes({ notes: notesRef.current }).catch(() => {});
    }, 3000);
    return () => clearInterval(t);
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
  useEffect(() => {
    if (choice === 'off' || !recording || paused || stopping) return;
    let inFlight = false;
    let live = true;
    const t = setInterval(() => {
      if (inFlight) return;
      inFlight = true;
      captureScreenshareSample<LiveCapture | null>({ tMs: elapsedRef.current * 1000, windowId: choice === 'auto' ? null : choice })
        .then((img) => { if (live && validCapture(img)) setImages((l) => [...l, img]); }, () => {})
        .finally(() => { inFlight = false; });
    }, 2500);
    return () => { live = false; clearInterval(t); releaseCaptureStream().catch(() => {}); };
  }, [choice, recording, paused, stopping]);

  // The column follows the newest line.
  useEffect(() => { rows.current?.toEnd(); }, [segments.length, images.length]);

  useEffect(() => {
    if (!catchupPanel) return;
    const key = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'j') { e.preventDefault(); setCatchupOpen((o) => !o); }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, []);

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

  const items = useMemo(() => liveItems(segments, images), [segments, images]);
  const heading = `${mode === 'memo' ? 'Voice memo' : 'New meeting'} · ${shortDate(openedAt)}`;
  const stopLabel = cloudStage === 'uploading' ? 'Uploading…' : cloudStage === 'transcribing' ? 'Transcribing…'
    : status.state === 'diarizing' ? 'Separating speakers…' : 'Finishing…';
  const choices = windowChoices(windows);
  const chosenGone = typeof choice === 'number' && !choices.some((c) => c.id === choice);
  const Panel = catchupPanel;

  return (
    <div className="flex h-full min-h-0 flex-col bg-background text-foreground">
      <header className="flex flex-wrap items-center gap-3 border-b border-border px-5 py-3">
        <h1 className="text-lg font-bold">{heading}</h1>
        <div className="flex items-center gap-2 text-sm" aria-live="polite">
          {stopping ? (
            <span className="flex items-center gap-2 text-muted-foreground" data-testid="status">
              <Loader2 size={14} className="animate-spin" />
              {stopLabel}
              <span className="font-mono tabular-nums" data-testid="clock">{clockText(elapsed)}</span>
            </span>
          ) : status.state === 'preparing' ? (
            <span className="flex items-center gap-2 text-muted-foreground" data-testid="status">
              <Loader2 size={14} className="animate-spin" />
              {percent !== null ? `Downloading model… ${percent}%` : status.message || 'Preparing…'}
            </span>
          ) : (
            <span className="flex items-center gap-2" data-testid="status">
              <span className={`h-2 w-2 rounded-full ${paused ? 'bg-warning' : 'bg-danger'}`} aria-hidden="true" />
              {paused ? 'Paused' : 'Recording'}
              <span className="font-mono tabular-nums" data-testid="clock">{clockText(elapsed)}</span>
              {sources && <span className="chip">{sources.system ? 'Mic + system audio' : 'Mic only'}</span>}
            </span>
          )}
        </div>
        <div className="ml-auto flex flex-wrap items-center gap-2">
          {mode === 'meeting' && recording && (
            <>
              <button type="button" className="btn" disabled={stopping} title="Capture a screen region into the transcript" onClick={() => void capture()}>
                {capturing ? <Loader2 size={14} className="animate-spin" /> : <Camera size={14} />} Capture
              </button>
              <select className="field w-56" aria-label="Slide capture" disabled={stopping} onFocus={refreshWindows}
                title="Capture slides from a window: pick a window to track (it keeps capturing that window even as you switch apps), or auto-detect the meeting window. One image is saved per slide change."
                value={String(choice)} onChange={(e) => setChoice(e.target.value === 'off' ? 'off' : e.target.value === 'auto' ? 'auto' : Number(e.target.value))}>
                <option value="off">Slide capture: off</option>
                <option value="auto">Auto-detect meeting window</option>
                {chosenGone && <option value={String(choice)}>Chosen window (no longer listed)</option>}
                {choices.map((c) => <option key={c.id} value={String(c.id)}>{c.label}</option>)}
              </select>
              {Panel && (
                <button type="button" className="btn" disabled={stopping} title={`Ask what you missed (${shortcutLabel('J')})`} onClick={() => setCatchupOpen((o) => !o)}>Catch up</button>
              )}
            </>
          )}
          {recording && (
            <button type="button" className="btn" disabled={stopping} onClick={togglePause}>
              {paused ? <><Play size={14} /> Resume</> : <><Pause size={14} /> Pause</>}
            </button>
          )}
          <button type="button" className="btn-danger" disabled={stopping} onClick={() => void stop()}>
            {stopping ? <><Loader2 size={14} className="animate-spin" /> {stopLabel}</> : <><Square size={14} /> Stop</>}
          </button>
        </div>
      </header>

      <div className="flex flex-col gap-2 px-5 pt-3 empty:hidden">
        {stopping && !cloud && stoppedAt !== null && (
          <p role="status" className="text-sm text-muted-foreground" data-testid="remaining">
            {remainingText(stoppedAt, segments, status.state)} You can leave this page: the meeting is finished and saved without it.
          </p>
        )}
        {error !== null ? (
          <div role="alert" className="banner banner-danger">
            <p className="font-semibold">Recording problem</p>
            <p className="whitespace-pre-wrap">{error}</p>
            <p className="mt-1 text-muted-foreground">If this is about microphone access, allow Sonvel under {MIC_SETTINGS_DIRECTIONS}, then try again.</p>
            {keptPath && !stopping && (
              <div className="mt-2 flex gap-2">
                <button type="button" className="btn-primary" onClick={() => void transcribeInCloud(keptPath)}>Retry transcription</button>
                <button type="button" className="btn" onClick={() => finish([])}>Save without transcript</button>
              </div>
            )}
          </div>
        ) : notice !== null ? (
          <div role="status" className="banner banner-info">{notice}</div>
        ) : micSilent ? (
          <div role="status" className="banner banner-info">
            <p className="font-semibold">No sound detected yet</p>
            <p>Sonvel is still recording, but the microphone hasn't picked up any sound for a few seconds. It will transcribe as soon as someone speaks.
              {` If someone is speaking, check your input device under ${SOUND_SETTINGS_DIRECTIONS}, and that Sonvel is allowed under ${MIC_SETTINGS_DIRECTIONS}. If it still shows nothing, restarting your device restores the audio system.`}</p>
          </div>
        ) : null}
        {draftOffer !== null && (
          <div role="status" className="banner banner-info flex items-center gap-2">
            <span className="flex-1">Restore notes from your interrupted recording?</span>
            <button type="button" className="btn-primary" onClick={() => { editNotes(draftOffer); }}>Restore</button>
            <button type="button" className="btn" onClick={() => { kv().removeItem(LIVE_NOTES_DRAFT); setDraftOffer(null); }}>Dismiss</button>
          </div>
        )}
      </div>

      <div className={`grid min-h-0 flex-1 gap-4 px-5 py-3 ${catchupOpen && Panel ? 'grid-cols-3' : 'grid-cols-2'}`}>
        <section className="flex min-h-0 flex-col">
          <h2 className="text-sm font-bold">Your notes <span className="font-normal text-muted-foreground">— saved with this meeting</span></h2>
          <textarea className="field mt-2 flex-1 resize-none" aria-label="Your notes" value={notes}
            placeholder="Jot your own notes while it listens — questions, decisions, follow-ups. Saved alongside the transcript and summary."
            onChange={(e) => editNotes(e.target.value)} onKeyDown={(e) => e.stopPropagation()} />
        </section>
        <section className="flex min-h-0 flex-col">
          <h2 className="text-sm font-bold">Live transcript</h2>
          {items.length === 0 ? (
            <div className="flex flex-1 flex-col items-center justify-center gap-2 text-sm text-muted-foreground" data-testid="transcript-empty">
              <Loader2 className="animate-spin" size={18} />
              {cloud
                ? cloudStage === 'uploading' ? 'Uploading audio…'
                  : cloudStage === 'transcribing' ? 'Transcribing in the cloud… this can take a minute.'
                    : 'Recording — with cloud transcription, the transcript arrives after you stop.'
                : status.state === 'preparing' ? 'Getting ready…' : 'Listening… your transcript will appear here.'}
            </div>
          ) : (
            <MeasuredRows rows={items} rowKey={(it) => it.key} label="Live transcript lines" apiRef={rows} followEnd gap={0}
              className="mt-2 min-h-0 flex-1 text-sm" testId="live-lines" estimate={(it) => (it.kind === 'image' ? 240 : 24)}
              attributes={(it) => ({ 'data-line': it.key, className: 'live-line flex gap-2 py-0.5' })}
              render={(it) => (it.kind === 'segment' ? <LiveLine t={it.t} segment={it.segment} /> : <LiveLine t={it.t} image={it.image} />)} />
          )}
        </section>
        {catchupOpen && Panel && (
          <section className="flex min-h-0 flex-col">
            <Panel segments={segments} onExchange={(x) => catchup.current.push(x)} onClose={() => setCatchupOpen(false)} />
          </section>
        )}
      </div>
      <footer className="border-t border-border px-5 py-2 text-xs text-muted-foreground">{cloud ? FOOTER_CLOUD : FOOTER_LOCAL}</footer>
    </div>
  );
}

/** What one live line shows; unchanged lines are not rendered again when another arrives. */
const LiveLine = memo(function LiveLine({ t, segment, image }: { t: number; segment?: Segment; image?: LiveCapture }) {
  return (
    <>
      <span className="w-10 shrink-0 font-mono text-xs leading-5 text-muted-foreground">{transcriptTime(t)}</span>
      {segment ? (
        <span><b style={{ color: speakerColor(segment.speaker) }}>{segment.speaker}</b> {segment.text}</span>
      ) : image ? (
        <figure><img className="max-h-48 rounded border border-border" src={fileUrl(image.src_path)} alt="Screen capture" />
          <figcaption className="text-xs text-muted-foreground">Screen capture</figcaption></figure>
      ) : null}
    </>
  );
});
