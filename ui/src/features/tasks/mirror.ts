// The task board's hosted side: tasks from teammates' meetings assigned to
// the user, one stage list on every device, and the hosted copy of each own
// task edit. The local command always comes first; hosted writes after it are
// logged and ignored when they fail, except the status of a shared task,
// which lives only in the hosted row. Signed out, or without a hosted account
// in this build, only the local commands run.
import { errorText } from '../../bridge/invoke';
import {
  addActionItem, deleteActionItem, getTaskStages, listActionItems, setTaskStages, updateActionItem,
} from '../../bridge/commands.gen';
import type { ActionItem } from '../../bridge/records';
import { normalizeStages, saveTaskStages, taskStages, type TaskStage } from './task-stages';

/** A card on the board; `shared` ones come from someone else's meeting. */
export type BoardTask = ActionItem & { shared?: boolean };

export type TaskChange = Partial<Pick<ActionItem, 'title' | 'assignee_name' | 'assignee_uid' | 'due' | 'status'>>;

/** The hosted calls the board makes (the hosted mirror answers them), and who is signed in. */
export interface TaskCloud {
  userId(): string | null;
  sync: {
    assignedToMe(uid: string): Promise<ActionItem[]>;
    pushActionItem(uid: string, item: ActionItem): Promise<void>;
    deleteActionItem(uid: string, id: string): Promise<void>;
    setActionItemStatus(uid: string, id: string, status: string): Promise<void>;
    taskStages(uid: string): Promise<unknown>;
    pushTaskStages(uid: string, stages: unknown): Promise<void>;
    displayName(uid: string): Promise<string>;
    notify(uid: string, actorName: string, n: {
      recipient_id?: string | null; project_id?: string | null; kind: string; title: string; body?: string; meeting_id?: string | null;
    }): Promise<void>;
    pullMeeting(uid: string, id: string): Promise<boolean>;
  };
}

let installed: TaskCloud | null = null;
/** Set by the main page once the hosted mirror runs; null again when it stops. */
export function setTaskCloud(c: TaskCloud | null): void { installed = c; }
export function taskCloud(): TaskCloud | null { return installed; }

/** Own tasks first; a shared task whose id is already on the board is dropped. */
export function mergeTasks(own: readonly ActionItem[], shared: readonly ActionItem[]): BoardTask[] {
  const out: BoardTask[] = [...own];
  const seen = new Set(own.map((t) => t.id));
  for (const t of shared) {
    if (seen.has(t.id) || t.status === 'suggested') continue;
    seen.add(t.id);
    out.push({ ...t, shared: true });
  }
  return out;
}

const SHARED_READ_ONLY = 'Tasks from someone else\'s meeting can only be moved between columns.';
const SHARED_MOVE_SIGNED_OUT = 'Sign in (Settings → Account) to move tasks from teammates\' meetings.';

export class TaskMirror {
  private queues = new Map<string, Promise<unknown>>();
  private pending = new Set<Promise<unknown>>();

  constructor(private cloud: TaskCloud | null = taskCloud(), private log: (...parts: unknown[]) => void = console.warn) {}

  private signedIn(): string | null { return this.cloud?.userId() ?? null; }

  /** Hosted work after a local change: per task one after another, never failing the change. */
  private after(key: string, fn: (uid: string, sync: TaskCloud['sync']) => Promise<unknown>): void {
    const uid = this.signedIn();
    if (!uid || !this.cloud) return;
    const sync = this.cloud.sync;
    const next = (this.queues.get(key) ?? Promise.resolve()).then(() => fn(uid, sync))
      .catch((e) => this.log('tasks: cloud mirror failed (non-fatal)', errorText(e)));
    this.queues.set(key, next);
    this.pending.add(next);
    void next.finally(() => {
      this.pending.delete(next);
      if (this.queues.get(key) === next) this.queues.delete(key);
    });
  }

  /** Resolves once every hosted write started so far has finished. */
  async settled(): Promise<void> {
    while (this.pending.size > 0) await Promise.all([...this.pending]);
  }

  /** Approved tasks of this computer, then the ones teammates assigned to the user. */
  async loadTasks(): Promise<BoardTask[]> {
    const own = ((await listActionItems<ActionItem[]>({ meetingId: null })) ?? []).filter((t) => t.status !== 'suggested');
    const uid = this.signedIn();
    if (!uid || !this.cloud) return own;
    let shared: ActionItem[] = [];
    try {
      shared = await this.cloud.sync.assignedToMe(uid);
    } catch (e) {
      this.log('tasks: shared tasks not loaded', errorText(e));
    }
    return mergeTasks(own, shared);
  }

