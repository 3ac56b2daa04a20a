// The live recording page: starts the recorder once its listeners are in
// place, shows the transcript as it arrives, keeps the user's notes (with a
// draft that survives a crash), captures screens and slides, and on Stop
// hands the finished record to the shell.
import '../../components/pieces.css';
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { Camera, Loader2, Pause, Play, Square } from 'lucide-react';
import { fileUrl } from '../../bridge/files';
import { speakerColor, transcriptTime } from '../../bridge/format';
import { MIC_SETTINGS_DIRECTIONS, SOUND_SETTINGS_DIRECTIONS, shortcutLabel } from '../../bridge/platform';
import type { LiveCapture, Segment } from '../../bridge/records';
import { MeasuredRows, type MeasuredRowsApi } from '../../components/MeasuredRows';
import { type CatchupExchange, type FinishRecord, type LiveMode, clockText, liveItems, shortDate, windowChoices } from './live';
import { useLiveRecording } from './use-live-recording';

const FOOTER_LOCAL = 'Transcribed locally · audio is discarded after transcription · AI summaries are added when you stop.';
const FOOTER_CLOUD = 'Transcribed in the cloud · the recording is uploaded when you stop and kept on this computer until the transcript arrives · AI summaries are added when you stop.';

/** A slot for the catch-up chat panel; absent until the chat panel exists. */
export type CatchupPanel = (props: { segments: Segment[]; onExchange: (x: CatchupExchange) => void; onClose: () => void }) => React.ReactNode;
let catchupPanel: CatchupPanel | null = null;
export function setCatchupPanel(panel: CatchupPanel | null): void { catchupPanel = panel; }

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
  const {
    segments, status, percent, error, notice, micSilent, elapsed, stopping, stoppedAt, paused, sources, images,
    capturing, choice, setChoice, windows, refreshWindows, cloudStage, keptPath, notes, draftOffer, cloud, openedAt,
    recording, stop, togglePause, capture, editNotes, dismissDraft, addCatchup, retryTranscription, saveWithoutTranscript,
  } = useLiveRecording({ mode, onFinish, onCancel });
  const [catchupOpen, setCatchupOpen] = useState(false);
  const rows = useRef<MeasuredRowsApi | null>(null);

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
                <button type="button" className="btn-primary" onClick={() => void retryTranscription(keptPath)}>Retry transcription</button>
                <button type="button" className="btn" onClick={saveWithoutTranscript}>Save without transcript</button>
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
            <button type="button" className="btn" onClick={dismissDraft}>Dismiss</button>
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
            <Panel segments={segments} onExchange={addCatchup} onClose={() => setCatchupOpen(false)} />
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
