// What the help surfaces show over the window: the guide, one tour or one
// video. The welcome page, the help panel and the guide open them here; the
// host component draws them.
import { services } from '../../bridge/config';
import { VIDEOS } from './tours';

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

/** Videos are offered only when the build sets where they are served from. */
export const videosAvailable = (): boolean => services().videoUrl !== '';

/** Plays one explainer video in the player; null while videos are not offered or the id is unknown. */
export function videoOpener(id: string): (() => void) | null {
  if (!videosAvailable() || !VIDEOS.some((v) => v.id === id)) return null;
  return () => showGuide({ kind: 'video', id });
}
