// Notices between parts of one page: a preference changed, the account sent
// meetings down, the frame should open a dialog. Names and what each carries
// are declared here once; nothing crosses to another window.

export interface PageEvents {
  'sonvel:usage-data-changed': void;
  'sonvel:error-reports-changed': void;
  'sonvel:wenlo-feedback-changed': void;
  'sonvel:cloud-ai-consent-changed': void;
  'sonvel:dossier-settings-changed': void;
  'sonvel:comingup-days-changed': void;
  'sonvel:sync-outcome-changed': void;
  /** Meetings came down from the account: lists read again. */
  'sonvel:sync-pulled': void;
  /** The frame opens the share dialog of this folder. */
  'sonvel:open-sharing': { folderId: string; email?: string };
  /** Pre-meeting briefings were written or removed. */
  'sonvel:dossiers-changed': void;
  /** Calendar meetings were imported into the library. */
  'sonvel:meetings-imported': void;
}

export type PageEventName = keyof PageEvents;
type Detail<N extends PageEventName> = PageEvents[N];
type Listener<N extends PageEventName> = (detail: Detail<N>) => void;

const listeners = new Map<PageEventName, Set<(detail: unknown) => void>>();

/** Calls every listener of `name`; one that throws is reported and does not stop the others. */
export function emit<N extends PageEventName>(name: N, ...detail: Detail<N> extends void ? [] : [Detail<N>]): void {
  const set = listeners.get(name);
  if (!set) return;
  // Over a copy, so one added meanwhile waits for the next notice; one that stopped meanwhile is skipped.
  for (const fn of [...set]) {
    if (!set.has(fn)) continue;
    try {
      fn(detail[0]);
    } catch (e) {
      // Thrown outside this loop, so the page's error reporting sees it as it did for window events.
      queueMicrotask(() => { throw e; });
    }
  }
}

/** Listens to `name` until the returned function is called (a cleanup for `useEffect`). */
export function on<N extends PageEventName>(name: N, fn: Listener<N>): () => void {
  const set = listeners.get(name) ?? new Set();
  listeners.set(name, set);
  // Wrapped so the same function may listen twice and each unlisten removes only its own.
  const entry = (d: unknown) => fn(d as Detail<N>);
  set.add(entry);
  return () => { set.delete(entry); };
}
