// The Summary tab: the generated summary, the note entries, and the notes
// enhanced with cited points from the transcript. Generations run in the
// page-wide job stores and outlive this view.
import { type Dispatch, type SetStateAction, useEffect, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { addNoteEntry, deleteNoteEntry, updateEnhancedNotes, updateNoteEntry } from '../../bridge/commands.gen';
import { transcriptText } from '../../bridge/format';
import { errorText } from '../../bridge/invoke';
import { MOD_KEY } from '../../bridge/platform';
import type { FullMeeting, NoteEntry } from '../../bridge/records';
import { AiConsentError, NoAiError } from '../../services/ai/errors';
import { defaultModel } from '../../services/ai/model-choice';
import { generate } from '../../services/ai/generation';
import { Markdown } from '../../components/Markdown';
import { AiReport } from '../../shell/AiReport';
import { prompts } from '../../services/ai/prompts';
import { settings } from '../../services/settings';
import { LengthSelect, ModelSelect, useChosenModel } from '../../services/ai/ModelSelect';
import { refreshKnowledge, summaryJobs } from '../../services/ai/page-jobs';
import { saveGenerated } from '../../services/ai/save-generated';
import type { SummaryJobState } from '../../services/ai/summary-jobs';
import { AUTO_TITLE_PREFIX, generateTitle } from '../../services/ai/title';
import { collaboration } from '../../services/collaboration';
import { NO_KEY } from '../../components/ErrorNotice';
import { jobs } from '../../components/job-store';
import { useJob } from '../../components/use-job';
import { ENHANCER_PROMPT, ageText, authorLabel, enhancementInput, notesText } from './notes';

/** What a failed generation shows: the missing-AI notice, the consent message, or the text. */
export function generationError(e: unknown): string {
  if (e instanceof NoAiError) return NO_KEY;
  if (e instanceof AiConsentError) return e.message;
  return errorText(e);
}

function useSummaryJob(meetingId: string): SummaryJobState {
  const [state, setState] = useState(() => summaryJobs.get(meetingId));
  useEffect(() => {
    setState(summaryJobs.get(meetingId));
    return summaryJobs.subscribe(meetingId, setState);
  }, [meetingId]);
  return state;
}

// Automatic generation runs once per meeting and page load, even if the view is rendered twice.
const autoStarted = new Set<string>();

/** The fields of a meeting the page saves; the rest is kept as read. */
export interface RecordPatch { title?: string; notes?: string; summary?: string; projectId?: string | null }

export interface SummaryTabProps {
  meeting: FullMeeting;
  setMeeting: Dispatch<SetStateAction<FullMeeting | null>>;
  entries: NoteEntry[];
  onEntries: (list: NoteEntry[]) => void;
  viewer: boolean;
  displayName: string;
  autoGenerate: boolean;
  focusNotes: boolean;
  setError: (e: string | null) => void;
  saveRecord: (patch: RecordPatch) => Promise<FullMeeting | null>;
  setTitle: (t: string) => void;
  onSeek: (ms: number) => void;
  onChanged: () => void;
}

export function SummaryTab(props: SummaryTabProps) {
  const { meeting, setMeeting, viewer, setError, onSeek } = props;
  const job = useSummaryJob(meeting.id);
  const library = prompts();
  const [promptId, setPromptId] = useState(settings.selectedPrompt());
  const [model, setModel, choices] = useChosenModel(settings.summaryModel(), defaultModel());
  const [length, setLength] = useState(settings.responseLength());
  const mounted = useRef(true);
  const live = useRef(props);
  live.current = props;
  useEffect(() => { mounted.current = true; return () => { mounted.current = false; }; }, []);

  // A finished job (also one started before this page opened) shows its summary.
  useEffect(() => {
    if (job.status === 'done' && job.summary !== undefined) {
      const summary = job.summary;
      setMeeting((m) => (m && m.id === meeting.id ? { ...m, summary } : m));
    }
  }, [job, meeting.id, setMeeting]);

  const report = (e: unknown) => { if (mounted.current) live.current.setError(generationError(e)); };

  const afterSave = (saved: FullMeeting) => {
    live.current.onChanged();
    if (!mounted.current) return;
    setMeeting((m) => (m && m.id === saved.id ? { ...m, title: saved.title, summary: saved.summary } : m));
  };

  const startSummary = (opts: { model: string; length: 'standard' | 'detailed'; projectId: string | null; interactive: boolean; title?: { value: string; startedFrom: string } | null; knowledge: boolean }) => {
    const prompt = library.find((p) => p.id === promptId) ?? library[0];
    settings.setSelectedPrompt(prompt.id);
    const id = meeting.id;
    const text = transcriptText(meeting.segments);
    return summaryJobs.start(
      id,
      () => generate(text, prompt.text, opts.model, { projectId: opts.projectId, length: opts.length, interactive: opts.interactive }),
      {
        onSuccess: async (summary) => {
          try {
            afterSave(await saveGenerated(id, { summary, title: opts.title ?? undefined }));
            if (opts.knowledge) refreshKnowledge(id, summary);
          } catch (e) { report(e); }
        },
        onError: (e) => { if (opts.interactive) report(e); },
      },
    );
  };

  const onGenerate = () => {
    setError(null);
    startSummary({ model, length, projectId: meeting.project_id, interactive: true, knowledge: true });
  };

  // Automatic title and summary for a meeting just saved from a recording or an import.
  useEffect(() => {
    if (!props.autoGenerate || autoStarted.has(meeting.id) || meeting.segments.length === 0) return;
    autoStarted.add(meeting.id);
    const startedFrom = meeting.title;
    const autoModel = settings.autogenModel() || defaultModel();
    void (async () => {
      const title = startedFrom.startsWith(AUTO_TITLE_PREFIX)
        ? await generateTitle(meeting.segments, false, generate, autoModel)
        : null;
      if (title && mounted.current) live.current.setTitle(title);
      const change = title ? { value: title, startedFrom } : null;
      if (settings.autogenEnabled() && !meeting.summary.trim()) {
        startSummary({ model: autoModel, length: settings.responseLength(), projectId: null, interactive: false, title: change, knowledge: false });
      } else if (change) {
        try { afterSave(await saveGenerated(meeting.id, { title: change })); } catch { /* nothing shows for a failed automatic title */ }
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meeting.id]);

  const generating = job.status === 'generating';
  const hasSegments = meeting.segments.length > 0;

  return (
    <div className="flex flex-col gap-6">
      <section aria-label="Summary">
        <div className="flex flex-wrap items-center gap-2">
          <select className="field w-auto" aria-label="Prompt" value={promptId} disabled={viewer} onChange={(e) => setPromptId(e.target.value)}>
            {library.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
          </select>
          <ModelSelect value={model} state={choices} title="AI model for the summary" disabled={viewer}
            onChange={(id) => { setModel(id); settings.setSummaryModel(id); }} />
          <LengthSelect value={length} disabled={viewer} onChange={(v) => { setLength(v); settings.setResponseLength(v); }} />
          <button type="button" className="btn-primary" disabled={generating || !hasSegments || viewer} onClick={onGenerate}>
            {generating ? 'Generating…' : meeting.summary ? 'Regenerate' : 'Generate summary'}
          </button>
        </div>
        <div className="mt-3">
          {generating ? (
            <p className="flex items-center gap-2 text-sm text-muted-foreground"><Loader2 size={16} className="animate-spin" />
              Generating summary… you can leave this meeting and come back — it keeps running.</p>
          ) : meeting.summary ? (
            <>
              <Markdown text={meeting.summary} onSeek={onSeek} />
              <AiReport surface="summary" output={meeting.summary} model={model} />
            </>
          ) : (
            <p className="text-sm text-muted-foreground">Pick a prompt and click <b>Generate summary</b>.</p>
          )}
        </div>
      </section>
      <NotesSection {...props} />
      <EnhancedSection {...props} model={model} length={length} report={report} />
    </div>
  );
}

function NotesSection({ meeting, entries, onEntries, viewer, displayName, focusNotes, setError }: SummaryTabProps) {
  const [draft, setDraft] = useState('');
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [editText, setEditText] = useState('');
  const input = useRef<HTMLTextAreaElement>(null);
  const userId = collaboration().userId();
  const now = Date.now();

  useEffect(() => {
    if (!focusNotes || viewer) return;
    const t = setTimeout(() => {
      input.current?.focus();
      input.current?.scrollIntoView({ block: 'center' });
    }, 120);
    return () => clearTimeout(t);
  }, [focusNotes, viewer]);

  const run = async (work: () => Promise<NoteEntry[]>): Promise<boolean> => {
    try { onEntries(await work()); return true; } catch (e) { setError(errorText(e)); return false; }
  };
  const add = async () => {
    const text = draft.trim();
    if (!text || adding) return;
    setAdding(true);
    // The typed text stays in the field until the entry is stored.
    if (await run(() => addNoteEntry<NoteEntry[]>({ meetingId: meeting.id, authorId: userId, authorName: displayName, text }))) setDraft('');
    setAdding(false);
  };
  const saveEdit = async (id: string) => {
    const text = editText.trim();
    if (!text) return;
    if (await run(() => updateNoteEntry<NoteEntry[]>({ id, text }))) setEditing(null);
  };
  const remove = async (id: string) => {
    if (!window.confirm('Delete this note?')) return;
    await run(() => deleteNoteEntry<NoteEntry[]>({ id }));
  };

  return (
    <section aria-label="Notes">
      <h3 className="mb-2 text-sm font-bold">Notes</h3>
      <ul className="flex flex-col gap-2">
        {entries.map((e) => {
          const author = authorLabel(e, userId);
          const own = author === 'You' && !viewer;
          return (
            <li key={e.id} className="rounded-[var(--radius)] border border-border p-2 text-sm" data-entry={e.id}>
              <div className="flex items-center gap-2 text-xs text-muted-foreground">
                <span>{author} · {ageText(e.updated_at, now)}</span>
                {own && editing !== e.id && (
                  <span className="ml-auto flex gap-1">
                    <button type="button" className="btn-ghost px-1.5 py-0.5 text-xs" onClick={() => { setEditing(e.id); setEditText(e.text); }}>Edit</button>
                    <button type="button" className="btn-ghost px-1.5 py-0.5 text-xs" onClick={() => void remove(e.id)}>Delete</button>
                  </span>
                )}
              </div>
              {editing === e.id ? (
                <div className="mt-1 flex flex-col gap-1">
                  <textarea className="field" aria-label="Edit note" rows={3} value={editText} autoFocus onChange={(ev) => setEditText(ev.target.value)} />
                  <div className="flex gap-1">
                    <button type="button" className="btn-primary" disabled={!editText.trim()} onClick={() => void saveEdit(e.id)}>Save</button>
                    <button type="button" className="btn" onClick={() => setEditing(null)}>Cancel</button>
                  </div>
                </div>
              ) : (
                <>
                  <p className="mt-1 whitespace-pre-wrap">{e.text}</p>
                  {e.text.includes('Auto-prepared by Sonvel Meeting Copilot') && <AiReport surface="dossier" output={e.text} />}
                </>
              )}
            </li>
          );
        })}
      </ul>
      {viewer ? (
        entries.length === 0 && <p className="text-sm text-muted-foreground">No notes.</p>
      ) : (
        <div className="mt-2 flex flex-col gap-1">
          <textarea ref={input} className="field" rows={3} aria-label="New note" value={draft}
            placeholder={entries.length > 0 ? 'Add a note…' : 'Jot anything here — saved alongside the transcript and summary.'}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => { if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); void add(); } }} />
          <div className="flex items-center justify-between">
            <span className="text-xs text-muted-foreground"><kbd>{MOD_KEY}</kbd>+<kbd>↵</kbd> to add</span>
            <button type="button" className="btn-primary" disabled={!draft.trim() || adding} onClick={() => void add()}>Add note</button>
          </div>
        </div>
      )}
    </section>
  );
}

function EnhancedSection({ meeting, setMeeting, entries, viewer, onSeek, onChanged, setError, saveRecord, model, length, report }: SummaryTabProps & {
  model: string; length: 'standard' | 'detailed'; report: (e: unknown) => void;
}) {
  const mounted = useRef(true);
  useEffect(() => { mounted.current = true; return () => { mounted.current = false; }; }, []);
  const key = `enhance:${meeting.id}`;
  const job = useJob(key);
  const [dismissed, setDismissed] = useState(false);
  const notes = notesText(entries);
  const running = job.status === 'running';
  const hasSegments = meeting.segments.length > 0;
  const enhanced = meeting.enhanced_notes;

  useEffect(() => {
    if (job.status === 'done' && typeof job.result === 'string') {
      const text = job.result;
      setMeeting((m) => (m && m.id === meeting.id ? { ...m, enhanced_notes: text } : m));
    }
  }, [job, meeting.id, setMeeting]);

  const enhance = () => {
    if (!notes.trim() || !hasSegments) return;
    setError(null);
    const id = meeting.id;
    void jobs.run(key, {
      meta: null,
      // The job keeps only a message, so the missing-AI case is turned into its notice here.
      run: () => generate(enhancementInput(notes, meeting.segments), ENHANCER_PROMPT, model,
        { projectId: meeting.project_id, length, interactive: true }).catch((e) => { throw new Error(generationError(e)); }),
      onSuccess: async (text) => {
        try {
          await updateEnhancedNotes<FullMeeting>({ id, text: String(text) });
          onChanged();
        } catch (e) { report(e); }
      },
      onError: (message) => { if (mounted.current) setError(message); },
    });
  };

  const useAsSummary = () => { void saveRecord({ summary: enhanced }); };

  const tip = !notes.trim() ? 'Type some notes first' : !hasSegments ? 'Needs a transcript to cite' : 'Merge your notes with the transcript';
  return (
    <section aria-label="Enhanced notes">
      <div className="mb-2 flex items-center gap-2">
        <h3 className="text-sm font-bold">Enhanced notes</h3>
        {!viewer && (enhanced || notes.trim()) && (
          <span className="ml-auto flex gap-1">
            {enhanced && !running && (
              <button type="button" className="btn" title="Replace the summary with these enhanced notes" onClick={useAsSummary}>Use as summary</button>
            )}
            <button type="button" className="btn" title={tip} disabled={running || !notes.trim() || !hasSegments} onClick={enhance}>
              {running ? 'Enhancing…' : enhanced ? 'Re-enhance' : 'Enhance'}
            </button>
          </span>
        )}
      </div>
      {running ? (
        <p className="flex items-center gap-2 text-sm text-muted-foreground"><Loader2 size={16} className="animate-spin" />
          Enhancing your notes… you can leave this meeting and come back — it keeps running.</p>
      ) : enhanced ? (
        <>
          <p className="mb-1 text-xs text-muted-foreground">Your own lines are shown exactly as you wrote them; greyed, cited text is drawn from the transcript — click a timestamp to jump there.</p>
          <Markdown text={enhanced} onSeek={onSeek} muted />
          <AiReport surface="enhanced_notes" output={enhanced} model={model} />
        </>
      ) : !viewer && notes.trim() && hasSegments && !dismissed ? (
        <div className="banner banner-info flex items-center gap-2">
          <span className="flex-1">Enhance these notes with the transcript?</span>
          <button type="button" className="btn-primary" onClick={enhance}>Enhance</button>
          <button type="button" className="btn" onClick={() => setDismissed(true)}>Dismiss</button>
        </div>
      ) : (
        <p className="text-sm text-muted-foreground">{viewer ? 'No enhanced notes.' : 'Turn your rough notes into polished, cited notes — merged with the transcript.'}</p>
      )}
    </section>
  );
}
