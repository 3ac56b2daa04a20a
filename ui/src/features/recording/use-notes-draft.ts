// The notes typed during a recording, kept as a draft every 3 s (here and
// with the recording in the backend) so a crash or a closed page loses none;
// an interrupted recording's draft is offered back.
import { type RefObject, useEffect, useRef, useState } from 'react';
import { keepLiveNotes } from '../../bridge/commands.gen';
import { kv } from '../../services/settings';
import { lateTranscriptionsLoaded } from '../../shell/late-transcription';
import { LIVE_NOTES_DRAFT } from './finish-recording';

/** `finished`: the recording is over and its notes went with it; no draft is kept after that. */
export function useNotesDraft(finished: RefObject<boolean>) {
  const [notes, setNotes] = useState('');
  const [draftOffer, setDraftOffer] = useState<string | null>(null);
  const notesChanged = useRef(false);
  const notesRef = useRef(notes);
  notesRef.current = notes;

  // The notes draft of an interrupted recording is offered back; a blank one
  // is dropped, and so is one a recovered meeting already holds.
  useEffect(() => {
    let live = true;
    const draft = kv().getItem(LIVE_NOTES_DRAFT);
    if (draft !== null && draft.trim() !== '') {
      void lateTranscriptionsLoaded().then((late) => {
        if (!live) return;
        const stored = late.recoveredNotes.some((n) => n.trim() === draft.trim());
        if (!stored) { setDraftOffer(draft); return; }
        if (kv().getItem(LIVE_NOTES_DRAFT) === draft) kv().removeItem(LIVE_NOTES_DRAFT);
      });
    } else if (draft !== null) kv().removeItem(LIVE_NOTES_DRAFT);
    const t = setInterval(() => {
      if (!notesChanged.current || finished.current) return;
      notesChanged.current = false;
      kv().setItem(LIVE_NOTES_DRAFT, notesRef.current);
      // The backend keeps it with the recording, so a closed page loses no note.
      keepLiveNotes({ notes: notesRef.current }).catch(() => {});
    }, 3000);
    return () => { live = false; clearInterval(t); };
  }, []);

  const editNotes = (text: string) => {
    setNotes(text);
    notesChanged.current = true;
    setDraftOffer(null);
  };

  const dismissDraft = () => { kv().removeItem(LIVE_NOTES_DRAFT); setDraftOffer(null); };

  return { notes, notesRef, draftOffer, editNotes, dismissDraft };
}
