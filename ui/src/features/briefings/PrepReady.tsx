// "Prep ready" on a calendar event that has a briefing: opens its note.
// Redraws when a briefing is created.
import { useEffect, useState } from 'react';
import { kv } from '../../services/kv-store';
import { on } from '../../services/page-events';
import { briefingFor } from './schedule';

export function PrepReady({ eventId, onOpen }: { eventId: string; onOpen: (meetingId: string) => void }) {
  const [briefing, setBriefing] = useState(() => briefingFor(kv(), eventId));
  useEffect(() => {
    const read = () => setBriefing(briefingFor(kv(), eventId));
    read();
    return on('sonvel:dossiers-changed', read);
  }, [eventId]);
  if (!briefing) return null;
  return (
    <button type="button" className="btn text-xs" title="Open the pre-meeting briefing Sonvel prepared"
      onClick={() => onOpen(briefing.meetingId)}>
      Prep ready
    </button>
  );
}
