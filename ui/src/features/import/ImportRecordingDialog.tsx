// An audio or video file transcribed on this computer into a meeting, with
// the backend's progress shown while it runs.
import { useRef, useState } from 'react';
import { cancelAudioImport, importAudioFile } from '../../bridge/commands.gen';
import type { Segment } from '../../bridge/events';
import { errorText } from '../../bridge/invoke';
import { DEVICE_WORD } from '../../bridge/platform';
import type { FullMeeting } from '../../bridge/records';
import { Dialog } from '../../components/Dialog';
import { settings } from '../../services/settings';
import { track, trackOnce } from '../../services/track';
import { ImportHeading, ImportNotice, type ImportTarget } from './ImportPreviewDialog';
import { type ImportProgress, type ImportStatus, importPercent, statusText, titleFromFileName } from './imports';
import { useImportEvents } from './use-import-events';

/** The bar's width: the share done, or a sliver while no total is known. */
export function ProgressBar({ percent }: { percent: number | null }) {
  return (
    <div className="h-1.5 overflow-hidden rounded-full bg-muted" role="progressbar" aria-valuemin={0} aria-valuemax={100}
      aria-valuenow={percent ?? undefined}>
      <div className="h-full bg-primary transition-[width]" style={{ width: `${percent ?? 3}%` }} />
    </div>
  );
}

export function ImportRecordingDialog({ path, fileName, target, onImported, onClose }: {
  path: string; fileName: string; target: ImportTarget;
  /** The new meeting, to be opened as a fresh one. */
  onImported: (meetingId: string) => void; onClose: () => void;
}) {
  const [title, setTitle] = useState(() => titleFromFileName(fileName));
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<ImportStatus | null>(null);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [segment, setSegment] = useState<Segment | null>(null);
  const cancelled = useRef(false);
  const events = useImportEvents({ status: setStatus, progress: setProgress, segment: setSegment });

  const reset = () => { setStatus(null); setProgress(null); setSegment(null); };
  const start = async () => {
    setRunning(true);
    setError(null);
    reset();
    cancelled.current = false;
    await events.attach();
    try {
      const meeting = await importAudioFile<FullMeeting>({
        path, title: title.trim() || null, projectId: target.folderId,
        engine: settings.asrEngine(), voiceprints: settings.voiceprints(),
      });
      events.detach();
      track('meeting_imported', { connector: 'audio_file', format: 'audio' });
      track('transcription_completed', { engine: 'local', source: 'import', success: true });
      trackOnce('first_meeting_captured', { source: 'import' });
      onImported(meeting.id);
    } catch (e) {
      events.detach();
      if (cancelled.current) { onClose(); return; }
      setError(errorText(e));
      reset();
      setRunning(false);
    }
  };
  const cancel = () => {
    if (!running) { onClose(); return; }
    cancelled.current = true;
    cancelAudioImport().catch(() => {});
  };

  const percent = importPercent(progress);
  const heading = `Import recording “${fileName}”`;
  return (
    <Dialog title={heading} onClose={() => { if (!running) onClose(); }} width={560}>
      <ImportHeading title={heading} badge="Audio → transcript" folderName={target.folderName} />
      <p className="text-sm text-muted-foreground">
        The recording runs through the same on-device transcription and speaker separation as a live meeting. Nothing leaves this {DEVICE_WORD}.
      </p>
      <label className="mt-3 block text-sm font-semibold">
        Meeting title
        <input className="field mt-1 w-full font-normal" value={title} disabled={running} onChange={(e) => setTitle(e.target.value)} />
      </label>
      {running && (
        <div className="mt-3 space-y-1" aria-live="polite">
          <p className="flex justify-between text-xs">
            <span role="status">{statusText(status)}</span>
            {percent !== null && <span>{percent}%</span>}
          </p>
          <ProgressBar percent={percent} />
          {segment && <p className="truncate text-xs text-muted-foreground" data-testid="last-segment">{segment.speaker}: {segment.text}</p>}
        </div>
      )}
      <ImportNotice text="Imported content is marked as externally sourced. Make sure you have the right to keep this conversation — its participants may not know it was recorded." />
      {error && <p role="alert" className="mt-2 text-sm text-danger">{error}</p>}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="btn" onClick={cancel}>Cancel</button>
        <button type="button" className="btn-primary" disabled={running} onClick={() => void start()}>
          {running ? 'Importing…' : 'Transcribe & import'}
        </button>
      </div>
    </Dialog>
  );
}
