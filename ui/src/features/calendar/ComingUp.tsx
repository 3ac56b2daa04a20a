// "Coming up": the connected calendar's next events above the meetings list,
// with Join, Record and, when a briefing exists, Prep ready.
import { useEffect, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { host } from '../../host';
import { on } from '../../services/page-events';
import { kv, settings } from '../../services/settings';
import { calendarReader, eventEnd, eventStart, groupByDayHeading, joinUrl, onCalendarChange, type CalendarEvent } from './events';

export const COLLAPSED_KEY = 'sonvel.comingup.collapsed';
export const COMING_UP_EVERY_MS = 300_000;

/** The briefing meeting prepared for an event, when the briefings are built; none until then. */
let briefingFor: (eventId: string) => string | null = () => null;
export function setBriefingLookup(fn: ((eventId: string) => string | null) | null): void { briefingFor = fn ?? (() => null); }

const time = (ms: number) => new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit' }).format(new Date(ms));

export function ComingUp({ onRecord, onOpenMeeting }: { onRecord: () => void; onOpenMeeting: (id: string) => void }) {
  const [connected, setConnected] = useState(() => calendarReader() !== null);
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [collapsed, setCollapsed] = useState(() => kv().getItem(COLLAPSED_KEY) === 'true');
  const [, redraw] = useState(0);

  useEffect(() => onCalendarChange(() => setConnected(calendarReader() !== null)), []);
  useCancellableJob(({ guard }) => {
    if (!connected) { setEvents([]); return undefined; }
    const read = () => {
      const reader = calendarReader();
      if (!reader) return;
      reader.upcoming(Date.now(), settings.comingUpDays(), 10).then(guard(setEvents), guard(() => setEvents([])));
    };
    read();
    const every = setInterval(() => { if (!document.hidden) read(); }, COMING_UP_EVERY_MS);
    const visible = () => { if (!document.hidden) read(); };
    const again = () => redraw((n) => n + 1);
    document.addEventListener('visibilitychange', visible);
    const offDays = on('sonvel:comingup-days-changed', read);
    const offBriefings = on('sonvel:dossiers-changed', again);
    return () => {
      clearInterval(every);
      document.removeEventListener('visibilitychange', visible);
      offDays();
      offBriefings();
    };
  }, [connected]);

  if (!connected || events.length === 0) return null;
  const toggle = () => { kv().setItem(COLLAPSED_KEY, collapsed ? 'false' : 'true'); setCollapsed(!collapsed); };
  return (
    <section aria-label="Coming up" className="px-6 pb-3">
      <button type="button" className="flex items-center gap-2 text-sm font-semibold" aria-expanded={!collapsed} onClick={toggle}>
        Coming up <span className="rounded bg-muted px-1.5 text-xs">{events.length}</span>
      </button>
      {!collapsed && groupByDayHeading(events, Date.now()).map((g) => (
        <div key={g.heading} className="mt-2">
          <p className="text-xs font-semibold text-muted-foreground">{g.heading}</p>
          <ul>
            {g.events.map((e) => {
              const start = eventStart(e);
              const end = eventEnd(e);
              const link = joinUrl(e);
              const prep = briefingFor(e.id);
              const people = e.attendees?.length ?? 0;
              return (
                <li key={e.id} className="flex items-center gap-2 py-1 text-sm">
                  <span className="font-medium">{e.subject?.trim() || 'Untitled event'}</span>
                  {start !== null && <span className="text-muted-foreground">{time(start)}{end !== null ? ` – ${time(end)}` : ''}</span>}
                  {people > 0 && <span className="text-xs text-muted-foreground">{people === 1 ? '1 attendee' : `${people} attendees`}</span>}
                  <span className="ml-auto flex gap-1">
                    {prep && <button type="button" className="btn" title="Open the pre-meeting briefing Sonvel prepared" onClick={() => onOpenMeeting(prep)}>Prep ready</button>}
                    {link && <button type="button" className="btn" title="Open the meeting in your browser" onClick={() => { void host().openUrl(link).catch(() => {}); }}>Join</button>}
                    <button type="button" className="btn" title="Start recording this meeting" onClick={onRecord}>Record</button>
                  </span>
                </li>
              );
            })}
          </ul>
        </div>
      ))}
    </section>
  );
}