  /**
   * The stage list: the stored one, then, signed in, the account's, which
   * wins everywhere; an account without one gets this computer's. `show` is
   * called with each list that replaces what the board shows.
   */
  async loadStages(show: (s: TaskStage[]) => void): Promise<void> {
    let stored: TaskStage[] | null = null;
    try {
      const json = await getTaskStages<string | null>();
      if (json) {
        stored = normalizeStages(JSON.parse(json));
        saveTaskStages(stored);
        show(stored);
      }
    } catch { /* the list kept in local storage stays */ }
    const uid = this.signedIn();
    if (!uid || !this.cloud) return;
    let hosted: unknown;
    try {
      hosted = await this.cloud.sync.taskStages(uid);
    } catch (e) {
      // Unread is not absent: writing ours now could replace the account's list.
      this.log('tasks: cloud stages not read', errorText(e));
      return;
    }
    if (hosted == null) {
      await this.cloud.sync.pushTaskStages(uid, stored ?? taskStages());
      return;
    }
    const s = normalizeStages(hosted);
    saveTaskStages(s);
    show(s);
    await setTaskStages({ json: JSON.stringify(s) }).catch((e) => this.log('tasks: stages not stored', e));
  }

  /** Saves the columns here, in the backend and in the account; a backend refusal is thrown after. */
  async saveStages(list: TaskStage[]): Promise<TaskStage[]> {
    const s = normalizeStages(list);
    saveTaskStages(s);
    let failure: unknown = null;
    await setTaskStages({ json: JSON.stringify(s) }).catch((e) => { failure = e; });
    this.after('stages', (uid, sync) => sync.pushTaskStages(uid, s));
    if (failure !== null) throw failure;
    return s;
  }

  /** An own task changed: the local command, then its hosted copy and, for a newly assigned teammate, a notice. */
  async update(before: BoardTask, change: TaskChange): Promise<ActionItem> {
    if (before.shared) throw new Error(SHARED_READ_ONLY);
    const next = { ...before, ...change };
    const saved = await updateActionItem<ActionItem>({
      id: next.id, title: next.title, assigneeName: next.assignee_name, assigneeUid: next.assignee_uid, due: next.due, status: next.status,
    });
    const item: ActionItem = { ...next, ...(saved ?? {}) };
    this.push(item);
    // A suggestion tells nobody; approving one that was matched to a teammate does.
    const newlyTheirs = item.assignee_uid !== before.assignee_uid || before.status === 'suggested';
    if (item.assignee_uid && item.status !== 'suggested' && newlyTheirs) this.tellAssignee(item);
    return item;
  }

  /** A new task from the board: stored here, then copied to the account. */
  async add(a: { meetingId: string; title: string; due: string | null; status: string }): Promise<ActionItem> {
    const item = await addActionItem<ActionItem>({ meetingId: a.meetingId, title: a.title, assigneeName: null, assigneeUid: null, due: a.due, status: a.status });
    this.push(item);
    return item;
  }

  async remove(task: ActionItem): Promise<void> {
    await deleteActionItem({ id: task.id });
    // Suggestions never went up.
    if (task.status !== 'suggested') this.after(task.id, (uid, sync) => sync.deleteActionItem(uid, task.id));
  }

  /**
   * Moves a card. A shared task changes only in the hosted row (its failure
   * is thrown so the board can put the card back); an own one like any edit.
   * Into the terminal stage the folder's team hears who completed it.
   */
  async move(task: BoardTask, stage: TaskStage): Promise<ActionItem> {
    let moved: ActionItem;
    if (task.shared) {
      const uid = this.signedIn();
      if (!uid || !this.cloud) throw new Error(SHARED_MOVE_SIGNED_OUT);
      await this.cloud.sync.setActionItemStatus(uid, task.id, stage.id);
      moved = { ...task, status: stage.id };
    } else {
      moved = await this.update(task, { status: stage.id });
    }
    if (stage.terminal && task.project_id) this.tellDone(moved);
    return moved;
  }

  /** Before a shared task's meeting opens it is fetched from the account; failing that it opens as it is. */
  async openMeeting(task: BoardTask, open: (id: string) => void): Promise<void> {
    const uid = this.signedIn();
    if (task.shared && uid && this.cloud) {
      await this.cloud.sync.pullMeeting(uid, task.meeting_id).catch((e) => this.log('tasks: meeting not pulled', e));
    }
    open(task.meeting_id);
  }

  private push(item: ActionItem): void {
    if (item.status === 'suggested') return;
    this.after(item.id, (uid, sync) => sync.pushActionItem(uid, item));
  }

  private tellDone(task: ActionItem): void {
    this.after(`notice:${task.id}`, async (uid, sync) => {
      const name = await sync.displayName(uid);
      await sync.notify(uid, name, {
        kind: 'task_done', title: `${name} completed a task`, body: task.title, project_id: task.project_id, meeting_id: task.meeting_id,
      });
    });
  }

  private tellAssignee(task: ActionItem): void {
    this.after(`notice:${task.id}`, async (uid, sync) => {
      if (task.assignee_uid === uid) return;
      const name = await sync.displayName(uid);
      await sync.notify(uid, name, {
        recipient_id: task.assignee_uid, kind: 'task_assigned', title: `${name} assigned you a task`, body: task.title,
        project_id: task.project_id, meeting_id: task.meeting_id,
      });
    });
  }
}
