// Dictation overlay page: the take the backend runs, its level and words,
// and the user's one decision (Return inserts, Escape cancels).
import '../shell/styles.css';
import './overlay.css';
import { type MouseEvent as ReactMouseEvent, StrictMode, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import {
  onDictationError, onDictationLevel, onDictationNotice, onDictationPartial, onDictationState,
} from '../bridge/events';
import { useHostEvent } from '../bridge/use-host-event';
import { host } from '../host';
import { setSettingsStore } from '../services/kv-store';
import { startPageStorage } from '../services/page-storage';
import { cancelDictationTake, insertDictation } from '../features/dictation';
import { resizeGrip } from '../shell/grip';
import { StaticMark } from '../components/Spark';
import { wireDictation } from './dictation-wiring';
import { NEW_TAKE, type Take, decide, levelPercent, pinnedAt, takeLook, withState } from '../features/dictation';


export const DICTATION_LIMITS = { min: { width: 320, height: 130 }, max: { width: 1200, height: 900 } };

function Dictation() {
  const win = host().window;
  const [take, setTake] = useState<Take>(NEW_TAKE);
  const takeRef = useRef(take);
  takeRef.current = take;
  const textRef = useRef<HTMLDivElement>(null);

  const update = (f: (t: Take) => Take) => setTake((t) => (takeRef.current = f(t)));
  useHostEvent(onDictationState, (state) => update((t) => withState(t, state)));
  useHostEvent(onDictationPartial, (partial) => update((t) => ({ ...t, partial })));
  useHostEvent(onDictationLevel, (level) => update((t) => ({ ...t, level })));
  useHostEvent(onDictationNotice, (notice) => update((t) => ({ ...t, notice })));
  useHostEvent(onDictationError, (error) => update((t) => ({ ...t, error })));

  // Decided synchronously, so a second key press in the same tick sends nothing.
  const decideWith = useCallback((send: () => void) => {
    const next = decide(takeRef.current);
    if (!next) return;
    takeRef.current = next;
    setTake(next);
    send();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.preventDefault(); decideWith(cancelDictationTake); }
      else if (e.key === 'Enter') { e.preventDefault(); decideWith(insertDictation); }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [decideWith]);

  const follow = useCallback(() => {
    const el = textRef.current;
    if (el && takeRef.current.pinned) el.scrollTop = el.scrollHeight;
  }, []);
  useLayoutEffect(follow, [take.partial, follow]);
  useEffect(() => {
    window.addEventListener('resize', follow);
    return () => window.removeEventListener('resize', follow);
  }, [follow]);
  const onScroll = () => {
    const el = textRef.current;
    if (!el) return;
    const pinned = pinnedAt(el.scrollTop, el.clientHeight, el.scrollHeight);
    if (pinned !== takeRef.current.pinned) update((t) => ({ ...t, pinned }));
  };

  const onPress = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest('button, [data-no-drag]')) return;
    void win.startDragging().catch(() => {});
  };

  const grip = <div className="resize-grip" title="Drag to resize" data-no-drag onPointerDown={resizeGrip(win, DICTATION_LIMITS)} />;

  if (take.notice !== null) {
    return (
      <div className="overlay-card relative flex h-full flex-col gap-1 rounded-2xl p-3 text-sm" data-take="notice" onMouseDown={onPress}>
        <div className="flex items-center gap-2 font-semibold">
          <StaticMark size={16} glow />
          <span className="overlay-dot" data-dot="warning" />
          <span>On your clipboard</span>
        </div>
        <p data-notice className="text-white/80">{take.notice}</p>
        {grip}
      </div>
    );
  }

  const look = takeLook(take);
  return (
    <div className="overlay-card relative flex h-full flex-col gap-2 rounded-2xl p-3 text-sm" data-take={take.state} onMouseDown={onPress}>
      <div className="flex items-center gap-2">
        <StaticMark size={16} glow />
        <span className="overlay-dot" data-dot={look.dot} />
        <span className="font-semibold" data-title>{look.title}</span>
        <div className="ml-auto h-1.5 w-24 overflow-hidden rounded-full bg-white/15" role="meter" aria-label="Microphone level"
          aria-valuemin={0} aria-valuemax={100} aria-valuenow={levelPercent(take.level)}>
          <div data-level className="h-full rounded-full" style={{ width: `${levelPercent(take.level)}%`, background: 'var(--color-accent, #6366f1)' }} />
        </div>
      </div>
      <div ref={textRef} data-text onScroll={onScroll} className="min-h-0 flex-1 overflow-y-auto whitespace-pre-wrap break-words"
        style={take.error ? { color: 'var(--color-danger, #ef4444)' } : look.placeholder ? { opacity: 0.6 } : undefined}>
        {look.text}
      </div>
      <div className="flex items-center gap-2 text-xs text-white/70">
        <span><kbd className="overlay-key">⏎</kbd> insert · <kbd className="overlay-key">Esc</kbd> cancel</span>
        <button type="button" className="overlay-btn ml-auto" onClick={() => decideWith(cancelDictationTake)}>Cancel</button>
        <button type="button" className="overlay-btn" data-primary onClick={() => decideWith(insertDictation)}>Insert</button>
      </div>
      {grip}
    </div>
  );
}

void startPageStorage(host(), window, setSettingsStore).then(() => {
  wireDictation();
  createRoot(document.getElementById('root')!).render(<StrictMode><Dictation /></StrictMode>);
});
