// Options of the assignee picker: unassigned, matching members, names used
// before, and the typed name when it is new.
import type { ProjectMember } from '../../bridge/records';

export type AssigneeOption =
  | { kind: 'none'; label: 'Unassigned' }
  | { kind: 'member'; label: string; member: ProjectMember }
  | { kind: 'name'; label: string }
  | { kind: 'typed'; label: string; name: string };

export interface Assignee { assignee_name: string | null; assignee_uid: string | null }

export const memberLabel = (m: ProjectMember) => m.display_name || m.email || m.user_id;
const mailName = (m: ProjectMember) => (m.email ?? '').split('@')[0].toLowerCase();

export function assigneeOptions(
  query: string, members: readonly ProjectMember[], usedNames: readonly string[],
  current: { name: string | null; uid: string | null },
): AssigneeOption[] {
  const q = query.trim().toLowerCase();
  const out: AssigneeOption[] = [];
  if ('unassigned'.includes(q)) out.push({ kind: 'none', label: 'Unassigned' });
  for (const m of members) {
    if (memberLabel(m).toLowerCase().includes(q) || (m.email ?? '').toLowerCase().includes(q)) {
      out.push({ kind: 'member', label: memberLabel(m), member: m });
    }
  }
  const taken = new Set(members.flatMap((m) => [memberLabel(m).toLowerCase(), mailName(m)]));
  const names = new Map<string, string>();
  for (const n of [...usedNames, ...(current.uid === null && current.name ? [current.name] : [])]) {
    const t = n.trim();
    if (t && !taken.has(t.toLowerCase()) && !names.has(t.toLowerCase())) names.set(t.toLowerCase(), t);
  }
  const sorted = [...names.values()].sort((a, b) => a.localeCompare(b));
  for (const n of sorted) if (n.toLowerCase().includes(q)) out.push({ kind: 'name', label: n });
  if (q && !taken.has(q) && !names.has(q)) {
    const typed = query.trim();
    out.push({ kind: 'typed', label: `Assign to “${typed}”`, name: typed });
  }
  return out;
}

export function chooseAssignee(option: AssigneeOption): Assignee {
  switch (option.kind) {
    case 'none': return { assignee_name: null, assignee_uid: null };
    case 'member': {
      const m = option.member;
      return { assignee_name: m.display_name || m.email || 'Member', assignee_uid: m.user_id };
    }
    case 'name': return { assignee_name: option.label, assignee_uid: null };
    case 'typed': return { assignee_name: option.name, assignee_uid: null };
  }
}

/** Where the popup goes: under the trigger, at least 224 px wide, kept 8 px inside the window. */
export function popupPlacement(trigger: { left: number; bottom: number; width: number }, windowWidth: number) {
  const width = Math.max(trigger.width, 224);
  const left = Math.max(8, Math.min(trigger.left, windowWidth - width - 8));
  return { width, left, top: trigger.bottom + 4 };
}
