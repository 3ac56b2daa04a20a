// A value kept outside react (a session, a store), read again whenever its
// owner says it changed: the view hook for any `read`/`watch` pair.
import { useEffect, useState } from 'react';

/** `watch` returns its own unsubscribe; both functions should be module-level so they stay the same. */
export function useWatched<T>(read: () => T, watch: (changed: () => void) => () => void): T {
  const [value, setValue] = useState(read);
  useEffect(() => watch(() => setValue(read())), [read, watch]);
  return value;
}
