// The one seam for usage events. Nothing is sent until an analytics client is
// installed; tests install a recorder.

export type TrackFn = (event: string, props?: Record<string, unknown>) => void;

let sink: TrackFn = () => {};

export function setTrackSink(fn: TrackFn | null): void { sink = fn ?? (() => {}); }

export function track(event: string, props: Record<string, unknown> = {}): void {
  try { sink(event, props); } catch { /* analytics never breaks a view */ }
}
