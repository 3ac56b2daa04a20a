// What the dictation window installs before its first render.
import { hostedAccount } from '../features/account';
import { track } from '../features/analytics';
import { setHostedAccount } from '../services/ai/routing';
import { setTrackSink } from '../services/track';

export function wireDictation(): void {
  setTrackSink(track);
  setHostedAccount(hostedAccount);
}
