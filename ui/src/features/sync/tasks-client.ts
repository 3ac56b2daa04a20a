// Action items and the task board's stages in the account; items assigned
// to the user in others' meetings come back from here.
import type { ActionItem } from '../../bridge/records';
import { CloudWriteError, errorInput, iso, parseTime, type SyncCore } from './sync-core';

export const TASK_NOT_CHANGED = 'Sonvel cloud didn\'t change this task: it was removed, or you may not change it.';

export class TasksClient {
  constructor(private core: SyncCore) {}

  async pushActionItem(uid: string, item: ActionItem): Promise<void> {
    try {
      await this.core.write(() => this.core.d.rest.upsert('action_items', [{
        id: item.id, meeting_id: item.meeting_id, owner_id: uid, project_id: item.project_id, title: item.title,
        assignee_name: item.assignee_name, assignee_uid: item.assignee_uid, status: item.status, due: item.due,
        meeting_title: item.meeting_title, created_at: iso(item.created_at), updated_at: iso(item.updated_at),
      }], 'id'));
    } catch (e) {
      this.core.log('pushActionItem: cloud upsert rejected (non-fatal)', errorInput(e).message);
    }
  }

  async deleteActionItem(_uid: string, id: string): Promise<void> { await this.core.d.rest.remove('action_items', [['id', 'eq', id]]); }

  /** Items assigned to the user in others' meetings. */
  async assignedToMe(uid: string): Promise<ActionItem[]> {
    const rows = await this.core.mustSelect<Record<string, unknown>>('action_items', { filters: [['assignee_uid', 'eq', uid], ['owner_id', 'neq', uid]] });
    return rows.map((r) => ({
      ...(r as unknown as ActionItem), created_at: parseTime(r.created_at, 0), updated_at: parseTime(r.updated_at, 0),
    }));
  }

  /** Fails when no row changed: the owner removed the task, or the user may not change it. */
  async setActionItemStatus(_uid: string, id: string, status: string): Promise<void> {
    const rows = await this.core.write(() => this.core.d.rest.update('action_items', { status, updated_at: iso(this.core.d.now()) }, [['id', 'eq', id]]));
    if (Array.isArray(rows) && rows.length === 0) throw new CloudWriteError(TASK_NOT_CHANGED, 403, null);
  }

  /** The stored stages as they are; the board normalises them. */
  async taskStages(uid: string): Promise<unknown> {
    return (await this.core.mustSelect<{ stages: unknown }>('task_stages', { columns: 'stages', filters: [['owner_id', 'eq', uid]] }))[0]?.stages ?? null;
  }

  async pushTaskStages(uid: string, stages: unknown): Promise<void> {
    try {
      await this.core.write(() => this.core.d.rest.upsert('task_stages', [{ owner_id: uid, stages }], 'owner_id'));
    } catch (e) {
      this.core.log('pushTaskStages: cloud upsert rejected (non-fatal)', errorInput(e).message);
    }
  }
}
