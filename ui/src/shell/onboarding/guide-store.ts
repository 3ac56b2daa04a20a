// What the help surfaces show over the window: the guide, one tour or one
// video. The welcome page, the help panel and the guide open them here; the
// host component draws them.
export type GuideState = null | { kind: 'guide' } | { kind: 'tour'; id: string } | { kind: 'video'; id: string };

let state: GuideState = null;
const watchers = new Set<(s: GuideState) => void>();

export function guideState(): GuideState { return state; }
export function showGuide(next: GuideState): void {
  state = next;
  watchers.forEach((fn) => fn(state));
}
export function followGuide(fn: (s: GuideState) => void): () => void {
  watchers.add(fn);
  return () => { watchers.delete(fn); };
}
