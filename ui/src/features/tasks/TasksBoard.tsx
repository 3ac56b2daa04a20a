// The tasks view: approved action items of every meeting on a board whose
// columns are the user's stages, the last one terminal. Cards are dragged
// between columns (native drag carrying the task id); every change is shown
// at once and put back when the command fails. Signed in, tasks teammates
// assigned to the user sit beside the own ones and edits reach the account.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { useFields } from '../../components/use-fields';
import { ArrowDown, ArrowUp, Plus, Settings2, Trash2, X } from 'lucide-react';
import { dropTargetForExternal } from '@atlaskit/pragmatic-drag-and-drop/external/adapter';
import { draggable as draggableElement, dropTargetForElements } from '@atlaskit/pragmatic-drag-and-drop/element/adapter';
import { listMeetings } from '../../bridge/commands.gen';
import { FolderOptions } from '../../components/FolderOptions';
import { errorText } from '../../bridge/invoke';
import type { ActionItem, MeetingMeta, Project, ProjectMember } from '../../bridge/records';
import { Dialog } from '../../components/Dialog';
import type { LibraryProps } from '../../shell/slots';
import { type TaskStage, isOverdue, newStageId, taskStages } from './task-stages';
import { track } from '../../services/track';
import { AssigneePicker } from './AssigneePicker';
import { collaboration } from '../../services/collaboration';
import { DueEditor } from './DueEditor';
import { InlineEditor } from '../../components/InlineEditor';
import { type BoardTask, type TaskChange, TaskMirror } from './mirror';

export const TASK_TYPE = 'application/x-sonvel-task';


