// The knowledge view's People tab: people and companies grouped from every
// meeting's attendees, searchable, with a page for each person and company.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { ArrowLeft } from 'lucide-react';
import { listActionItems, listMeetingAttendees } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { ActionItem, MeetingAttendees } from '../../bridge/records';
import { sessionState, watchSessionState } from '../account';
import { useWatched } from '../../components/use-watched';
import { settingsSeams } from '../../shell/settings-seams';
import { ErrorLine } from '../../components/ErrorLine';
import { EmptyState } from '../../components/EmptyState';
import { mediumDate } from '../reports';
import { type Company, type MeetingRef, type OwnIdentity, type Person, PeopleCache, ownIdentity } from './group';

type Grouping = { people: Person[]; companies: Company[] };
type Tab = 'people' | 'companies';
type Order = 'recent' | 'frequent';

// One cache for the page: coming back to the tab regroups only when the inputs changed.
const cache = new PeopleCache();

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const meetingsText = (n: number) => count(n, 'meeting', 'meetings');

function useOwnIdentity(): OwnIdentity | null {
  const { user, loading } = useWatched(sessionState, watchSessionState);
  const [ms, setMs] = useState<{ mail: string | null; displayName: string } | null | undefined>(undefined);
  useCancellableJob(({ guard }) => {
    settingsSeams().msAccount().then(guard(setMs), guard(() => setMs(null)));
  }, []);
  return useMemo(() => {
    if (loading || ms === undefined) return null;
    const hostedName = user?.user_metadata?.display_name;
    return ownIdentity([
      { email: user?.email, name: typeof hostedName === 'string' ? hostedName : null },
      { email: ms?.mail, name: ms?.displayName },
    ]);
  }, [user, loading, ms]);
}

