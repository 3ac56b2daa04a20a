// One stored meeting as its page holds it: the record and what comes with it
// (folders, note entries, import source, the reader's role), its reloads and
// edits, and the failures of each as text. A page that moves to another
// meeting drops the answers still coming for the old one.
import { useCallback, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import {
  captureForMeeting, exportMeetingFile, getMeeting, labelMeetingSpeaker,
  listNoteEntries, listProjects, removeMeetingImage, updateMeeting,
} from '../../bridge/commands.gen';
import { transcriptText } from '../../bridge/format';
import { onRecoveryDone } from '../../bridge/events';
import { useHostEvent } from '../../bridge/use-host-event';
import { errorText } from '../../bridge/invoke';
import { downloadMeetingFile, fileTransfers } from '../../bridge/transfers';
import type { FullMeeting, NoteEntry, Project } from '../../bridge/records';
import { host } from '../../host';
import { notesText } from './notes';
import type { RecordPatch } from './SummaryTab';
import { useMeetingAutomations } from './use-meeting-automations';
import { useMeetingReader } from './use-meeting-reader';

export const NO_FOLDER_TO_SHARE = 'Assign this meeting to a project (top-right) to share it.';

export function useMeeting(meetingId: string, onChanged: () => void) {
  const [meeting, setMeeting] = useState<FullMeeting | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [title, setTitle] = useState('');
  const [entries, setEntries] = useState<NoteEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [capturing, setCapturing] = useState(false);
  const [exporting, setExporting] = useState(false);
  const meetingRef = useRef<FullMeeting | null>(null);
  meetingRef.current = meeting;

  useCancellableJob(({ guard }) => {
    setMeeting(null);
    setLoadError(null);
    // The folder list only fills the folder choices: its failure must not hide the meeting.
    listProjects<Project[]>().then(guard((p) => setProjects(Array.isArray(p) ? p : [])), guard(() => setProjects([])));
    getMeeting<FullMeeting>({ id: meetingId }).then(
      guard((m) => {
        setMeeting(m);
        setTitle(m.title);
        listNoteEntries<NoteEntry[]>({ meetingId }).then(guard(setEntries), guard((e: unknown) => setError(errorText(e))));
      }),
      guard((e: unknown) => setLoadError(errorText(e))),
    );
  }, [meetingId]);
  const { importSource, role, displayName } = useMeetingReader(meetingId);

  // Words transcribed after the meeting was stored (a recovery, a stop that
  // ran out of time) show on the open page as soon as they are in.
  useHostEvent(onRecoveryDone, (p) => {
    if (p?.meeting_id !== meetingId) return;
    getMeeting<FullMeeting>({ id: meetingId }).then((m) => {
      if (meetingRef.current?.id === m.id) setMeeting((current) => (current ? { ...current, segments: m.segments } : m));
    }, () => {});
  });

  /** Saves the record with the current fields, the given ones replaced. */
  const saveRecord = useCallback(async (patch: RecordPatch): Promise<FullMeeting | null> => {
    const m = meetingRef.current;
    if (!m) return null;
    try {
      const saved = await updateMeeting<FullMeeting>({
        id: m.id,
        title: patch.title ?? m.title,
        notes: patch.notes ?? m.notes,
        summary: patch.summary ?? m.summary,
        projectId: 'projectId' in patch ? patch.projectId ?? null : m.project_id,
      });
      setMeeting(saved);
      onChanged();
      return saved;
    } catch (e) {
      setError(errorText(e));
      return null;
    }
  }, [onChanged]);

  const commitTitle = () => {
    if (!meeting) return;
    const t = title.trim();
    // A blank title is never saved: the field shows the stored one again.
    if (!t) { setTitle(meeting.title); return; }
    if (t !== meeting.title) void saveRecord({ title: t }).then((saved) => setTitle(saved ? saved.title : meeting.title));
    else setTitle(meeting.title);
  };

  /** Copies the summary, or the transcript when there is none; true once it is on the clipboard. */
  const copy = async (): Promise<boolean> => {
    if (!meeting) return false;
    const text = meeting.summary.trim() ? meeting.summary : transcriptText(meeting.segments);
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) { setError(errorText(e)); return false; }
  };

  const email = () => {
    if (!meeting) return;
    const body = (meeting.summary ? `${meeting.summary}\n\n---\n` : '') + `Transcript:\n${transcriptText(meeting.segments)}`;
    const url = `mailto:?subject=${encodeURIComponent(meeting.title)}&body=${encodeURIComponent(body)}`;
    host().openUrl(url).catch((e) => setError(errorText(e)));
  };

  const capture = async () => {
    if (!meeting || capturing) return;
    setCapturing(true);
    try {
      const last = meeting.segments[meeting.segments.length - 1];
      const updated = await captureForMeeting<FullMeeting | null>({ meetingId: meeting.id, tMs: last ? last.t1_ms : 0, interactive: true });
      if (updated) { setMeeting(updated); onChanged(); }
    } catch (e) { setError(errorText(e)); } finally { setCapturing(false); }
  };

  const exportAs = async (format: 'docx' | 'pdf') => {
    if (!meeting) return;
    setExporting(true);
    try {
      // The browser host has no save dialog: the file comes as a download.
      if (fileTransfers()) await downloadMeetingFile({ id: meeting.id, format });
      else await exportMeetingFile({ id: meeting.id, format });
    } catch (e) { setError(errorText(e)); } finally { setExporting(false); }
  };

  const renameSpeaker = async (label: string, name: string) => {
    if (!meeting) return;
    try {
      setMeeting(await labelMeetingSpeaker<FullMeeting>({ meetingId: meeting.id, fromLabel: label, name }));
      onChanged();
    } catch (e) { setError(errorText(e)); }
  };

  const removeImage = async (imageId: string) => {
    if (!meeting) return;
    try { setMeeting(await removeMeetingImage<FullMeeting>({ meetingId: meeting.id, imageId })); onChanged(); } catch (e) { setError(errorText(e)); }
  };

  // A meeting is shared through its folder: the folder's dialog opens, or the page says to file it first.
  const shareFolder = async (open: (folder: Project) => void) => {
    const id = meeting?.project_id;
    if (!id) { setError(NO_FOLDER_TO_SHARE); return; }
    let folder = projects.find((p) => p.id === id);
    if (!folder) {
      const again = await listProjects<Project[]>().catch(() => null);
      if (Array.isArray(again)) { setProjects(again); folder = again.find((p) => p.id === id); }
    }
    if (folder) open(folder);
    else setError(NO_FOLDER_TO_SHARE);
  };

  const { automationResult, automationsBusy, reloadKey, runAutomations } = useMeetingAutomations(meeting, onChanged);

  const onEntries = (list: NoteEntry[]) => {
    setEntries(list);
    setMeeting((m) => (m ? { ...m, notes: notesText(list) } : m));
    onChanged();
  };

  return {
    meeting, setMeeting, meetingRef, loadError, projects, title, setTitle, entries, importSource, role, displayName,
    error, setError, capturing, exporting, automationResult, automationsBusy, reloadKey,
    saveRecord, commitTitle, copy, email, capture, exportAs, renameSpeaker, runAutomations, removeImage, shareFolder, onEntries,
  };
}
