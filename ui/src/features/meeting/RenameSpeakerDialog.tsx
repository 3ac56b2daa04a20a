// "Who is …?": renames every line of one speaker label in this meeting.
import { useEffect, useState } from 'react';
import { listSpeakers } from '../../bridge/commands.gen';
import type { FullMeeting } from '../../bridge/records';
import { settings } from '../../services/settings';
import { Dialog } from '../../components/Dialog';
import { attendeeChoices, renameStart } from '../recording';

export function RenameSpeakerDialog({ label, meeting, onRename, onClose }: {
  label: string; meeting: FullMeeting; onRename: (name: string) => void; onClose: () => void;
}) {
  const [name, setName] = useState(renameStart(label));
  const [known, setKnown] = useState<string[]>([]);
  useEffect(() => {
    listSpeakers<{ name?: string }[]>().then(
      (list) => setKnown((Array.isArray(list) ? list : []).map((s) => s.name ?? '').filter(Boolean)),
      () => {},
    );
  }, []);
  const attendees = attendeeChoices(meeting.attendees, meeting.segments);
  const submit = () => { if (name.trim()) onRename(name.trim()); };
  return (
    <Dialog title={`Who is “${label}”?`} onClose={onClose}>
        <h2 className="text-base font-bold">Who is “{label}”?</h2>
        <p className="mt-1 text-sm text-muted-foreground">
          Renames every “{label}” line in this meeting.
          {settings.voiceprints() ? ' If this meeting recorded their voice, Sonvel will recognise them automatically next time.' : ''}
        </p>
        <input className="field mt-3 w-full" list="known-speakers" placeholder="Their full name, e.g. Ana Lopez" aria-label="Speaker name"
          value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => {
            // The key's default would press the speaker button that gets the focus back when the dialog closes.
            if (e.key === 'Enter') { e.preventDefault(); submit(); }
          }} />
        <datalist id="known-speakers">{known.map((k) => <option key={k} value={k} />)}</datalist>
        {attendees.length > 0 && (
          <div className="mt-3">
            <p className="text-xs font-semibold text-muted-foreground">From the calendar invite</p>
            <div className="mt-1 flex flex-wrap gap-1">
              {attendees.map((a) => (
                <button key={a} type="button" className="btn" title={`Rename “${label}” to ${a}`} onClick={() => onRename(a)}>{a}</button>
              ))}
            </div>
          </div>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="btn" onClick={onClose}>Cancel</button>
          <button type="button" className="btn-primary" disabled={!name.trim()} onClick={submit}>Rename speaker</button>
        </div>
    </Dialog>
  );
}