export function PeopleTab({ onOpenMeeting }: { onOpenMeeting: (id: string) => void }) {
  const own = useOwnIdentity();
  const [grouping, setGrouping] = useState<Grouping | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>('people');
  const [query, setQuery] = useState('');
  const [order, setOrder] = useState<Order>('recent');
  const [open, setOpen] = useState<{ person: string } | { company: string } | null>(null);

  const load = useCallback(() => {
    if (!own) return;
    setError(null);
    setGrouping(null);
    Promise.all([listMeetingAttendees<MeetingAttendees[]>(), listActionItems<ActionItem[]>({})]).then(
      ([meetings, items]) => setGrouping(cache.get(meetings ?? [], items ?? [], own)),
      (e) => setError(errorText(e)),
    );
  }, [own]);
  useEffect(load, [load]);

  const shown = useMemo(() => {
    if (!grouping) return null;
    const q = query.trim().toLowerCase();
    const has = (...fields: (string | null)[]) => q === '' || fields.some((f) => (f ?? '').toLowerCase().includes(q));
    const sort = <T extends { meetingCount: number; lastMet: number }>(list: T[]) =>
      (order === 'recent' ? list : [...list].sort((a, b) => b.meetingCount - a.meetingCount || b.lastMet - a.lastMet));
    return {
      people: sort(grouping.people.filter((p) => has(p.name, p.email, p.domain))),
      companies: sort(grouping.companies.filter((c) => has(c.label, c.domain))),
    };
  }, [grouping, query, order]);

  if (grouping && open && 'person' in open) {
    const p = grouping.people.find((x) => x.key === open.person);
    if (p) return <PersonPage person={p} onBack={() => setOpen(null)} onOpenMeeting={onOpenMeeting} />;
  }
  if (grouping && open && 'company' in open) {
    const c = grouping.companies.find((x) => x.domain === open.company);
    if (c) return <CompanyPage company={c} onBack={() => setOpen(null)} onOpenPerson={(key) => setOpen({ person: key })} onOpenMeeting={onOpenMeeting} />;
  }

  const total = grouping ? (tab === 'people' ? grouping.people.length : grouping.companies.length) : 0;
  return (
    <div className="flex flex-col gap-3 p-4 text-sm">
      <header>
        <h2 className="text-lg font-semibold">People &amp; Companies</h2>
        <p className="text-muted-foreground">Everyone you meet with, grouped from your meetings — and the organizations behind them.</p>
      </header>
      {error !== null ? <ErrorLine message={error} onRetry={load} /> : grouping === null || shown === null ? <p className="text-muted-foreground">Reading your meetings…</p> : (
        <>
          <div className="flex flex-wrap items-center gap-2">
            <nav role="tablist" aria-label="People or companies" className="flex gap-1">
              {(['people', 'companies'] as const).map((t) => (
                <button key={t} type="button" role="tab" aria-selected={tab === t}
                  className={`px-3 py-1 ${tab === t ? 'border-b-2 border-primary font-semibold' : 'text-muted-foreground'}`}
                  onClick={() => { setTab(t); setQuery(''); }}>
                  {t === 'people' ? 'People' : 'Companies'} <span className="text-xs text-muted-foreground">{t === 'people' ? grouping.people.length : grouping.companies.length}</span>
                </button>
              ))}
            </nav>
            {total > 0 && (
              <>
                <input className="field ml-auto max-w-[16rem]" type="search" aria-label="Search"
                  placeholder={tab === 'people' ? 'Search people…' : 'Search companies…'} value={query} onChange={(e) => setQuery(e.target.value)} />
                <select className="field max-w-[10rem]" aria-label="Order" value={order} onChange={(e) => setOrder(e.target.value as Order)}>
                  <option value="recent">Most recent</option>
                  <option value="frequent">Most frequent</option>
                </select>
              </>
            )}
          </div>
          {tab === 'people' && (grouping.people.length === 0 ? (
            <EmptyState title="No people yet"
              body="As you record or import meetings with attendees, everyone you meet with is grouped here automatically — with the meetings you shared and the open action items between you." />
          ) : shown.people.length === 0 ? <p className="text-muted-foreground">No matches.</p> : (
            <ul aria-label="People" className="flex flex-col gap-1">
              {shown.people.map((p) => (
                <li key={p.key}>
                  <ListRow data={{ 'data-person': p.key }} title={p.name} sub={`${p.email ?? 'No email'}${p.domain ? ` · ${p.domain}` : ''}`}
                    figure={meetingsText(p.meetingCount)} lastMet={p.lastMet} onOpen={() => setOpen({ person: p.key })} />
                </li>
              ))}
            </ul>
          ))}
          {tab === 'companies' && (grouping.companies.length === 0 ? (
            <EmptyState title="No companies yet"
              body="When your meetings include people with work email addresses, Sonvel clusters them by organization here — the companies you meet with, and everyone at each one." />
          ) : shown.companies.length === 0 ? <p className="text-muted-foreground">No matches.</p> : (
            <ul aria-label="Companies" className="flex flex-col gap-1">
              {shown.companies.map((c) => (
                <li key={c.domain}>
                  <ListRow data={{ 'data-company': c.domain }} title={c.label} sub={c.domain}
                    figure={`${count(c.personCount, 'person', 'people')} · ${meetingsText(c.meetingCount)}`} lastMet={c.lastMet}
                    onOpen={() => setOpen({ company: c.domain })} />
                </li>
              ))}
            </ul>
          ))}
        </>
      )}
    </div>
  );
}

function ListRow({ data, title, sub, figure, lastMet, onOpen }: {
  data: Record<string, string>; title: string; sub: string; figure: string; lastMet: number; onOpen: () => void;
}) {
  return (
    <button type="button" {...data} className="flex w-full items-center gap-3 rounded border border-border p-2 text-left hover:bg-muted" onClick={onOpen}>
      <span className="flex-1">
        <span className="block font-medium">{title}</span>
        <span className="text-xs text-muted-foreground">{sub}</span>
      </span>
      <span className="text-right text-xs text-muted-foreground">
        <span className="block">{figure}</span>
        <span>last met {mediumDate(lastMet)}</span>
      </span>
    </button>
  );
}

function Figure({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="rounded border border-border p-2">
      <span className="block text-xs text-muted-foreground">{label}</span>
      <span className="font-semibold">{value}</span>
    </div>
  );
}