function Column({ stage, children, count, onDropTask }: {
  stage: TaskStage; count: number; children: React.ReactNode; onDropTask: (taskId: string) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [over, setOver] = useState(false);
  const drop = useRef(onDropTask);
  drop.current = onDropTask;
  useEffect(() => {
    const el = ref.current!;
    const a = dropTargetForElements({
      element: el,
      canDrop: ({ source }) => typeof source.data.taskId === 'string',
      onDragEnter: () => setOver(true), onDragLeave: () => setOver(false),
      onDrop: ({ source }) => { setOver(false); drop.current(String(source.data.taskId)); },
    });
    const b = dropTargetForExternal({
      element: el,
      canDrop: ({ source }) => source.types.includes(TASK_TYPE),
      onDragEnter: () => setOver(true), onDragLeave: () => setOver(false),
      onDrop: ({ source }) => { setOver(false); const id = source.getStringData(TASK_TYPE); if (id) drop.current(id); },
    });
    return () => { a(); b(); };
  }, []);
  return (
    <section ref={ref} aria-label={stage.title} data-column={stage.id}
      className={`flex w-72 shrink-0 flex-col gap-2 rounded-[var(--radius)] border p-2 ${over ? 'border-primary bg-primary/5' : 'border-border bg-card'}`}>
      <h2 className="flex items-center justify-between px-1 text-sm font-semibold">
        <span>{stage.title}</span><span className="text-xs text-muted-foreground">{count}</span>
      </h2>
      {count === 0 && <p className="rounded border border-dashed border-border p-3 text-center text-xs text-muted-foreground">Drop cards here</p>}
      {children}
    </section>
  );
}

function Card({ task, terminal, members, usedNames, folderName, onChange, onDelete, onOpen }: {
  task: BoardTask; terminal: boolean; members: ProjectMember[]; usedNames: string[]; folderName: string | null;
  onChange: (c: TaskChange) => void; onDelete: () => void; onOpen: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => draggableElement({
    element: ref.current!,
    getInitialData: () => ({ taskId: task.id }),
    getInitialDataForExternal: () => ({ [TASK_TYPE]: task.id }),
  }), [task.id]);
  const overdue = isOverdue(task.due, task.status);
  const open = (
    <button type="button" className="self-start text-xs text-muted-foreground underline" onClick={onOpen}>
      Open {task.meeting_title || 'meeting'}{folderName ? ` (${folderName})` : ''}
    </button>
  );
  if (task.shared) {
    return (
      <div ref={ref} data-task={task.id} data-shared="" className="flex cursor-grab flex-col gap-1 rounded border border-border bg-background p-2 text-sm">
        <div className="flex items-start gap-1">
          <span className={`flex-1 ${terminal ? 'line-through text-muted-foreground' : ''}`}>{task.title}</span>
          <span className="chip text-xs" title="Assigned to you from someone else's meeting">shared</span>
        </div>
        {(task.assignee_name || task.due) && (
          <div className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
            {task.assignee_name && <span>{task.assignee_name}</span>}
            {task.due && <span>{task.due}</span>}
          </div>
        )}
        {open}
      </div>
    );
  }
  return (
    <div ref={ref} data-task={task.id} className="flex cursor-grab flex-col gap-1 rounded border border-border bg-background p-2 text-sm">
      <div className="flex items-start gap-1">
        <InlineEditor value={task.title} className={`flex-1 ${terminal ? 'line-through text-muted-foreground' : ''}`}
          onSave={(title) => onChange({ title })} />
        <button type="button" className="btn-icon" aria-label="Delete task" title="Delete task" onClick={onDelete}><Trash2 size={14} /></button>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <AssigneePicker name={task.assignee_name} uid={task.assignee_uid} members={members} usedNames={usedNames}
          onChange={(a) => onChange(a)} />
        <DueEditor due={task.due} status={task.status} onChange={(due) => onChange({ due })} />
        {overdue && <span className="text-xs font-semibold text-destructive">Overdue</span>}
      </div>
      {open}
    </div>
  );
}

export function TasksBoard(props: LibraryProps) {
  const { projects, actions, signedIn } = props;
  const sync = useMemo(() => new TaskMirror(), []);
  const [tasks, setTasks] = useState<BoardTask[] | null>(null);
  const [stages, setStages] = useState<TaskStage[]>(() => taskStages());
  const [meetings, setMeetings] = useState<MeetingMeta[]>([]);
  const [members, setMembers] = useState<Record<string, ProjectMember[]>>({});
  const [{ folder, assignee }, setFilter] = useFields(() => ({ folder: '', assignee: '' }));
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [editingColumns, setEditingColumns] = useState(false);
  const current = useRef<BoardTask[]>([]);
  current.current = tasks ?? [];

  useCancellableJob(({ guard }) => {
    sync.loadTasks().then(
      guard(setTasks),
      // A failed read shows its error, never an empty board.
      guard((e: unknown) => setError(errorText(e))));
    void sync.loadStages(guard(setStages));
    listMeetings<MeetingMeta[]>({ projectId: null }).then(guard((m) => setMeetings(m ?? [])), () => {});
  }, [props.state.refresh, signedIn, sync]);

  const folderIds = useMemo(() => [...new Set((tasks ?? []).map((t) => t.project_id).filter((x): x is string => !!x))], [tasks]);
  useEffect(() => {
    for (const id of folderIds) {
      if (members[id]) continue;
      collaboration().members(id).then((m) => setMembers((x) => ({ ...x, [id]: m })), () => setMembers((x) => ({ ...x, [id]: [] })));
    }
  }, [folderIds, members]);

  const usedNames = useMemo(() => [...new Set((tasks ?? []).map((t) => t.assignee_name ?? '').filter(Boolean))].sort(), [tasks]);
  const shown = (tasks ?? []).filter((t) => (!folder || t.project_id === folder) &&
    (!assignee || (assignee === '\u0000' ? !t.assignee_name : t.assignee_name === assignee)));
  const columnOf = (t: ActionItem) => (stages.some((s) => s.id === t.status) ? t.status : stages[0].id);

  /** Shows the change at once; puts the task back when the command fails. */
  const change = (task: BoardTask, c: TaskChange, run: (before: BoardTask) => Promise<unknown> = (b) => sync.update(b, c)) => {
    const before = current.current.find((t) => t.id === task.id);
    if (!before) return;
    const after = { ...before, ...c };
    setTasks((l) => (l ?? []).map((t) => (t.id === task.id ? after : t)));
    setError(null);
    run(before).catch((e) => {
      setTasks((l) => (l ?? []).map((t) => (t.id === task.id ? before : t)));
      setError(errorText(e));
    });
  };
  const move = (taskId: string, stageId: string) => {
    const t = current.current.find((x) => x.id === taskId);
    const stage = stages.find((s) => s.id === stageId);
    if (t && stage && columnOf(t) !== stageId) change(t, { status: stageId }, (before) => sync.move(before, stage));
  };
  const remove = (task: BoardTask) => {
    const index = current.current.findIndex((t) => t.id === task.id);
    setTasks((l) => (l ?? []).filter((t) => t.id !== task.id));
    sync.remove(task).catch((e) => {
      setTasks((l) => { const next = [...(l ?? [])]; next.splice(Math.max(0, index), 0, task); return next; });
      setError(errorText(e));
    });
  };

  const folderName = (id: string | null) => (id ? projects.find((p) => p.id === id)?.name ?? null : null);
  const empty = tasks !== null && tasks.length === 0;

  return (
    <div className="flex h-full flex-col gap-3 overflow-hidden p-4">
      <header className="flex flex-wrap items-center gap-2">
        <div className="mr-auto">
          <h1 className="text-xl font-bold">Tasks</h1>
          <p className="text-sm text-muted-foreground">Approved action items from all meetings — drag cards between columns.</p>
        </div>
        <select className="field w-auto" aria-label="Folder" value={folder} onChange={(e) => setFilter.folder(e.target.value)}>
          <option value="">All folders</option>
          <FolderOptions projects={projects} />
        </select>
        <select className="field w-auto" aria-label="Assignee" value={assignee} onChange={(e) => setFilter.assignee(e.target.value)}>
          <option value="">Everyone</option>
          <option value={'\u0000'}>Unassigned</option>
          {usedNames.map((n) => <option key={n} value={n}>{n}</option>)}
        </select>
        <button type="button" className="btn" title="Add, rename or reorder columns" onClick={() => setEditingColumns(true)}>
          <Settings2 size={14} /> Columns
        </button>
        <button type="button" className="btn btn-primary" disabled={meetings.length === 0}
          title={meetings.length === 0 ? 'Record or import a meeting first' : undefined} onClick={() => setAdding(true)}>
          <Plus size={14} /> Add task
        </button>
      </header>
      {error && (
        <div role="alert" className="flex items-center gap-2 rounded border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm">
          <span className="flex-1">{error}</span>
          <button type="button" className="btn-icon" aria-label="Dismiss" onClick={() => setError(null)}><X size={14} /></button>
        </div>
      )}
      {tasks === null ? null : empty ? (
        <div className="m-auto max-w-md text-center">
          <h2 className="text-lg font-semibold">No tasks yet</h2>
          <p className="text-sm text-muted-foreground">Tasks are the action items Sonvel pulls from your meeting notes. Open a meeting →</p>
          <p className="text-sm text-muted-foreground">Action items</p>
          <p className="text-sm text-muted-foreground">→ Generate, then approve the ones that matter — they land on this board.</p>
        </div>
      ) : (
        <div className="flex min-h-0 flex-1 gap-3 overflow-x-auto">
          {stages.map((s) => {
            const list = shown.filter((t) => columnOf(t) === s.id);
            return (
              <Column key={s.id} stage={s} count={list.length} onDropTask={(id) => move(id, s.id)}>
                {list.map((t) => (
                  <Card key={t.id} task={t} terminal={s.terminal === true} usedNames={usedNames}
                    members={t.project_id ? members[t.project_id] ?? [] : []} folderName={folderName(t.project_id)}
                    onChange={(c) => change(t, c)} onDelete={() => remove(t)} onOpen={() => void sync.openMeeting(t, (id) => actions.openMeeting(id))} />
                ))}
              </Column>
            );
          })}
        </div>
      )}
      {adding && (
        <AddTaskDialog meetings={meetings} stages={stages} folderName={folderName} sync={sync} onClose={() => setAdding(false)}
          onAdded={(t) => setTasks((l) => [t, ...(l ?? [])])} />
      )}
      {editingColumns && (
        <ColumnsDialog stages={stages} onClose={() => setEditingColumns(false)} onSave={async (list) => {
          const saving = sync.saveStages(list);
          setStages(taskStages());
          await saving.catch((e) => setError(errorText(e)));
        }} />
      )}
    </div>
  );
}

function AddTaskDialog({ meetings, stages, folderName, sync, onClose, onAdded }: {
  meetings: MeetingMeta[]; stages: TaskStage[]; folderName: (id: string | null) => string | null; sync: TaskMirror;
  onClose: () => void; onAdded: (t: ActionItem) => void;
}) {
  const sorted = [...meetings].sort((a, b) => b.created_at - a.created_at);
  const [title, setTitle] = useState('');
  const [meetingId, setMeetingId] = useState(sorted[0]?.id ?? '');
  const [status, setStatus] = useState(stages[0].id);
  const [due, setDue] = useState('');
  const [error, setError] = useState<string | null>(null);
  const add = async () => {
    if (!title.trim() || !meetingId) return;
    try {
      const t = await sync.add({ meetingId, title: title.trim(), due: due || null, status });
      onAdded(t);
      track('task_created', { source: 'tasks_view' });
      onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Dialog title="Add a task" onClose={onClose}>
      <h2 className="mb-2 text-lg font-semibold">Add a task</h2>
      <p className="mb-3 text-sm text-muted-foreground">Tasks belong to a meeting — pick which one this relates to. It lands on the board straight away; set an assignee on the card after.</p>
      <label className="mb-2 block text-sm">Task
        <input className="field" placeholder="What needs doing?" value={title} onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Enter') void add(); }} />
      </label>
      <label className="mb-2 block text-sm">Meeting
        <select className="field" value={meetingId} onChange={(e) => setMeetingId(e.target.value)}>
          {sorted.map((m) => <option key={m.id} value={m.id}>{m.title}{folderName(m.project_id) ? ` — ${folderName(m.project_id)}` : ''}</option>)}
        </select>
      </label>
      <label className="mb-2 block text-sm">Column
        <select className="field" value={status} onChange={(e) => setStatus(e.target.value)}>
          {stages.map((s) => <option key={s.id} value={s.id}>{s.title}</option>)}
        </select>
      </label>
      <label className="mb-3 block text-sm">Due (optional)
        <input type="date" className="field" value={due} onChange={(e) => setDue(e.target.value)} />
      </label>
      {error && <p role="alert" className="mb-2 text-sm text-destructive">{error}</p>}
      <div className="flex justify-end gap-2">
        <button type="button" className="btn" onClick={onClose}>Cancel</button>
        <button type="button" className="btn btn-primary" disabled={!title.trim() || !meetingId} onClick={() => void add()}>Add task</button>
      </div>
    </Dialog>
  );
}

function ColumnsDialog({ stages, onClose, onSave }: { stages: TaskStage[]; onClose: () => void; onSave: (s: TaskStage[]) => Promise<void> }) {
  const [working, setWorking] = useState(() => stages.filter((s) => !s.terminal).map((s) => ({ ...s })));
  const [terminal, setTerminal] = useState(stages.find((s) => s.terminal)?.title ?? 'Done');
  const swap = (i: number, j: number) => setWorking((w) => { const n = [...w]; [n[i], n[j]] = [n[j], n[i]]; return n; });
  return (
    <Dialog title="Board columns" onClose={onClose} width={480}>
      <h2 className="mb-2 text-lg font-semibold">Board columns</h2>
      <p className="mb-3 text-sm text-muted-foreground">Add, rename or reorder your working columns. Tasks in a deleted column move back to the first column. Cloud sync tracks the standard To do / In progress / Done lifecycle.</p>
      <ul className="mb-2 flex flex-col gap-1">
        {working.map((s, i) => (
          <li key={s.id} className="flex items-center gap-1">
            <button type="button" className="btn-icon" aria-label="Move up" disabled={i === 0} onClick={() => swap(i, i - 1)}><ArrowUp size={14} /></button>
            <button type="button" className="btn-icon" aria-label="Move down" disabled={i === working.length - 1} onClick={() => swap(i, i + 1)}><ArrowDown size={14} /></button>
            <input className="field flex-1" aria-label="Column title" value={s.title}
              onChange={(e) => setWorking((w) => w.map((x) => (x.id === s.id ? { ...x, title: e.target.value } : x)))} />
            <button type="button" className="btn-icon" aria-label="Delete column" disabled={working.length === 1}
              title={working.length === 1 ? 'Keep at least one column' : undefined}
              onClick={() => setWorking((w) => w.filter((x) => x.id !== s.id))}><Trash2 size={14} /></button>
          </li>
        ))}
      </ul>
      <button type="button" className="btn mb-3" onClick={() => setWorking((w) => [...w, { id: newStageId(), title: 'New column' }])}>Add column</button>
      <label className="mb-3 block text-sm">Terminal column (crosses tasks out)
        <input className="field" value={terminal} onChange={(e) => setTerminal(e.target.value)} />
      </label>
      <div className="flex justify-end gap-2">
        <button type="button" className="btn" onClick={onClose}>Cancel</button>
        <button type="button" className="btn btn-primary" onClick={async () => {
          await onSave([...working.map((s) => ({ id: s.id, title: s.title.trim() || 'Untitled' })), { id: 'done', title: terminal.trim() || 'Done', terminal: true }]);
          onClose();
        }}>Save columns</button>
      </div>
    </Dialog>
  );
}
