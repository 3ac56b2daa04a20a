// Pictures during a recording: slides sampled from the meeting window (found
// automatically or chosen) while recording and not paused, and captures taken
// by hand. Both land in one list at the recording's time.
import { type RefObject, useCallback, useEffect, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { captureLive, captureScreenshareSample, listWindows, releaseCaptureStream } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { LiveCapture, MeetingWindow } from '../../bridge/records';
import { type LiveMode, validCapture } from './live';

/** Slide capture: off, the meeting window found automatically, or one chosen window. */
export type SlideChoice = 'off' | 'auto' | number;

export function useSlideCapture({ mode, recording, paused, stopping, elapsedRef, onError }: {
  mode: LiveMode; recording: boolean; paused: boolean; stopping: boolean;
  /** Seconds recorded so far: the time a picture is filed under. */
  elapsedRef: RefObject<number>;
  onError: (text: string) => void;
}) {
  const [images, setImages] = useState<LiveCapture[]>([]);
  const [capturing, setCapturing] = useState(false);
  const [choice, setChoice] = useState<SlideChoice>('off');
  const [windows, setWindows] = useState<MeetingWindow[]>([]);
  const imagesRef = useRef(images);
  imagesRef.current = images;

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

  const capture = async () => {
    if (capturing) return;
    setCapturing(true);
    try {
      const img = await captureLive<LiveCapture | null>({ tMs: elapsedRef.current * 1000, interactive: true });
      if (validCapture(img)) setImages((l) => [...l, img]);
    } catch (e) { onError(errorText(e)); } finally { setCapturing(false); }
  };

  return { images, imagesRef, capturing, choice, setChoice, windows, refreshWindows, capture };
}
