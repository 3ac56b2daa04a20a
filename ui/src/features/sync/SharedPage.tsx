// "Shared with me": meetings teammates shared through a folder, grouped by
// folder; opening one pulls it onto this computer first.
import { useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { errorText } from '../../bridge/invoke';
import { formatDateTime } from '../../bridge/format';
import { sessionState, watchSessionState } from '../account';
import { useWatched } from '../../components/use-watched';
import type { LibraryProps } from '../../shell/slots';
import { groupShared } from './activity';
import { hostedSync } from './wiring';

type Shared = Awaited<ReturnType<ReturnType<typeof hostedSync>['sharedWithMe']>>['meetings'];

export function SharedPage({ actions }: LibraryProps) {
  const { user } = useWatched(sessionState, watchSessionState);
  const uid = user?.id ?? null;
  const [rows, setRows] = useState<Shared | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);

  useCancellableJob(({ guard }) => {
    if (!uid) return;
    setError(null);
    hostedSync().sharedWithMe(uid).then(guard((s) => setRows(s.meetings)), guard((e: unknown) => setError(errorText(e))));
  }, [uid, attempt]);

  const open = async (id: string) => {
    if (!uid || opening) return;
    setOpening(id);
    try {
      await hostedSync().pullMeeting(uid, id);
      actions.openMeeting(id);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setOpening(null);
    }
  };

  return (
    <div className="flex h-full flex-col gap-4 overflow-y-auto p-8">
      <div>
        <h1 className="text-xl font-bold">Shared with me</h1>
        <p className="text-sm text-muted-foreground">Meetings teammates shared with you via a project.</p>
      </div>
      {!uid ? <p>Sign in (Settings → Account) to see meetings shared with you.</p>
        : error ? (
          <div role="alert" className="flex items-center gap-2"><span>{error}</span>
            <button type="button" className="btn" onClick={() => setAttempt((n) => n + 1)}>Retry</button></div>
        ) : rows === null ? <p>Loading…</p>
          : rows.length === 0 ? <p>Nothing shared with you yet.</p>
            : groupShared(rows).map((g) => (
              <section key={g.name} aria-label={g.name}>
                <h2 className="mb-1 text-sm font-semibold">{g.name}</h2>
                <ul className="flex flex-col gap-1">
                  {g.rows.map((m) => (
                    <li key={m.id}>
                      <button type="button" className="flex w-full items-center gap-3 rounded px-2 py-1 text-left hover:bg-muted"
                        disabled={opening !== null} onClick={() => void open(m.id)}>
                        <span className="flex-1 truncate">{m.title}</span>
                        {opening === m.id && <span role="status" aria-label="Opening" className="spinner" />}
                        <span className="text-xs text-muted-foreground">{formatDateTime(m.created_at)}</span>
                      </button>
                    </li>
                  ))}
                </ul>
              </section>
            ))}
    </div>
  );
}
