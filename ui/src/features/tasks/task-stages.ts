// The task board's stages (stored list, normalised) and the overdue rule.
import { dayKey } from '../../bridge/format';
import { KEYS } from '../../services/settings';
import { readKey, writeKey } from '../../services/kv-store';

export interface TaskStage { id: string; title: string; terminal?: boolean }

export const DEFAULT_STAGES: readonly TaskStage[] = [
  { id: 'approved', title: 'To do' },
  { id: 'in_progress', title: 'In progress' },
  { id: 'done', title: 'Done', terminal: true },
];

export function normalizeStages(list: unknown): TaskStage[] {
  const items = Array.isArray(list) ? list : [];
  const isObj = (s: unknown): s is Record<string, unknown> => typeof s === 'object' && s !== null;
  const terminalStage = items.find((s) => isObj(s) && (s.terminal === true || s.id === 'done')) as
    | Record<string, unknown> | undefined;
  const terminalTitle = (typeof terminalStage?.title === 'string' && terminalStage.title.trim()) || 'Done';
  const kept: TaskStage[] = [];
  const seen = new Set<string>();
  for (const s of items) {
    if (!isObj(s)) continue;
    const { id, title, terminal } = s;
    if (typeof id !== 'string' || id === '' || typeof title !== 'string') continue;
    if (terminal === true || id === 'done' || id === 'suggested' || seen.has(id)) continue;
    seen.add(id);
    kept.push({ id, title: title.trim() || id });
  }
  if (kept.length === 0) kept.push({ id: 'approved', title: 'To do' });
  kept.push({ id: 'done', title: terminalTitle, terminal: true });
  return kept;
}

export function taskStages(): TaskStage[] {
  const raw = readKey(KEYS.taskStages);
  if (raw === null) return DEFAULT_STAGES.map((s) => ({ ...s }));
  try {
    const v = JSON.parse(raw);
    if (!Array.isArray(v) || v.length === 0) return DEFAULT_STAGES.map((s) => ({ ...s }));
    return normalizeStages(v);
  } catch {
    return DEFAULT_STAGES.map((s) => ({ ...s }));
  }
}

export function saveTaskStages(list: TaskStage[]): void {
  writeKey(KEYS.taskStages, JSON.stringify(normalizeStages(list)));
}

export function newStageId(random: () => number = Math.random): string {
  let s = 'stage_';
  for (let i = 0; i < 7; i++) s += Math.floor(random() * 36).toString(36);
  return s;
}

export function stageById(stages: TaskStage[], id: string): TaskStage {
  return stages.find((s) => s.id === id) ?? stages[0];
}

export function isOverdue(due: string | null | undefined, status: string, now: Date = new Date()): boolean {
  if (!due || status === 'done') return false;
  const d = due.trim();
  if (/^\d{4}-\d{2}-\d{2}$/.test(d)) return d < dayKey(now);
  const t = Date.parse(d);
  return !Number.isNaN(t) && t < now.getTime();
}
