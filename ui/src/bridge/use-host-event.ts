// The view form of the event helpers, apart so that logic can subscribe
// without loading react.
import { useEffect, useRef } from 'react';
import { type Subscribe, subscribeWhileMounted } from './events';

/** React form: subscribes while the component is mounted; the latest handler is used. */
export function useHostEvent<T>(subscribe: Subscribe<T>, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscribeWhileMounted(subscribe, (p) => latest.current(p)), [subscribe]);
}
