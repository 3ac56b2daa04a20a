// The copilot window's plan source: the work account's calendar, read in this
// window, and the briefings the main window prepared (shared local storage).
import { kv } from '../../services/kv-store';
import { briefingFor } from '../briefings';
import { calendarReader, eventEnd, eventStart, joinUrl } from '../calendar';
import type { CalendarEvent } from './plan';
import type { PrepSource } from './prep-source';

/** The copilot's plan source over the calendar this window reads and the briefings. */
export function calendarPrepSource(): PrepSource {
  return {
    connected: async () => calendarReader() !== null,
    events: async (from, to) => {
      const reader = calendarReader();
      if (!reader) return [];
      return (await reader.view(from, to)).flatMap((e): CalendarEvent[] => {
        const start = eventStart(e);
        if (!e.id || start === null) return [];
        return [{ id: e.id, subject: e.subject ?? '', start, end: eventEnd(e), isOnline: e.isOnlineMeeting === true || joinUrl(e) !== null }];
      });
    },
    briefingFor: (id) => briefingFor(kv(), id)?.meetingId ?? null,
  };
}
