// The page of one stored meeting: header with the meeting-wide actions, the
// Summary / Workflows / Action items tabs, and the transcript column.
import '../../components/pieces.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useCopiedFlash } from '../../components/use-copied-flash';
import { ArrowLeft, Camera, Check, Copy, Download, Link2, Loader2, Mail, Send, Trash2, UserPlus, Zap } from 'lucide-react';
import { deleteMeeting } from '../../bridge/commands.gen';
import { folderTree, formatDateTime } from '../../bridge/format';
import type { ImportSource, Project } from '../../bridge/records';
import { collaboration } from '../../services/collaboration';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { seekIndex } from '../recording';
import { useMeeting } from './use-meeting';
import { type TranscriptApi, TranscriptColumn } from './TranscriptColumn';
import { RenameSpeakerDialog } from './RenameSpeakerDialog';
import { SummaryTab } from './SummaryTab';
import type { MeetingSlots } from './slots';
import { ErrorNotice } from '../../components/ErrorNotice';
import { mirror } from '../../services/mirror';
import type { Counts } from '../automations';
import { triggerTip } from '../../components/Dropdown';
import { lateTranscriptionText, useLateTranscriptions } from '../../shell/late-transcription';

export interface MeetingPageProps {
  meetingId: string;
  autoGenerate?: boolean;
  focusNotes?: boolean;
  onBack: () => void;
  onOpenSettings: () => void;
  onChanged: () => void;
  /** Opens the share dialog of a folder; without it the page offers no folder sharing. */
  onShareFolder?: (folder: Project) => void;
  /** Runs every enabled tag automation on the meeting; without it the page offers no run. */
  onRunAutomations?: (meetingId: string) => Promise<Counts>;
  /** The other features' views on the page. */
  slots: MeetingSlots;
}

export { NO_FOLDER_TO_SHARE } from './use-meeting';

export type Tab = 'summary' | 'workflows' | 'actions' | 'chat';
const TABS: { id: Tab; label: string }[] = [
  { id: 'summary', label: 'Summary' },
  { id: 'workflows', label: 'Workflows' },
  { id: 'actions', label: 'Action items' },
  { id: 'chat', label: 'Chat' },
];

function provenance(src: ImportSource): { text: string; tip: string } {
  const file = src.original_filename;
  if (src.kind === 'audio') {
    const mins = src.media_duration_ms ? ` · ${Math.round(src.media_duration_ms / 60000)} min` : '';
    return { text: `Imported audio · ${file}${mins}`, tip: `Transcribed by Sonvel from ${file} (${src.trust_level})` };
  }
  return { text: `Imported · ${file}`, tip: `Imported from ${file} — externally sourced, not recorded by Sonvel (${src.trust_level})` };
}

