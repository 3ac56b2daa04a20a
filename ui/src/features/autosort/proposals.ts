// Folder proposals for auto-sort from frequent title words and a sample of
// meetings (by the model when one is set up), and their approval, which
// creates or renames the folders and saves the approved list.
import { createProject, listMeetings, listProjects, renameProject } from '../../bridge/commands.gen';
import type { MeetingMeta, Project } from '../../bridge/records';
import type { KeyValueStore } from '../../services/kv-store';
import type { Track } from '../../services/ai/generate';
import { firstJsonObject, normalizeFolderName } from './parse';
import { type ApprovedFolder, type SortConfig, type SortDeps, folderPath, readConfig, writeConfig } from './sort';

const STOP = new Set(('a an and the of for to with in on at by from vs x re fw fwd my our your meeting meetings call calls sync catch up ' +
  'catchup check checkin chat session sessions weekly daily monthly quarterly biweekly review update updates discussion intro ' +
  'notes recording recorded untitled new team internal external follow followup mon tue wed thu fri sat sun monday tuesday ' +
  'wednesday thursday friday jan feb mar apr may jun jul aug sep sept oct nov dec am pm teams zoom otter').split(' '));

export interface Term { term: string; count: number; examples: string[] }

export function titleTerms(titles: readonly string[]): Term[] {
  const map = new Map<string, Term>();
  for (const title of titles) {
    const words = title.toLowerCase().replace(/[^\p{L}\p{N} ]/gu, ' ').split(/\s+/)
      .filter((w) => w.length > 1 && !/^\d+$/.test(w) && !STOP.has(w));
    const terms = new Set<string>(words);
    for (let i = 0; i + 1 < words.length; i++) terms.add(`${words[i]} ${words[i + 1]}`);
    for (const t of terms) {
      const e = map.get(t) ?? { term: t, count: 0, examples: [] };
      e.count++;
      if (e.examples.length < 3) e.examples.push(title);
      map.set(t, e);
    }
  }
  const sorted = [...map.values()].filter((t) => t.count >= 3)
    .sort((a, b) => b.count - a.count || b.term.length - a.term.length);
  const kept: Term[] = [];
  for (const t of sorted) {
    if (!t.term.includes(' ') && kept.some((k) => k.term.includes(' ') && k.term.split(' ').includes(t.term) && k.count >= 0.8 * t.count)) continue;
    kept.push(t);
    if (kept.length >= 40) break;
  }
  return kept;
}

export interface Proposal { name: string; hint: string; id: string | null; include: boolean }

export const PROPOSE_INSTRUCTION = [
  'You design a folder structure for someone\'s meeting library so they can browse past meetings by topic.',
  'Propose 5–30 folders. Reuse the EXISTING folders where they fit (same name). Make folders specific and recurring — e.g. "Coaching — Tovani", "Quillon — Pricing engine" — not one-offs. Avoid catch-alls like "Misc" or "Meetings".',
  'Reply with ONLY one JSON object, no prose, no fences:',
  '{"folders": [{"name": "<folder name>", "hint": "<what belongs here, <= 15 words>"}]}',
].join('\n');

export const NO_MODEL_NOTE = 'No AI model is set up, so these come from your existing folders and frequent title words.';
export const FAILED_NOTE = "The AI proposal didn't work out, so these come from your existing folders and frequent title words.";

const titleCase = (s: string) => s.replace(/(^|\s)(\p{L})/gu, (_m, sp: string, c: string) => sp + c.toUpperCase());

export function proposalInput(paths: string[], terms: Term[], sample: { title: string; snippet: string }[]): string {
  let input = `EXISTING FOLDERS:\n${paths.length ? paths.map((p) => `- ${p}`).join('\n') : '(none)'}\n\n` +
    `FREQUENT TITLE TERMS (term ×count: example titles):\n${terms.map((t) => `- ${t.term} ×${t.count}: ${t.examples.join(' | ')}`).join('\n')}`;
  let head = '\n\nSAMPLE MEETINGS (title: content):';
  for (const s of sample) {
    const line = `\n- ${s.title}: ${s.snippet.replace(/\s+/g, ' ').trim().slice(0, 220)}`;
    if (input.length + head.length + line.length + 40 > 16000) break;
    input += head + line;
    head = '';
  }
  return input;
}

