// The Meeting Copilot card: a dark card in a transparent window with
// on-demand guidance from the live transcript, automatic answers to the
// questions heard, and the prepared plan ticked off as it comes up.
import { type MouseEvent as ReactMouseEvent, useCallback, useReducer, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { copilotCaptureScreen, copilotHide, copilotStatus, getMeeting, isRecording } from '../../bridge/commands.gen';
import {
  onCopilotEnabled, onCopilotVisibility, onRecordingStatus, onTranscriptSegment,
} from '../../bridge/events';
import { useHostEvent } from '../../bridge/use-host-event';
import { errorText } from '../../bridge/invoke';
import { host } from '../../host';
import type { Size } from '../../host/contract';
import { GenerationAbortError, NoAiError } from '../../services/ai/errors';
import { copilotVisionModel, defaultModel } from '../../services/ai/model-choice';
import { generateStream } from '../../services/ai/generation';
import { SCREEN_AWARENESS_NOTE } from '../dictation';
import { resizeGrip } from '../../shell/grip';
import { kv } from '../../services/kv-store';
import { KEYS } from '../../services/settings';
import { settingsSeams } from '../../shell/settings-seams';
import { StaticMark } from '../../components/Spark';
import { NO_ANSWER, answerReducer } from './answer-state';
import { CopilotPlan } from './CopilotPlan';
import { clampPosition, clampSize, positionText, sizeText, storedPosition, storedSize } from './geometry';
import { type LastAnswer, appendSegment, autoAnswerStep } from './live';
import { type PrepPlan, coveredItems } from './plan';
import { loadPlan, prepSource } from './prep-source';
import { LIMITS, PROMPTS, type PromptKey, TEXTS, answeringLine, promptFor, systemWithImage, userText } from './prompts';
import { useScreenAwareness } from './use-screen-awareness';

export const COPILOT_MIN = { width: LIMITS.minWidth, height: LIMITS.minHeight };
const RECORDING_STATES = new Set(['recording', 'preparing', 'transcribing']);

type Timer = ReturnType<typeof setTimeout> | null;

async function readPrepNote(id: string) {
  const m = (await getMeeting<Record<string, unknown>>({ id })) ?? {};
  const notes = typeof m.notes === 'string' ? m.notes : '';
  return { title: typeof m.title === 'string' ? m.title : '', notes };
}

/** Stored size clamped to the monitor, stored position moved into it; failures leave the window as it is. */
async function restoreGeometry(): Promise<void> {
  const win = host().window;
  try {
    const monitor = await win.currentMonitor();
    if (!monitor) return;
    const scale = monitor.scaleFactor || 1;
    const stored = storedSize(kv().getItem(KEYS.copilotOverlaySize));
    let size: Size | null = null;
    if (stored) {
      size = clampSize(stored, monitor);
      await win.setSize({ width: Math.round(size.width / scale), height: Math.round(size.height / scale) });
    }
    const pos = storedPosition(kv().getItem(KEYS.copilotOverlayPos));
    if (!pos) return;
    if (!size) {
      const inner = await win.innerSize();
      size = inner && inner.width > 0 && inner.height > 0 ? inner : { width: 0, height: 0 };
    }
    const at = clampPosition(pos, size, monitor);
    await win.setPosition({ x: Math.round(at.x / scale), y: Math.round(at.y / scale) });
  } catch { /* the card stays where it is */ }
}

export function Copilot() {
  const win = host().window;
  const [enabled, setEnabled] = useState(false);
  const [visible, setVisible] = useState(false);
  const [recording, setRecording] = useState(false);
  const [autoAnswer, setAutoAnswerState] = useState(() => kv().getItem(KEYS.copilotAutoAnswer) === '1');
  const screen = useScreenAwareness();
  const [{ answer, error, question, running, finished, screenAttached }, show] = useReducer(answerReducer, NO_ANSWER);
  const [plan, setPlan] = useState<PrepPlan | null>(null);
  const [covered, setCovered] = useState<ReadonlySet<string>>(new Set());
  const [planOpen, setPlanOpen] = useState(true);
  // Segments taken in; shown as an attribute so a test knows one arrived.
  const [heard, setHeard] = useState(0);

  // What timers and event handlers read without re-subscribing.
  const live = useRef({
    enabled: false, visible: false, recording: false, autoAnswer, buffer: '', plan: null as PrepPlan | null,
    covered: new Set<string>() as ReadonlySet<string>, coverageLength: -1, planTried: false,
    last: null as LastAnswer | null, run: 0, cancel: null as (() => void) | null,
    check: null as Timer, coverage: null as Timer, savePos: null as Timer, saveSize: null as Timer,
  });
  const L = live.current;
  L.autoAnswer = autoAnswer;

  const clear = (t: Timer) => { if (t) clearTimeout(t); return null; };

  const cancelAnswer = useCallback(() => {
    L.cancel?.();
    L.cancel = null;
    L.run++;
  }, [L]);

  const runPrompt = useCallback(async (key: PromptKey, system: string, asked: string | null, withScreen: boolean) => {
    cancelAnswer();
    const id = L.run;
    show({ type: 'start', key, question: asked });
    const user = userText(L.buffer, L.plan?.context || null);
    let image: string | null = null;
    if (withScreen) {
      try {
        const shot = await copilotCaptureScreen<unknown>();
        image = typeof shot === 'string' && shot.startsWith('data:image/') ? shot : null;
      } catch (e) {
        if (errorText(e).includes('COPILOT_SCREEN_PERMISSION')) {
          if (id === L.run) { show({ type: 'failed', error: TEXTS.screenPermission }); show({ type: 'stopped' }); }
          return;
        }
        // Any other failure: the answer goes without a picture.
      }
      if (id !== L.run) return;
    }
    if (image) show({ type: 'screenAttached' });
    const handle = generateStream(user, systemWithImage(system, image !== null), (delta) => {
      if (id === L.run) show({ type: 'delta', text: delta });
    }, {
      rawSystem: true, maxTokens: LIMITS.answerTokens, imageDataUrl: image, interactive: key !== 'auto',
      model: image ? copilotVisionModel() : defaultModel(),
    });
    L.cancel = handle.cancel;
    try {
      const whole = await handle.result;
      // Routes that answer whole send no deltas.
      if (id === L.run) show({ type: 'finished', whole });
    } catch (e) {
      if (id !== L.run || e instanceof GenerationAbortError) return;
      show({ type: 'failed', error: e instanceof NoAiError ? TEXTS.noAi : errorText(e) || TEXTS.somethingWrong });
    } finally {
      if (id === L.run) { show({ type: 'stopped' }); L.cancel = null; }
    }
  }, [L, cancelAnswer]);

  const checkQuestion = useCallback(() => {
    L.check = clear(L.check);
    if (!L.autoAnswer || !L.visible) return;
    const now = Date.now();
    const step = autoAnswerStep(L.buffer, L.last, now);
    if (step.kind === 'wait') {
      L.check = setTimeout(checkQuestion, step.ms);
    } else if (step.kind === 'answer') {
      L.last = { question: step.question, at: now };
      void runPrompt('auto', promptFor('auto').system, step.question, false);
    }
  }, [L, runPrompt]);

  const updateCoverage = useCallback(() => {
    L.coverage = clear(L.coverage);
    if (!L.plan || L.buffer.length === L.coverageLength) return;
    L.coverageLength = L.buffer.length;
    const next = coveredItems(L.plan.items, L.buffer, L.covered);
    if (next.size !== L.covered.size) { L.covered = next; setCovered(next); }
  }, [L]);

  const resetPlan = useCallback(() => {
    L.plan = null;
    L.covered = new Set();
    L.coverageLength = -1;
    L.planTried = false;
    L.coverage = clear(L.coverage);
    setPlan(null);
    setCovered(new Set());
  }, [L]);

  const loadPlanOnce = useCallback(async () => {
    if (L.planTried || !L.enabled) return;
    L.planTried = true;
    const loaded = await loadPlan(prepSource(), readPrepNote, Date.now());
    if (!loaded || !L.planTried) return;
    L.plan = loaded;
    setPlan(loaded);
    updateCoverage();
  }, [L, updateCoverage]);

  const stopAll = useCallback(() => {
    cancelAnswer();
    L.check = clear(L.check);
    L.coverage = clear(L.coverage);
    show({ type: 'stopped' });
  }, [L, cancelAnswer]);

  const becameVisible = useCallback((shown: boolean) => {
    L.visible = shown;
    setVisible(shown);
    if (!shown) { stopAll(); return; }
    void restoreGeometry();
    show({ type: 'clearError' });
    screen.reread();
    void loadPlanOnce();
    updateCoverage();
    if (L.autoAnswer) checkQuestion();
    else show({ type: 'idle' });
  }, [L, stopAll, screen.reread, loadPlanOnce, updateCoverage, checkQuestion]);

  const setRecordingState = useCallback((on: boolean) => {
    L.recording = on;
    setRecording(on);
    if (!on) { stopAll(); resetPlan(); }
    else if (L.enabled) void loadPlanOnce();
  }, [L, stopAll, resetPlan, loadPlanOnce]);

  const setEnabledState = useCallback((on: boolean) => {
    L.enabled = on;
    setEnabled(on);
    if (!on) { L.buffer = ''; resetPlan(); }
  }, [L, resetPlan]);

  useCancellableJob(({ guard }) => {
    void copilotStatus<Record<string, unknown>>().then(guard((s) => {
      if (!s) return;
      setEnabledState(s.enabled === true);
      if (s.visible === true) becameVisible(true);
    }), () => {});
    void isRecording<unknown>().then(guard((r) => setRecordingState(r === true)), () => {});
  }, [setEnabledState, becameVisible, setRecordingState]);

  useHostEvent(onCopilotEnabled, (on) => setEnabledState(on === true));
  useHostEvent(onCopilotVisibility, (shown) => becameVisible(shown === true));
  useHostEvent(onRecordingStatus, (s) => setRecordingState(RECORDING_STATES.has(String(s?.state ?? ''))));
  useHostEvent(onTranscriptSegment, (seg) => {
    if (!L.enabled) return;
    L.buffer = appendSegment(L.buffer, seg?.speaker, seg?.text);
    setHeard((n) => n + 1);
    if (L.visible && L.autoAnswer) {
      L.check = clear(L.check);
      L.check = setTimeout(checkQuestion, LIMITS.autoAnswerWaitMs);
    }
    if (L.plan && L.visible && !L.coverage) L.coverage = setTimeout(updateCoverage, LIMITS.coverageEveryMs);
  });

  // Geometry: restored at start, saved 400 ms after the last move or resize.
  useCancellableJob(({ alive }) => {
    void restoreGeometry();
    const offs: (() => void)[] = [];
    const keep = (p: Promise<() => void>) => p.then((u) => { if (alive()) offs.push(u); else u(); }, () => {});
    keep(win.onMoved((pos) => {
      L.savePos = clear(L.savePos);
      L.savePos = setTimeout(() => kv().setItem(KEYS.copilotOverlayPos, positionText(pos)), LIMITS.geometrySaveMs);
    }));
    keep(win.onResized((size) => {
      if (!(size.width > 0 && size.height > 0)) return;
      L.saveSize = clear(L.saveSize);
      L.saveSize = setTimeout(() => kv().setItem(KEYS.copilotOverlaySize, sizeText(size)), LIMITS.geometrySaveMs);
    }));
    return () => {
      offs.forEach((u) => u());
      stopAll();
      L.savePos = clear(L.savePos);
      L.saveSize = clear(L.saveSize);
    };
  }, [win, L, stopAll]);

  const switchAutoAnswer = (on: boolean) => {
    kv().setItem(KEYS.copilotAutoAnswer, on ? '1' : '0');
    L.autoAnswer = on;
    setAutoAnswerState(on);
    if (on) {
      L.last = null;
      if (L.visible) checkQuestion();
    } else {
      stopAll();
      show({ type: 'forgetQuestion' });
    }
  };

  const visionReady = screen.on && screen.modelReady;
  const buttons = PROMPTS.filter((p) => p.label && (p.key !== 'screen' || visionReady));
  const press = (key: PromptKey) => {
    void runPrompt(key, promptFor(key).system, null, key === 'screen' || visionReady);
  };

  const onPress = (e: ReactMouseEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button, input, label, [data-no-drag]')) return;
    void win.startDragging().catch(() => {});
  };

  const Report = settingsSeams().AiReportButton;

  return (
    <div className="overlay-card relative flex h-full flex-col gap-2 rounded-2xl p-3 text-sm shadow-lg" data-visible={visible}
      data-enabled={enabled} data-heard={heard}>
      <div className="flex cursor-move items-center gap-2 font-semibold" title="Drag to move" onMouseDown={onPress} data-drag-handle>
        <StaticMark size={16} glow />
        <span className="overlay-dot" data-dot={recording ? 'danger-pulse' : 'accent'} />
        <span>Meeting Copilot</span>
        <button type="button" className="overlay-btn ml-auto" aria-label="Hide Meeting Copilot" title="Hide Meeting Copilot"
          onClick={() => { cancelAnswer(); copilotHide().catch(() => {}); }}>✕</button>
      </div>
      {!recording ? (
        <p className="text-white/70" data-not-recording>{TEXTS.notRecording}</p>
      ) : (
        <>
          <div className="flex flex-wrap gap-1.5">
            {buttons.map((p) => (
              <button key={p.key} type="button" className="overlay-btn" data-prompt={p.key}
                data-primary={running === p.key ? '' : undefined} onClick={() => press(p.key)}>{p.label}</button>
            ))}
          </div>
          <div className="flex flex-wrap gap-3 text-xs text-white/80">
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={autoAnswer} onChange={(e) => switchAutoAnswer(e.target.checked)} /> Answer questions
            </label>
            <label className="flex items-center gap-1" title={SCREEN_AWARENESS_NOTE}>
              <input type="checkbox" checked={screen.on} onChange={(e) => screen.switchTo(e.target.checked)} /> Screen awareness
            </label>
          </div>
          {screen.on && !screen.modelReady && <p className="text-xs text-white/70">{TEXTS.noVisionModel}</p>}
          <div className="min-h-0 flex-1 overflow-y-auto" data-answer-area>
            {error ? (
              <p data-error style={{ color: 'var(--color-warning, #f59e0b)' }}>{error}</p>
            ) : (
              <>
                {question && <p className="text-xs text-white/70" data-question>{answeringLine(question)}</p>}
                {screenAttached && <p className="text-xs text-white/70">{TEXTS.screenAttached}</p>}
                {answer ? (
                  <>
                    <div className="whitespace-pre-wrap" data-answer>{answer}</div>
                    {finished && Report && <Report surface="copilot" label="Report" />}
                  </>
                ) : (
                  <p className="text-white/60" data-placeholder>
                    {running ? TEXTS.thinking : autoAnswer ? TEXTS.listening : TEXTS.pick}
                  </p>
                )}
              </>
            )}
          </div>
          {plan && <CopilotPlan plan={plan} covered={covered} open={planOpen} setOpen={setPlanOpen} />}
        </>
      )}
      <p className="text-[11px] text-white/50" data-footer>{TEXTS.footer}</p>
      {screen.confirming && (
        <div role="alertdialog" aria-label="Turn on screen awareness?" className="absolute inset-3 flex flex-col gap-2 rounded-xl bg-black/90 p-3">
          <p className="font-semibold">Turn on screen awareness?</p>
          <p className="text-xs text-white/80">{SCREEN_AWARENESS_NOTE}</p>
          <div className="mt-auto flex justify-end gap-2">
            <button type="button" className="overlay-btn" onClick={screen.cancel}>Cancel</button>
            <button type="button" className="overlay-btn" data-primary onClick={screen.confirm}>Turn on</button>
          </div>
        </div>
      )}
      <div className="resize-grip" title="Drag to resize" data-no-drag onMouseDown={(e) => e.stopPropagation()}
        onPointerDown={resizeGrip(win, { min: COPILOT_MIN })} />
    </div>
  );
}

