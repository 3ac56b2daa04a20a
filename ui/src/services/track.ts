// The one seam for usage events. Nothing is sent until an analytics client is
// installed; tests install a recorder.

export type TrackFn = (event: string, props?: Record<string, unknown>) => void;

let sink: TrackFn = () => {};

export function setTrackSink(fn: TrackFn | null): void { sink = fn ?? (() => {}); }

export function track(event: string, props: Record<string, unknown> = {}): void {
  try { sink(event, props); } catch { /* analytics never breaks a view */ }
}

let onceSink: TrackFn = () => {};

export function setTrackOnceSink(fn: TrackFn | null): void { onceSink = fn ?? (() => {}); }

/** Sends the event only the first time it is sent from this computer. */
export function trackOnce(event: string, props: Record<string, unknown> = {}): void {
  try { onceSink(event, props); } catch { /* analytics never breaks a view */ }
}
