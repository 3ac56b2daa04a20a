// Finds meetings by text: asks the backend 150 ms after typing paused and
// keeps only the answer for the newest text.
import { useEffect, useMemo, useRef, useState } from 'react';
import { searchMeetings } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { MeetingMeta } from '../../bridge/records';
import { createQueryLoader } from '../../components/query-loader';
import type { LibraryProps } from '../../shell/slots';
import { track } from '../../services/track';
import { MeetingRow, rowHeight, useRowHandlers } from './MeetingRow';
import { ErrorLine } from '../../components/ErrorLine';
import { VirtualRows, type VirtualRowsApi } from '../../components/VirtualRows';

export const SEARCH_DEBOUNCE_MS = 150;

function bucket(n: number): string {
  return n === 0 ? '0' : n <= 5 ? '1-5' : n <= 20 ? '6-20' : '21+';
}

export function SearchView({ actions }: LibraryProps) {
  const [text, setText] = useState('');
  const [results, setResults] = useState<MeetingMeta[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const rowsApi = useRef<VirtualRowsApi | null>(null);
  const loader = useMemo(() => createQueryLoader<MeetingMeta[]>({
    delayMs: SEARCH_DEBOUNCE_MS,
    load: (q) => searchMeetings<MeetingMeta[]>({ query: q }),
    onResult: (v) => { setError(null); setResults(Array.isArray(v) ? v : []); },
    onError: (e) => setError(errorText(e)),
  }), []);
  useEffect(() => { loader.setQuery(''); return () => loader.dispose(); }, [loader]);
  useEffect(() => {
    if (text.trim() === '') return;
    const t = setTimeout(() => track('search_used', { surface: 'search_view', results: bucket(results?.length ?? 0) }), 2000);
    return () => clearTimeout(t);
  }, [text]); // eslint-disable-line react-hooks/exhaustive-deps

  const move = (index: number, step: number) => {
    const n = results?.length ?? 0;
    if (n === 0) return;
    const to = step === -Infinity ? 0 : step === Infinity ? n - 1 : Math.max(0, Math.min(n - 1, index + step));
    rowsApi.current?.focusRow(to);
  };
  const rowHandlers = useRowHandlers({ open: (m) => actions.openMeeting(m.id), move });
  return (
    <section className="flex h-full flex-col" aria-label="Search">
      <header className="px-6 pb-3 pt-5">
        <h1 className="text-2xl font-bold">Search</h1>
        <p className="text-sm text-muted-foreground">Across every meeting — titles, transcripts, summaries and notes.</p>
        <input className="field mt-3" autoFocus placeholder="Search your meetings…" aria-label="Search your meetings"
          data-tour-id="search-input" value={text} onChange={(e) => { setText(e.target.value); loader.setQuery(e.target.value); }} />
      </header>
      <div className="min-h-0 flex-1">
        {error && <ErrorLine message={error} onRetry={() => { setError(null); loader.reload(); }} />}
        {!error && results && results.length === 0 && text.trim() !== '' && (
          <p className="px-6 text-sm text-muted-foreground">No matches.</p>
        )}
        {!error && results && results.length > 0 && (
          <VirtualRows<MeetingMeta> rows={results} rowKey={(m) => m.id} size={rowHeight} label="Results" apiRef={rowsApi}
            render={(m, i) => <MeetingRow meeting={m} fullDate index={i} on={rowHandlers} />} />
        )}
      </div>
    </section>
  );
}
