// What the dictation window installs before its first render.
import { track } from '../features/analytics';
import { setTrackSink } from '../services/track';

export function wireDictation(): void {
  setTrackSink(track);
}
