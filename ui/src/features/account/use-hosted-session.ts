import { useEffect, useState } from 'react';
import { type SessionState, sessionState, watchSessionState } from './session';

/** Follows sign-in changes; the same object for every view. */
export function useHostedSession(): SessionState {
  const [state, setState] = useState(sessionState);
  useEffect(() => watchSessionState(() => setState(sessionState())), []);
  return state;
}
