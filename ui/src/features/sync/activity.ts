// What the notifications bell shows: unread team activity, overdue tasks of
// the user, the colleague hint, and the badge that sums them up.
import type { ActionItem } from '../../bridge/records';
import type { KeyValueStore } from '../../services/kv-store';
import { isOverdue } from '../tasks';
import type { ActivityRow } from './sharing-client';

export const LAST_SEEN_KEY = 'sonvel.activity.lastSeen';

export const lastSeen = (store: KeyValueStore) => Number(store.getItem(LAST_SEEN_KEY) ?? 0) || 0;

/** Notifications newer than the last opening of the panel, written by someone else. */
export function unreadActivity(rows: ActivityRow[], seen: number, uid: string | null): ActivityRow[] {
  return rows.filter((r) => r.actor_id !== uid && Date.parse(r.created_at) > seen);
}

/** The user's own overdue tasks (suggestions aside), by due text. */
export function overdueTasks(items: ActionItem[], now: Date): ActionItem[] {
  return items.filter((i) => i.status !== 'suggested' && isOverdue(i.due, i.status, now))
    .sort((a, b) => (a.due ?? '').localeCompare(b.due ?? ''));
}

export type Badge = { kind: 'count'; count: number; title: string } | { kind: 'dot' } | null;

export function bellBadge(o: { showOverdue: boolean; overdue: number; unread: number; nudgeUnseen: boolean }): Badge {
  if (o.showOverdue && o.overdue > 0) return { kind: 'count', count: o.overdue, title: `${o.overdue} overdue task${o.overdue > 1 ? 's' : ''}` };
  return o.unread > 0 || o.nudgeUnseen ? { kind: 'dot' } : null;
}

export interface Nudge { domain: string; count: number }
export function readNudge(store: KeyValueStore): Nudge | null {
  try {
    const v = JSON.parse(store.getItem('sonvel.teammates.nudge') ?? 'null') as Nudge | null;
    return v && typeof v.domain === 'string' && typeof v.count === 'number' && v.count > 0 ? v : null;
  } catch {
    return null;
  }
}
export const nudgeText = (n: Nudge) => `${n.count} ${n.count === 1 ? 'person' : 'people'} from ${n.domain} also use Sonvel`;

export type Audience = 'you' | 'team' | 'other';
export function audienceOf(r: ActivityRow, uid: string | null): Audience {
  if (r.recipient_id == null) return 'team';
  return r.recipient_id === uid ? 'you' : 'other';
}

/** The empty text of the activity list. */
export function emptyText(o: { forMe: boolean; hasOverdue: boolean }): string {
  if (o.forMe) return 'Nothing addressed to you yet.';
  return o.hasOverdue ? 'No team activity yet.' : 'You\'re all caught up.';
}

/** Shared meetings grouped by folder (no folder: "Shared meetings"), groups by name. */
export function groupShared<T extends { project_name: string | null }>(rows: T[]): { name: string; rows: T[] }[] {
  const groups = new Map<string, T[]>();
  for (const r of rows) {
    const name = r.project_name || 'Shared meetings';
    groups.set(name, [...(groups.get(name) ?? []), r]);
  }
  return [...groups].sort(([a], [b]) => a.localeCompare(b)).map(([name, rs]) => ({ name, rows: rs }));
}

/** A member's name in the share dialog. */
export function memberLabel(m: { user_id: string; email: string | null; display_name: string | null }, uid: string | null): string {
  const name = m.display_name || m.email || m.user_id.slice(0, 8);
  return m.user_id === uid ? `${name} (you)` : name;
}
