// The knowledge view's Wiki tab: the pages grouped by kind, and one page with
// its Markdown body and the quotes that back it, each opening its meeting.
import { useCallback, useEffect, useState } from 'react';
import { ArrowLeft } from 'lucide-react';
import { getWikiPage, listWikiPages } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { WikiPageDetail, WikiPageRow } from '../../bridge/records';
import { settingsSeams } from '../../shell/settings-seams';
import { Markdown } from '../../components/Markdown';
import { ErrorLine } from '../../components/ErrorLine';
import { EmptyState } from '../../components/EmptyState';
import { mediumDate } from '../reports';
import { groupWikiPages, kindLabel, pageBody, sourceCount, sourceLabel } from './pages';

export function WikiTab({ onOpenMeeting }: { onOpenMeeting: (id: string) => void }) {
  const [rows, setRows] = useState<WikiPageRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const load = useCallback(() => {
    setError(null);
    setRows(null);
    listWikiPages<WikiPageRow[]>().then((r) => setRows(r ?? []), (e) => setError(errorText(e)));
  }, []);
  useEffect(load, [load]);

  if (open) return <WikiPage id={open} onBack={() => { setOpen(null); load(); }} onOpenMeeting={onOpenMeeting} />;
  return (
    <div className="flex flex-col gap-3 p-4 text-sm">
      <header>
        <h2 className="text-lg font-semibold">Wiki</h2>
        <p className="text-muted-foreground">Knowledge compiled from your meetings — people, projects and topics, every fact sourced.</p>
      </header>
      {error !== null ? <ErrorLine message={error} onRetry={load} /> : rows === null ? <p className="text-muted-foreground">Loading…</p> : rows.length === 0 ? (
        <EmptyState title="No wiki pages yet"
          body="Your knowledge, compiled. Pages build automatically when you generate a meeting summary — the people, projects and topics your meetings keep coming back to, with every fact traced to its source." />
      ) : groupWikiPages(rows).map((g) => (
        <section key={g.kind} aria-label={g.label} className="flex flex-col gap-1">
          <h3 className="font-semibold">{g.label}</h3>
          <ul className="flex flex-col gap-1">
            {g.pages.map((p) => (
              <li key={p.id}>
                <button type="button" data-wiki-page={p.id} className="w-full rounded border border-border p-2 text-left hover:bg-muted" onClick={() => setOpen(p.id)}>
                  <span className="block font-medium">{p.title}</span>
                  {p.summary_line && <span className="block text-muted-foreground">{p.summary_line}</span>}
                  <span className="text-xs text-muted-foreground">{sourceCount(p.fact_count)} · {mediumDate(p.updated_at)}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

function WikiPage({ id, onBack, onOpenMeeting }: { id: string; onBack: () => void; onOpenMeeting: (id: string) => void }) {
  const [page, setPage] = useState<WikiPageDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    setError(null);
    getWikiPage<WikiPageDetail>({ id }).then(setPage, (e) => setError(errorText(e)));
  }, [id]);
  useEffect(load, [load]);
  const Report = settingsSeams().AiReportButton;

  return (
    <article className="flex flex-col gap-3 p-4 text-sm">
      <button type="button" className="btn self-start" onClick={onBack}><ArrowLeft size={14} /> Back to wiki</button>
      {error !== null ? <ErrorLine message={error} onRetry={load} /> : page === null ? <p className="text-muted-foreground">Loading…</p> : (
        <>
          <header>
            <h2 className="text-xl font-bold">{page.title}</h2>
            <p className="text-muted-foreground">{page.summary_line || kindLabel(page.kind) || page.kind}</p>
          </header>
          <Markdown text={pageBody(page)} />
          {Report && <div><Report surface="knowledge" label="Report inappropriate AI content" output={page.content_md} /></div>}
          <section aria-label="Sources" className="flex flex-col gap-1">
            <h3 className="font-semibold">Sources ({page.facts.length})</h3>
            <p className="text-xs text-muted-foreground">Every fact on this page traces back to a meeting. Click a source to open it.</p>
            <ul className="flex flex-col gap-1">
              {page.facts.map((f, i) => (
                <li key={`${f.meeting_id}-${i}`}>
                  <button type="button" className="w-full rounded border border-border p-2 text-left hover:bg-muted" onClick={() => onOpenMeeting(f.meeting_id)}>
                    <span className="block">“{f.quote}”</span>
                    <span className="text-xs text-muted-foreground">{sourceLabel(f)}</span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        </>
      )}
    </article>
  );
}
