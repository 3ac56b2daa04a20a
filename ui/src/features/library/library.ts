// Library rules without the page: the sidebar's folder tree, the drop rule,
// the stored expanded set, and the meetings list's rows (starred, then days).
import { groupByDay } from '../../bridge/format';
import type { MeetingMeta, MeetingTag, Project, Tag } from '../../bridge/records';

export const MEETING_DRAG = 'application/x-sonvel-meeting';
export const PROJECT_DRAG = 'application/x-sonvel-project';

export interface FolderRow { project: Project; depth: number; hasChildren: boolean; expanded: boolean }

function childrenMap(projects: readonly Project[]): { roots: Project[]; children: Map<string, Project[]> } {
  const ids = new Set(projects.map((p) => p.id));
  const children = new Map<string, Project[]>();
  const roots: Project[] = [];
  for (const p of projects) {
    const parent = p.parent_id ?? null;
    if (parent === null || parent === p.id || !ids.has(parent)) roots.push(p);
    else {
      let list = children.get(parent);
      if (!list) children.set(parent, (list = []));
      list.push(p);
    }
  }
  return { roots, children };
}

const starredFirst = (list: readonly Project[]) =>
  [...list.filter((p) => p.is_favorite), ...list.filter((p) => !p.is_favorite)];

/**
 * Visible folder rows: roots are folders without a known parent; starred first
 * on each level, else in list order; children only under expanded folders.
 */
export function folderRows(projects: readonly Project[], expanded: ReadonlySet<string>): FolderRow[] {
  const { roots, children } = childrenMap(projects);
  const out: FolderRow[] = [];
  const seen = new Set<string>();
  const walk = (p: Project, depth: number) => {
    if (seen.has(p.id)) return;
    seen.add(p.id);
    const kids = children.get(p.id) ?? [];
    const open = expanded.has(p.id);
    out.push({ project: p, depth, hasChildren: kids.length > 0, expanded: open });
    if (open) for (const c of starredFirst(kids)) walk(c, depth + 1);
  };
  for (const r of starredFirst(roots)) walk(r, 0);
  // Folders caught in a parent cycle are reachable from no root: list them at the top.
  const reachable = new Set<string>();
  const reach = (id: string) => {
    if (reachable.has(id)) return;
    reachable.add(id);
    for (const c of children.get(id) ?? []) reach(c.id);
  };
  for (const r of roots) reach(r.id);
  for (const p of projects) {
    if (reachable.has(p.id)) continue;
    reach(p.id);
    walk(p, 0);
  }
  return out;
}

/** Folders in tree order with every level open (the "Move to folder" submenu). */
export function allFolderRows(projects: readonly Project[]): FolderRow[] {
  return folderRows(projects, new Set(projects.map((p) => p.id)));
}

/** Whether `target` lies in the subtree of `folder` (itself included). A visited set stops at cycles. */
export function inSubtree(projects: readonly Project[], folder: string, target: string): boolean {
  const parentOf = new Map(projects.map((p) => [p.id, p.parent_id ?? null]));
  const visited = new Set<string>();
  let at: string | null = target;
  while (at !== null && !visited.has(at)) {
    if (at === folder) return true;
    visited.add(at);
    at = parentOf.get(at) ?? null;
  }
  return false;
}

export type Drop = { kind: 'move-meeting'; meetingId: string; folderId: string | null }
  | { kind: 'reparent'; folderId: string; parentId: string | null } | null;

/** What a drop onto a folder (null: "All meetings") asks for; foreign drags and drops into the own subtree ask nothing. */
export function dropAction(
  projects: readonly Project[], target: string | null, data: { meeting?: string; project?: string },
): Drop {
  if (data.meeting) return { kind: 'move-meeting', meetingId: data.meeting, folderId: target };
  const dragged = data.project;
  if (!dragged || dragged === target) return null;
  if (target !== null && inSubtree(projects, dragged, target)) return null;
  return { kind: 'reparent', folderId: dragged, parentId: target };
}

export function parseExpanded(raw: string | null): Set<string> {
  try {
    const v = JSON.parse(raw ?? '[]');
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}

/** The folder with its whole subtree, folder first (breadth-first); cycles end the walk. */
export function subtreeIds(projects: readonly Project[], id: string): string[] {
  const { children } = childrenMap(projects);
  const out = [id];
  const seen = new Set(out);
  for (let i = 0; i < out.length; i++) {
    for (const c of children.get(out[i]) ?? []) if (!seen.has(c.id)) { seen.add(c.id); out.push(c.id); }
  }
  return out;
}

export function tagsByMeeting(tags: readonly Tag[], links: readonly MeetingTag[]): Map<string, Tag[]> {
  const byId = new Map(tags.map((t) => [t.id, t]));
  const out = new Map<string, Tag[]>();
  for (const l of links) {
    const t = byId.get(l.tag_id);
    if (!t) continue;
    let list = out.get(l.meeting_id);
    if (!list) out.set(l.meeting_id, (list = []));
    list.push(t);
  }
  return out;
}

export type ListRow =
  | { kind: 'heading'; key: string; label: string; starred: boolean }
  | { kind: 'meeting'; key: string; meeting: MeetingMeta; fullDate: boolean };

/** Starred meetings first (only there), then the rest by local day in list order. */
export function listRows(meetings: readonly MeetingMeta[], now: Date): ListRow[] {
  const rows: ListRow[] = [];
  const starred = meetings.filter((m) => m.is_favorite);
  if (starred.length > 0) {
    rows.push({ kind: 'heading', key: 'h:starred', label: 'Starred', starred: true });
    for (const m of starred) rows.push({ kind: 'meeting', key: m.id, meeting: m, fullDate: true });
  }
  for (const g of groupByDay(meetings.filter((m) => !m.is_favorite), (m) => m.created_at, now)) {
    rows.push({ kind: 'heading', key: `h:${g.key}`, label: g.label, starred: false });
    for (const m of g.items) rows.push({ kind: 'meeting', key: m.id, meeting: m, fullDate: false });
  }
  return rows;
}
