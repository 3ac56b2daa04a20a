// The texts a folder rule shows: its actions line, the message after Run
// now, and the history line built from a run's detail.
import type { FolderRuleRun, RunDetail } from './run';
import type { RuleConfig } from './schedule';

export const DESTINATION_LABELS: Record<string, [string, string]> = {
  dovmer_pack: ['Dovmer (proposed actions)', "Sends each new meeting's summary and action items to Dovmer as proposed actions."],
  dovmer: ['Dovmer Delivery', 'Sends approved action items as delivery tickets.'],
  kestrin_lead_flow: ['Pavondi CRM (create lead)', 'Creates a lead for the first person from outside your company, or logs the meeting on their deal.'],
};

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export function actionsLine(cfg: RuleConfig, tagName: (id: string) => string): string {
  const parts: string[] = [];
  if (cfg.digest.enabled) parts.push('digest');
  if (cfg.extract_tasks) parts.push('extract tasks');
  for (const t of cfg.automation_tag_ids) parts.push(`automation “${tagName(t)}”`);
  for (const s of cfg.sends) parts.push(`send → ${DESTINATION_LABELS[s.destination]?.[0] ?? s.destination}`);
  return parts.length ? parts.join(' · ') : 'no actions';
}

export function runMessage(name: string, r: { ran: boolean; busy?: boolean; status?: string; meetingCount?: number }): string {
  if (r.busy) return `${name}: Already running. Wait for it to finish, then try again.`;
  if (!r.ran) return `${name}: Nothing to run right now.`;
  if (r.status === 'empty') return `${name}: No meetings in scope — nothing to do.`;
  if (r.status === 'failed') return `${name}: The run failed — see History for details.`;
  return `${name}: Done — ${plural(r.meetingCount ?? 0, 'meeting')} processed.`;
}

export function detailLine(run: Pick<FolderRuleRun, 'status' | 'detail'>, tagName: (id: string) => string): string {
  if (run.status === 'empty') return 'No meetings in scope';
  let d: RunDetail;
  try { d = JSON.parse(run.detail || '{}'); } catch { d = {}; }
  const parts: string[] = [];
  if (d.error) parts.push(d.error);
  if (d.digest?.output_id) parts.push('Report saved');
  if (d.digest?.error) parts.push(`Digest failed: ${d.digest.error}`);
  if (d.carried) parts.push(`${plural(d.carried, 'meeting')} retried from earlier runs`);
  if (d.tasks) {
    let t = `${plural(d.tasks.extracted, 'task')} suggested`;
    if (d.tasks.failed) t += `; ${d.tasks.failed} task extraction${d.tasks.failed > 1 ? 's' : ''} failed`;
    if (d.tasks.gave_up) t += `; ${d.tasks.gave_up} gave up after 3 attempts`;
    parts.push(t);
  }
  for (const a of d.automations ?? []) {
    let t = `“${tagName(a.tag_id)}”: ${a.matched} matched, ${a.executed} ran, ${a.queued} awaiting approval`;
    if (a.failed) t += `, ${plural(a.failed, 'action')} failed`;
    if (a.errors) t += `, ${plural(a.errors, 'meeting')} couldn't be checked (will retry)`;
    if (a.gave_up) t += `, ${a.gave_up} gave up after 3 attempts`;
    if (a.error) t += ` (${a.error})`;
    parts.push(t);
  }
  for (const s of d.sends ?? []) {
    let t = `${DESTINATION_LABELS[s.destination]?.[0] ?? s.destination}: ${s.sent} sent`;
    if (s.failed) t += `, ${s.failed} failed`;
    if (s.pending) t += `, ${s.pending} waiting to send`;
    if (s.gave_up) t += `, ${s.gave_up} gave up after 3 attempts`;
    if (s.error) t += ` (${s.error})`;
    parts.push(t);
  }
  return parts.join(' · ');
}
