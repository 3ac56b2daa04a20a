// A transcript or document file before it becomes a meeting: the preview, the
// title, an optional AI pass that recovers speaker turns, and the save.
import { useState, type ReactNode } from 'react';
import { Sparkles } from 'lucide-react';
import { parseImportText, saveImportedMeeting } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { FullMeeting, ImportPreview } from '../../bridge/records';
import { NoAiError } from '../../services/ai/errors';
import { defaultModel } from '../../services/ai/model-choice';
import { generate } from '../../services/ai/generation';
import { Dialog } from '../../components/Dialog';
import { settingsSeams } from '../../shell/settings-seams';
import { track, trackOnce } from '../../services/track';
import {
  noAiForImport, NO_STRUCTURE, formatForUsage, isTranscript, previewText, reconstructSpeakers, speakersLine,
} from './imports';

export interface ImportTarget {
  /** The selected folder; null files the meeting nowhere. */
  folderId: string | null;
  folderName: string;
}

/** Heading, badge, details and destination shared by the import dialogs. */
export function ImportHeading({ title, badge, children, folderName }: {
  title: string; badge: string; children?: ReactNode; folderName: string;
}) {
  return (
    <header className="mb-3">
      <h2 className="break-words font-semibold">{title}</h2>
      <p className="mt-1 flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
        <span className="rounded-full bg-muted px-2 py-0.5 font-semibold text-foreground">{badge}</span>
        {children}
        <span>→ {folderName}</span>
      </p>
    </header>
  );
}

export function ImportNotice({ text }: { text: string }) {
  return <p className="mt-3 rounded-[var(--radius)] border border-border bg-surface p-2 text-xs text-muted-foreground">{text}</p>;
}

const isNoAi = (e: unknown) => e instanceof NoAiError || (e as { name?: unknown } | null)?.name === 'NoAiError';

export function ImportPreviewDialog({ preview: initial, fileName, target, onImported, onClose }: {
  preview: ImportPreview; fileName: string; target: ImportTarget;
  onImported: (meetingId: string) => void; onClose: () => void;
}) {
  const [preview, setPreview] = useState(initial);
  const [title, setTitle] = useState(initial.title);
  const [busy, setBusy] = useState<'detect' | 'save' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [answer, setAnswer] = useState<string | null>(null);
  const transcript = isTranscript(preview);
  const Report = settingsSeams().AiReportButton;

  const detect = async () => {
    setBusy('detect');
    setError(null);
    try {
      const found = await reconstructSpeakers(preview, title,
        (user, system) => generate(user, system, defaultModel(), { interactive: true }),
        (text, format, t) => parseImportText<ImportPreview>({ text, format, title: t }));
      if (!found) setError(NO_STRUCTURE);
      else { setPreview(found.preview); setAnswer(found.answer); }
    } catch (e) {
      setError(isNoAi(e) ? noAiForImport() : errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const save = async () => {
    setBusy('save');
    setError(null);
    try {
      const meeting = await saveImportedMeeting<FullMeeting>({
        title: title.trim() || preview.title, projectId: target.folderId,
        preview: preview as unknown as Record<string, unknown>, originalFilename: fileName,
      });
      track('meeting_imported', { connector: 'transcript_file', format: formatForUsage(preview.format) });
      trackOnce('first_meeting_captured', { source: 'import' });
      onImported(meeting.id);
    } catch (e) {
      setError(errorText(e));
      setBusy(null);
    }
  };

  const close = () => { if (busy !== 'save') onClose(); };
  const heading = `Import “${fileName}”`;
  return (
    <Dialog title={heading} onClose={close} width={600}>
      <ImportHeading title={heading} badge={transcript ? 'Transcript' : 'Notes / document'} folderName={target.folderName}>
        {preview.detected && <span>shape: {preview.detected}</span>}
      </ImportHeading>
      <p className="text-sm">
        {transcript
          ? speakersLine(preview.segments)
          : 'No speaker structure detected — it will be saved as meeting notes (searchable, summarizable), not as a transcript.'}
      </p>
      <pre aria-label="Preview" className="mt-2 max-h-48 overflow-auto whitespace-pre-wrap break-words rounded-[var(--radius)] border border-border bg-surface p-2 font-sans text-xs">
        {previewText(preview)}
      </pre>
      <label className="mt-3 block text-sm font-semibold">
        Meeting title
        <input className="field mt-1 w-full font-normal" value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <ImportNotice text="Imported content is marked as externally sourced. Make sure you have the right to keep this conversation — its participants may not know it was transcribed." />
      {error && <p role="alert" className="mt-2 text-sm text-danger">{error}</p>}
      <div className="mt-4 flex flex-wrap items-center gap-2">
        {!transcript && (
          <button type="button" className="btn" title="Ask the AI to detect speakers and turns in this document"
            disabled={busy !== null} onClick={() => void detect()}>
            <Sparkles size={14} aria-hidden="true" /> Detect speakers with AI
          </button>
        )}
        {transcript && answer !== null && Report && <Report surface="import" label="Report" output={answer} />}
        <span className="flex-1" />
        <button type="button" className="btn" disabled={busy === 'save'} onClick={onClose}>Cancel</button>
        <button type="button" className="btn-primary" disabled={busy !== null || title.trim() === ''} onClick={() => void save()}>
          Import
        </button>
      </div>
    </Dialog>
  );
}