function MeetingList({ meetings, onOpenMeeting }: { meetings: MeetingRef[]; onOpenMeeting: (id: string) => void }) {
  return (
    <section aria-label="Meetings" className="flex flex-col gap-1">
      <h3 className="font-semibold">Meetings ({meetings.length})</h3>
      <ul className="flex flex-col gap-1">
        {meetings.map((m) => (
          <li key={m.id}>
            <button type="button" className="flex w-full gap-2 rounded border border-border p-2 text-left hover:bg-muted" onClick={() => onOpenMeeting(m.id)}>
              <span className="flex-1">{m.title || 'Untitled meeting'}</span>
              <span className="text-xs text-muted-foreground">{mediumDate(m.created_at)}</span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function PersonPage({ person: p, onBack, onOpenMeeting }: { person: Person; onBack: () => void; onOpenMeeting: (id: string) => void }) {
  return (
    <article className="flex flex-col gap-3 p-4 text-sm">
      <button type="button" className="btn self-start" onClick={onBack}><ArrowLeft size={14} /> Back to people</button>
      <header>
        <h2 className="text-xl font-bold">{p.name}</h2>
        <p className="text-muted-foreground">{p.email ? [p.email, p.domain].filter(Boolean).join(' · ') : 'No email'}</p>
      </header>
      <div className="grid grid-cols-3 gap-2">
        <Figure label="Meetings" value={p.meetingCount} />
        <Figure label="First met" value={mediumDate(p.firstMet)} />
        <Figure label="Last met" value={mediumDate(p.lastMet)} />
      </div>
      <section aria-label="Open action items" className="flex flex-col gap-1">
        <h3 className="font-semibold">Open action items ({p.openActionItems.length})</h3>
        <ul className="flex flex-col gap-1">
          {p.openActionItems.map((i) => (
            <li key={i.id}>
              <button type="button" className="flex w-full gap-2 rounded border border-border p-2 text-left hover:bg-muted" onClick={() => onOpenMeeting(i.meeting_id)}>
                <span className="flex-1">
                  <span className="block">{i.title}</span>
                  <span className="text-xs text-muted-foreground">{i.meeting_title}</span>
                </span>
                <span className="text-xs text-muted-foreground">{i.status}</span>
              </button>
            </li>
          ))}
        </ul>
      </section>
      <MeetingList meetings={p.meetings} onOpenMeeting={onOpenMeeting} />
    </article>
  );
}

function CompanyPage({ company: c, onBack, onOpenPerson, onOpenMeeting }: {
  company: Company; onBack: () => void; onOpenPerson: (key: string) => void; onOpenMeeting: (id: string) => void;
}) {
  return (
    <article className="flex flex-col gap-3 p-4 text-sm">
      <button type="button" className="btn self-start" onClick={onBack}><ArrowLeft size={14} /> Back to companies</button>
      <header>
        <h2 className="text-xl font-bold">{c.label}</h2>
        <p className="text-muted-foreground">{c.domain}</p>
      </header>
      <div className="grid grid-cols-3 gap-2">
        <Figure label="People" value={c.personCount} />
        <Figure label="Meetings" value={c.meetingCount} />
        <Figure label="Last met" value={mediumDate(c.lastMet)} />
      </div>
      <section aria-label="People" className="flex flex-col gap-1">
        <h3 className="font-semibold">People ({c.people.length})</h3>
        <ul className="flex flex-col gap-1">
          {c.people.map((p) => (
            <li key={p.key}>
              <button type="button" className="flex w-full gap-2 rounded border border-border p-2 text-left hover:bg-muted" onClick={() => onOpenPerson(p.key)}>
                <span className="flex-1">
                  <span className="block font-medium">{p.name}</span>
                  <span className="text-xs text-muted-foreground">{p.email ?? 'No email'}</span>
                </span>
                <span className="text-xs text-muted-foreground">{meetingsText(p.meetingCount)} · last met {mediumDate(p.lastMet)}</span>
              </button>
            </li>
          ))}
        </ul>
      </section>
      <MeetingList meetings={c.meetings} onOpenMeeting={onOpenMeeting} />
    </article>
  );
}