export function parseProposals(reply: string, existing: { id: string; name: string; path: string }[]): Proposal[] {
  const v = JSON.parse(firstJsonObject(reply)) as { folders?: unknown };
  if (!Array.isArray(v.folders)) throw new Error('folders must be an array');
  const out: Proposal[] = [];
  for (const f of v.folders) {
    const name = typeof f?.name === 'string' ? f.name.trim().slice(0, 60) : '';
    if (!name || out.some((p) => normalizeFolderName(p.name) === normalizeFolderName(name))) continue;
    const ex = existing.find((e) => normalizeFolderName(e.path) === normalizeFolderName(name) || normalizeFolderName(e.name) === normalizeFolderName(name));
    out.push({ name: ex ? ex.path : name, hint: typeof f?.hint === 'string' ? f.hint.trim().slice(0, 140) : '', id: ex?.id ?? null, include: true });
  }
  if (out.length === 0) throw new Error('no usable folders in reply');
  for (const e of existing) if (!out.some((p) => p.id === e.id)) out.push({ name: e.path, hint: '', id: e.id, include: true });
  return out;
}

export function fallbackProposals(existing: { id: string; path: string }[], terms: Term[], approved: Set<string>): Proposal[] {
  const out: Proposal[] = existing.map((e) => ({ name: e.path, hint: '', id: e.id, include: approved.has(e.id) }));
  for (const t of terms) {
    if (out.length - existing.length >= 15) break;
    const name = titleCase(t.term);
    if (out.some((p) => p.name.toLowerCase() === name.toLowerCase())) continue;
    out.push({ name, hint: `Titles mentioning "${t.term}" (${t.count})`, id: null, include: true });
  }
  return out;
}

export async function proposeFolders(
  deps: Pick<SortDeps, 'generate' | 'autogenModel' | 'route' | 'store'>,
): Promise<{ proposals: Proposal[]; note: string | null }> {
  const projects = (await listProjects<Project[]>()) ?? [];
  const existing = projects.map((p) => ({ id: p.id, name: p.name, path: folderPath(projects, p.id) }));
  const meetings = (await listMeetings<MeetingMeta[]>({ projectId: null })) ?? [];
  const terms = titleTerms(meetings.map((m) => m.title));
  const approved = new Set((readConfig(deps.store)?.folders ?? []).map((f) => f.id));
  const model = deps.autogenModel();
  if (deps.route(model) === 'none') return { proposals: fallbackProposals(existing, terms, approved), note: NO_MODEL_NOTE };
  const k = Math.max(1, Math.floor(meetings.length / 60));
  const sample = meetings.filter((_m, i) => i % k === 0).slice(0, 60).map((m) => ({ title: m.title, snippet: m.snippet ?? '' }));
  try {
    const reply = await deps.generate(proposalInput(existing.map((e) => e.path), terms, sample), PROPOSE_INSTRUCTION, model, { interactive: true });
    return { proposals: parseProposals(reply, existing), note: null };
  } catch {
    return { proposals: fallbackProposals(existing, terms, approved), note: FAILED_NOTE };
  }
}

/** Creates or renames what the included proposals name, then saves the approved list. */
export async function approveFolders(proposals: readonly Proposal[], store: KeyValueStore, now: number, track: Track): Promise<SortConfig> {
  track('feature_used', { feature: 'auto_sort', action: 'folders_approved' });
  let projects = (await listProjects<Project[]>()) ?? [];
  const folders: ApprovedFolder[] = [];
  for (const p of proposals) {
    if (!p.include || !p.name.trim()) continue;
    if (p.id && projects.some((x) => x.id === p.id)) {
      const cur = projects.find((x) => x.id === p.id)!;
      const leaf = p.name.split(' / ').pop()!.trim();
      if (p.name !== folderPath(projects, p.id) && leaf !== cur.name && leaf) await renameProject({ id: p.id, name: leaf });
      folders.push({ id: p.id, hint: p.hint });
      continue;
    }
    let parent: string | null = null;
    for (const level of p.name.split(' / ').map((s) => s.trim()).filter(Boolean)) {
      const found = projects.find((x) => x.name.toLowerCase() === level.toLowerCase() && (x.parent_id ?? null) === parent);
      if (found) { parent = found.id; continue; }
      const made: Project = await createProject<Project>({ name: level, parentId: parent });
      projects = [...projects, made];
      parent = made.id;
    }
    if (parent && !folders.some((f) => f.id === parent)) folders.push({ id: parent, hint: p.hint });
  }
  const cfg = { folders, approvedAt: now };
  writeConfig(store, cfg);
  return cfg;
}
