// The Action items tab: suggestions extracted from the transcript, reviewed
// and approved onto the task board; items already on the board.
import { useEffect, useReducer, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { CheckCircle2, Circle, Loader2, X } from 'lucide-react';
import { listActionItems, setMeetingActionItems } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { ActionItem, FullMeeting, NewActionItem, ProjectMember } from '../../bridge/records';
import { NoAiError } from '../../services/ai/errors';
import { defaultModel } from '../../services/ai/model-choice';
import { generate, lastAiRequest } from '../../services/ai/generation';
import { settings } from '../../services/settings';
import { taskStages } from './task-stages';
import { ModelSelect, useChosenModel } from '../../services/ai/ModelSelect';
import { track } from '../../services/ai/page-jobs';
import { extractActionItems } from './extract';
import { TaskMirror } from './mirror';
import { AssigneePicker } from './AssigneePicker';
import { collaboration } from '../../services/collaboration';
import { DueEditor } from './DueEditor';
import { ErrorNotice, NO_KEY } from '../../components/ErrorNotice';
import { offeredText } from '../../bridge/build-words';
import { InlineEditor } from '../../components/InlineEditor';
import { jobs } from '../../components/job-store';
import { useJob } from '../../components/use-job';
import { AiReport } from '../../shell/AiReport';

/** The suggestions as one text, the way a report quotes them. */
const suggestedText = (items: ActionItem[]) =>
  items.map((i) => `- ${i.title}${i.assignee_name ? ` (${i.assignee_name})` : ''}${i.due ? ` — due ${i.due}` : ''}`).join('\n');

type Change = Partial<Pick<ActionItem, 'title' | 'assignee_name' | 'assignee_uid' | 'due' | 'status'>>;

function stageLabel(status: string): string {
  const stage = taskStages().find((s) => s.id === status);
  if (stage) return stage.title;
  return status === 'approved' ? 'To do' : status === 'in_progress' ? 'In progress' : status;
}

export function ActionItemsTab({ meeting, onOpenSettings }: { meeting: FullMeeting; onOpenSettings: () => void }) {
  const key = `actions:${meeting.id}`;
  const job = useJob<null, ActionItem[]>(key);
  const [items, setItems] = useState<ActionItem[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [attempt, tryAgain] = useReducer((n: number) => n + 1, 0);
  const [members, setMembers] = useState<ProjectMember[]>([]);
  const [usedNames, setUsedNames] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  const [adding, setAdding] = useState(false);
  const [model, setModel, choices] = useChosenModel(settings.actionsModel(), defaultModel());
  // Signed in, approved items and deletions reach the account too.
  const [mirror] = useState(() => new TaskMirror());

  useCancellableJob(({ guard }) => {
    setLoadError(null);
    // A failed read shows its error with Retry, never "No action items yet".
    listActionItems<ActionItem[]>({ meetingId: meeting.id }).then(guard(setItems), guard((e: unknown) => setLoadError(errorText(e))));
    if (meeting.project_id) collaboration().members(meeting.project_id).then(guard(setMembers), () => {});
    listActionItems<ActionItem[]>({ meetingId: null }).then(
      guard((all) => setUsedNames(all.map((i) => i.assignee_name ?? '').filter(Boolean))), () => {});
  }, [meeting.id, meeting.project_id, attempt]);

  // A finished extraction (also one started before the tab opened) replaces the list once.
  useEffect(() => {
    if (job.status === 'done') { setItems(job.result); jobs.clear(key); }
    if (job.status === 'error') { setError(job.error || "Couldn't generate action items"); jobs.clear(key); }
  }, [job, key]);

  const generateItems = () => {
    setError(null);
    const id = meeting.id;
    void jobs.run<null, ActionItem[]>(key, {
      meta: null,
      run: async () => {
        let extracted: NewActionItem[];
        try {
          extracted = await extractActionItems(meeting.segments, model, members, true, {
            generate, track, lastRoute: () => lastAiRequest()?.route ?? 'none',
          });
        } catch (e) {
          throw new Error(e instanceof NoAiError ? NO_KEY : errorText(e) || "Couldn't generate action items");
        }
        return setMeetingActionItems<ActionItem[]>({ meetingId: id, items: extracted as unknown as Record<string, unknown>[] });
      },
    });
  };

  const change = async (item: ActionItem, patch: Change) => {
    try {
      const saved = await mirror.update(item, patch);
      setItems((list) => list.map((i) => (i.id === item.id ? saved : i)));
    } catch (e) { setError(errorText(e)); }
  };
  const discard = async (item: ActionItem) => {
    try {
      await mirror.remove(item);
      setItems((list) => list.filter((i) => i.id !== item.id));
    } catch (e) { setError(errorText(e)); }
  };
  const add = async () => {
    const title = draft.trim();
    if (!title || adding) return;
    setAdding(true);
    try {
      const item = await mirror.add({ meetingId: meeting.id, title, due: null, status: 'approved' });
      setItems((list) => [...list, item]);
      setDraft('');
      track('task_created', { source: 'meeting' });
    } catch (e) { setError(errorText(e)); } finally { setAdding(false); }
  };

  const running = job.status === 'running';
  const suggested = items.filter((i) => i.status === 'suggested');
  const board = items.filter((i) => i.status !== 'suggested');
  const names = [...usedNames, ...items.map((i) => i.assignee_name ?? '').filter(Boolean)];
  const row = (item: ActionItem, extra: React.ReactNode, done = false) => (
    <li key={item.id} className="flex flex-wrap items-center gap-2 rounded-[var(--radius)] border border-border px-2 py-1.5 text-sm" data-item={item.id}>
      {extra}
      <InlineEditor value={item.title} className={`flex-1 ${done ? 'line-through text-muted-foreground' : ''}`} onSave={(title) => void change(item, { title })} />
      <DueEditor due={item.due} status={item.status} onChange={(due) => void change(item, { due })} />
      <AssigneePicker name={item.assignee_name} uid={item.assignee_uid} members={members} usedNames={names}
        onChange={(a) => void change(item, a)} />
    </li>
  );

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className="btn-primary" disabled={running || meeting.segments.length === 0} onClick={generateItems}>
          {running && <Loader2 size={14} className="animate-spin" />}
          {items.length > 0 ? 'Regenerate action items' : 'Generate action items'}
        </button>
        <ModelSelect value={model} state={choices} title="AI model for action-item extraction"
          onChange={(id) => { setModel(id); settings.setActionsModel(id); }} />
        <span className="text-xs text-muted-foreground">
          Suggestions appear below — approve each to send it to the Tasks board.{members.length > 0 ? ' Names are auto-matched to project members.' : ''}
        </span>
      </div>
      <ErrorNotice error={error} onOpenSettings={onOpenSettings} onDismiss={() => setError(null)}
        noKeyText={offeredText('actionItemsNoAi')} />
      <div className="flex gap-2">
        <input className="field flex-1" placeholder="Add a task to this meeting…" aria-label="Add a task to this meeting" value={draft}
          onChange={(e) => setDraft(e.target.value)} onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); void add(); } }} />
        <button type="button" className="btn" disabled={!draft.trim() || adding} onClick={() => void add()}>Add task</button>
      </div>
      {suggested.length > 0 && (
        <section aria-label="Suggested">
          <div className="mb-1 flex items-center gap-2">
            <h3 className="text-sm font-bold">Suggested ({suggested.length})</h3>
            <AiReport surface="tasks" output={suggestedText(suggested)} />
            <button type="button" className="btn-ghost ml-auto" onClick={() => { for (const i of suggested) void change(i, { status: 'approved' }); }}>Approve all</button>
          </div>
          <ul className="flex flex-col gap-1">
            {suggested.map((i) => row(i, (
              <span className="order-last flex gap-1">
                <button type="button" className="btn" onClick={() => void change(i, { status: 'approved' })}>Approve</button>
                <button type="button" className="icon-btn" aria-label="Discard suggestion" title="Discard suggestion" onClick={() => void discard(i)}><X size={14} /></button>
              </span>
            )))}
          </ul>
        </section>
      )}
      {board.length > 0 && (
        <section aria-label="On the board">
          <h3 className="mb-1 text-sm font-bold">On the board</h3>
          <ul className="flex flex-col gap-1">
            {board.map((i) => row(i, (
              <>
                {i.status === 'done' ? <CheckCircle2 size={16} className="text-success" aria-label="Done" /> : <Circle size={16} className="text-muted-foreground" aria-hidden="true" />}
                <span className="chip order-last">{stageLabel(i.status)}</span>
              </>
            ), i.status === 'done'))}
          </ul>
          <p className="mt-1 text-xs text-muted-foreground">Manage these on the Tasks board in the sidebar.</p>
        </section>
      )}
      {loadError !== null && (
        <p role="alert" className="flex items-center gap-2 text-sm">
          <span>{loadError}</span>
          <button type="button" className="btn py-0" onClick={tryAgain}>Retry</button>
        </p>
      )}
      {loadError === null && items.length === 0 && !running && <p className="text-sm text-muted-foreground">No action items yet — generate them from the transcript above.</p>}
    </div>
  );
}