export function MeetingPage({ meetingId, autoGenerate = false, focusNotes = false, onBack, onOpenSettings, onChanged, onShareFolder, onRunAutomations, slots }: MeetingPageProps) {
  const { TagEditor, PendingSends, WorkflowsTab, ActionItemsTab, MeetingChatTab, ShareLinkDialog, DovmerDialog } = slots;
  const {
    meeting, setMeeting, meetingRef, loadError, projects, title, setTitle, entries, importSource, role, displayName,
    error, setError, capturing, exporting, automationResult, automationsBusy, reloadKey,
    saveRecord, commitTitle, copy: copyToClipboard, email, capture, exportAs, renameSpeaker, runAutomations, removeImage, shareFolder, onEntries,
  } = useMeeting(meetingId, onChanged);
  const late = useLateTranscriptions();
  const [tab, setTab] = useState<Tab>('summary');
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [renameLabel, setRenameLabel] = useState<string | null>(null);
  const { copied, flash: flashCopied } = useCopiedFlash();
  const [exportOpen, setExportOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [sharing, setSharing] = useState<'link' | 'dovmer' | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const transcript = useRef<TranscriptApi | null>(null);
  const viewer = role === 'viewer';

  useEffect(() => () => { if (flashTimer.current) clearTimeout(flashTimer.current); }, []);

  const jump = useCallback((key: string) => {
    transcript.current?.reveal(key);
    setHighlighted(key);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setHighlighted(null), 2000);
  }, []);

  const seek = useCallback((ms: number) => {
    const m = meetingRef.current;
    const i = m ? seekIndex(m.segments, ms) : null;
    if (i !== null) jump(`s${i}`);
  }, [jump]);

  if (loadError !== null) {
    return (
      <div className="flex h-full flex-col gap-3 p-6">
        <button type="button" className="btn self-start" onClick={onBack}><ArrowLeft size={16} /> Back</button>
        <p role="alert" className="text-danger">{loadError}</p>
      </div>
    );
  }
  if (!meeting) {
    return (
      <div className="flex h-full items-center justify-center" aria-busy="true">
        <Loader2 className="animate-spin text-muted-foreground" aria-label="Loading meeting" />
      </div>
    );
  }

  const copy = async () => { if (await copyToClipboard()) flashCopied(true); };

  const hasTranscript = meeting.segments.length > 0 || meeting.images.length > 0;
  const transcribing = late.running.get(meeting.id);
  const badge = importSource ? provenance(importSource) : null;

  return (
    <div className="flex h-full min-h-0 flex-col bg-background text-foreground">
      <header className="flex flex-wrap items-start gap-3 border-b border-border px-5 py-3">
        <button type="button" className="btn" onClick={onBack}><ArrowLeft size={16} /> Back</button>
        <div className="min-w-0 flex-1">
          <input
            aria-label="Meeting title" className="w-full rounded-[var(--radius)] bg-transparent px-1 text-xl font-bold focus-visible:outline-2 focus-visible:outline-ring"
            value={title} disabled={viewer} onChange={(e) => setTitle(e.target.value)} onBlur={commitTitle}
            onKeyDown={(e) => {
              if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
              if (e.key === 'Escape') { setTitle(meeting.title); }
            }}
          />
          <div className="mt-1 flex flex-wrap items-center gap-2 px-1 text-xs text-muted-foreground">
            <span>{formatDateTime(meeting.created_at)}</span>
            {viewer && <span className="chip">View only · shared as viewer</span>}
            {badge && <span className="chip" title={badge.tip}>{badge.text}</span>}
            {transcribing !== undefined && <span className="chip" role="status">{lateTranscriptionText(transcribing)}</span>}
            <TagEditor key={reloadKey} meetingId={meeting.id} readOnly={viewer} onChanged={onChanged} />
            {!viewer && onRunAutomations && (
              <button type="button" className="btn h-6 px-2 text-xs" title="Run all enabled automations on this meeting"
                aria-busy={automationsBusy} onClick={() => void runAutomations(onRunAutomations)}>
                {automationsBusy ? <Loader2 size={12} className="animate-spin" /> : <Zap size={12} />} Run automations
              </button>
            )}
            {automationResult && <span role="status">{automationResult}</span>}
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-1">
          <label className="flex items-center gap-1 text-xs text-muted-foreground">
            Project
            <select className="field w-auto" aria-label="Project" disabled={viewer} value={meeting.project_id ?? ''}
              title="File this meeting under a project (projects are also how meetings are shared)"
              onChange={(e) => void saveRecord({ projectId: e.target.value || null })}>
              <option value="">Unfiled</option>
              {folderTree(projects).map(({ project, depth }) => (
                <option key={project.id} value={project.id}>{'\u2003'.repeat(depth)}{project.name}</option>
              ))}
            </select>
          </label>
          <button type="button" className="icon-btn" aria-label="Copy" title="Copy" onClick={() => void copy()}>
            {copied ? <Check size={16} /> : <Copy size={16} />}
          </button>
          <button type="button" className="icon-btn" aria-label="Email" title="Email" onClick={email}><Mail size={16} /></button>
          {!viewer && (
            <button type="button" className="icon-btn" aria-label="Capture" title="Capture a screen region into this meeting" onClick={() => void capture()}>
              {capturing ? <Loader2 size={16} className="animate-spin" /> : <Camera size={16} />}
            </button>
          )}
          <div className="relative">
            <button type="button" className="icon-btn" aria-label="Export" title={triggerTip(exportOpen, 'Export this meeting as Word or PDF')} aria-expanded={exportOpen}
              onClick={() => setExportOpen((o) => !o)}>
              {exporting ? <Loader2 size={16} className="animate-spin" /> : <Download size={16} />}
            </button>
            {exportOpen && (
              <>
                <div className="fixed inset-0 z-10" onMouseDown={() => setExportOpen(false)} />
                <div role="menu" className="absolute right-0 z-20 mt-1 w-64 rounded-[var(--radius)] border border-border bg-card p-1 shadow-lg"
                  onKeyDown={(e) => { if (e.key === 'Escape') setExportOpen(false); }}>
                  {([['docx', 'Word (.docx)', 'Editable — transcript and captured images'], ['pdf', 'PDF (.pdf)', 'Fixed layout, smaller file — same content']] as const).map(([f, label, note]) => (
                    <button key={f} type="button" role="menuitem" autoFocus={f === 'docx'} className="flex w-full flex-col items-start rounded px-2 py-1.5 text-left text-sm hover:bg-muted focus-visible:bg-muted"
                      onClick={() => { setExportOpen(false); void exportAs(f); }}>
                      <span className="font-medium">{label}</span><span className="text-xs text-muted-foreground">{note}</span>
                    </button>
                  ))}
                </div>
              </>
            )}
          </div>
          {!viewer && collaboration().signedIn() && (
            <>
              {onShareFolder && (
                <button type="button" className="icon-btn" aria-label="Share" title="Share" onClick={() => void shareFolder(onShareFolder)}>
                  <UserPlus size={16} />
                </button>
              )}
              <button type="button" className="icon-btn" aria-label="Share link" title="Create a private, revocable link to this meeting" onClick={() => setSharing('link')}>
                <Link2 size={16} />
              </button>
              <button type="button" className="icon-btn" aria-label="Send to Dovmer" title="Send this meeting to Dovmer for proposed follow-up actions (send again any time)" onClick={() => setSharing('dovmer')}>
                <Send size={16} />
              </button>
            </>
          )}
          {!viewer && (
            <button type="button" className="icon-btn hover:text-danger" aria-label="Delete meeting" title="Delete meeting" onClick={() => setConfirmDelete(true)}>
              <Trash2 size={16} />
            </button>
          )}
        </div>
      </header>
      <PendingSends meetingId={meeting.id} version={reloadKey} onChanged={onChanged} />

      <div className={`grid min-h-0 flex-1 ${hasTranscript ? 'grid-cols-[1.4fr_1fr]' : 'grid-cols-1'}`}>
        <section className="flex min-h-0 flex-col overflow-y-auto px-5 py-3">
          <div role="tablist" className="flex gap-1 border-b border-border">
            {TABS.map((t) => (
              <button key={t.id} type="button" role="tab" className="tab" aria-selected={tab === t.id} onClick={() => setTab(t.id)}>{t.label}</button>
            ))}
          </div>
          <ErrorNotice error={error} onOpenSettings={onOpenSettings} onDismiss={() => setError(null)} />
          <div className="pt-3">
            {tab === 'summary' && (
              <SummaryTab meeting={meeting} setMeeting={setMeeting} entries={entries} onEntries={onEntries} viewer={viewer}
                displayName={displayName} autoGenerate={autoGenerate} focusNotes={focusNotes} setError={setError}
                saveRecord={saveRecord} setTitle={setTitle} onSeek={seek} onChanged={onChanged} />
            )}
            {tab === 'workflows' && <WorkflowsTab meeting={meeting} onSeek={seek} />}
            {tab === 'actions' && <ActionItemsTab meeting={meeting} onOpenSettings={onOpenSettings} />}
            {tab === 'chat' && <MeetingChatTab meeting={meeting} onSeek={seek} onOpenSettings={onOpenSettings} />}
          </div>
        </section>
        {hasTranscript && (
          <TranscriptColumn meeting={meeting} viewer={viewer} highlighted={highlighted} onJump={jump} apiRef={transcript}
            onRename={setRenameLabel} onRemoveImage={(id) => void removeImage(id)} />
        )}
      </div>

      {renameLabel !== null && (
        <RenameSpeakerDialog label={renameLabel} meeting={meeting} onRename={(name) => { setRenameLabel(null); void renameSpeaker(renameLabel, name); }} onClose={() => setRenameLabel(null)} />
      )}
      {sharing === 'link' && <ShareLinkDialog meetingId={meeting.id} onClose={() => setSharing(null)} />}
      {sharing === 'dovmer' && <DovmerDialog meetingId={meeting.id} onClose={() => setSharing(null)} />}
      {confirmDelete && (
        <ConfirmDialog
          title={`Delete “${meeting.title}”?`}
          body="This removes the meeting from Sonvel on this device. The Markdown folder on disk is left untouched."
          confirmLabel="Delete meeting"
          onConfirm={async () => { await deleteMeeting({ id: meeting.id }); mirror().meetingDeleted(meeting.id); onChanged(); onBack(); }}
          onClose={() => setConfirmDelete(false)}
        />
      )}
    </div>
  );
}
