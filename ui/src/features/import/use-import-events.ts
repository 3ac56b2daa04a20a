// The import progress events a dialog handles, listened to only while an
// import runs: attach before the command starts, detach when it ends or the
// dialog goes away.
import { useCallback, useEffect, useRef } from 'react';
import { onImportProgress, onImportSegment, onImportStatus, type Segment } from '../../bridge/events';
import type { Unlisten } from '../../host/contract';
import type { ImportProgress, ImportStatus } from './imports';

export interface ImportEventHandlers {
  status?: (s: ImportStatus) => void;
  progress?: (p: ImportProgress) => void;
  segment?: (s: Segment) => void;
}

export function useImportEvents(handlers: ImportEventHandlers): { attach: () => Promise<void>; detach: () => void } {
  const latest = useRef(handlers);
  latest.current = handlers;
  const off = useRef<(() => void) | null>(null);
  const detach = useCallback(() => { off.current?.(); off.current = null; }, []);
  useEffect(() => detach, [detach]);
  const attach = useCallback(async () => {
    detach();
    let live = true;
    const held: Unlisten[] = [];
    off.current = () => { live = false; held.splice(0).forEach((u) => u()); };
    const h = latest.current;
    const subscribed = await Promise.allSettled([
      h.status && onImportStatus((p) => { if (live) latest.current.status?.(p); }),
      h.progress && onImportProgress((p) => { if (live) latest.current.progress?.(p); }),
      h.segment && onImportSegment((p) => { if (live) latest.current.segment?.(p); }),
    ].filter((s): s is Promise<Unlisten> => !!s));
    // A detach that came while subscribing ends these at once.
    for (const s of subscribed) if (s.status === 'fulfilled') { if (live) held.push(s.value); else s.value(); }
  }, [detach]);
  return { attach, detach };
}
